// --version and --help as every program answers them, through the real
// programs: the kernel and the cloud service print the project's version
// and their usage on standard output and exit 0; any other option of the
// kernel (which takes none) and any unknown one of the service print the
// usage on standard error and exit 2, before either touches config.txt.
#include "common/program_options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quillon/source_dir.h"
#include "quillon/version.h"

namespace common {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `program` with `args` in an empty folder (no config.txt).
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) {
  const fs::path folder = fs::temp_directory_path() / ("quillon_options_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (!freopen("out", "w", stdout) || !freopen("err", "w", stderr)) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(folder / "out"),
            ReadFile(folder / "err")};
  fs::remove_all(folder);
  return r;
}

TEST(ProgramOptionsTest, VersionHelpAndUsageErrors) {
  const std::string version = std::string(" ") + quillon::kVersion + "\n";
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    int code;
    std::string out_starts;  // empty: nothing on standard output
    std::string err_has;     // empty: nothing on standard error
  };
  const Case cases[] = {
      {"kernel version", QUILLON_KERNEL_BINARY, {"--version"}, 0, "Quillon" + version, ""},
      {"kernel help", QUILLON_KERNEL_BINARY, {"--help"}, 0, "usage: Quillon [--version | --help]\n", ""},
      {"kernel -h", QUILLON_KERNEL_BINARY, {"-h"}, 0, "usage: Quillon", ""},
      {"kernel unknown option",
       QUILLON_KERNEL_BINARY,
       {"--listen=:8080"},
       2,
       "",
       "Quillon: unknown option --listen=:8080\nusage: Quillon"},
      {"kernel version with more", QUILLON_KERNEL_BINARY, {"--version", "x"}, 2, "", "usage: Quillon"},
      {"service version", CLOUD_BINARY, {"--version"}, 0, "cloud" + version, ""},
      {"service help", CLOUD_BINARY, {"--help"}, 0, "usage: cloud [--version | --help]\n", ""},
      {"service unknown option", CLOUD_BINARY, {"--port"}, 2, "", "usage: cloud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = RunProgram(c.program, c.args);
    EXPECT_EQ(r.code, c.code);
    if (c.out_starts.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
  }
}

// Every environment setting the guides to running a server, a cluster and
// HTTPS name is in the kernel's help: its own settings one by one, the scripts'
// ones by their family (QUILLON_DB_*). The build's CMake options are not
// settings of the kernel.
TEST(ProgramOptionsTest, KernelHelpListsEverySettingTheGuidesName) {
  const std::string help = RunProgram(QUILLON_KERNEL_BINARY, {"--help"}).out;
  const fs::path root = QUILLON_SOURCE_DIR;
  const std::regex name("QUILLON_[A-Z_]*[A-Z]");
  std::set<std::string> cmake_options;
  const std::string cmake = ReadFile(root / "CMakeLists.txt");
  const std::regex option("option\\((QUILLON_[A-Z_]+)");
  for (std::sregex_iterator it(cmake.begin(), cmake.end(), option), end; it != end; ++it)
    cmake_options.insert((*it)[1]);
  ASSERT_TRUE(cmake_options.count("QUILLON_UNITY")) << "the CMake options were not found";
  std::set<std::string> named;
  for (const char* guide : {"docs/operating.md", "docs/cluster.md", "docs/https.md"}) {
    const std::string text = ReadFile(root / guide);
    ASSERT_FALSE(text.empty()) << guide;
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) named.insert(it->str());
  }
  ASSERT_TRUE(named.count("QUILLON_SHARED_ROWS_MB"));
  for (const std::string& setting : named) {
    if (cmake_options.count(setting)) continue;
    const std::string family = setting.substr(0, setting.find('_', 8)) + "_*";
    EXPECT_TRUE(help.find("  " + setting + " ") != std::string::npos || help.find(family) != std::string::npos)
        << setting << " is missing from:\n"
        << help;
  }
}

TEST(ProgramOptionsTest, ProgramNameIsTheFileNameStartedBy) {
  EXPECT_EQ(ProgramName("/usr/bin/quillon-cloud", "cloud"), "quillon-cloud");
  EXPECT_EQ(ProgramName("cloud", "x"), "cloud");
  EXPECT_EQ(ProgramName("", "cloud"), "cloud");
  EXPECT_EQ(ProgramName(nullptr, "cloud"), "cloud");
}

}  // namespace
}  // namespace common
