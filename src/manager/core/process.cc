#include "manager/core/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace manager {
namespace {

constexpr std::chrono::milliseconds kKillPoll{20};
// Where the descriptor sweep stops when close_range is not available.
constexpr int kMaxFdToClose = 4096;

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The state letter of /proc/<pid>/stat; the name in parentheses may itself
// hold ")" so the state follows the last one.
char ProcessState(const std::string& pid) {
  const std::string stat = ReadSmallFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

// Field 22 of /proc/<pid>/stat, the start time; 0 when unreadable. The
// fields after the name (which may hold spaces and ")") start with the state,
// field 3.
uint64_t StartTicks(const std::string& pid) {
  const std::string stat = ReadSmallFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n) {
    if (!(fields >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

struct ProcessNames {
  std::string exe_path;  // empty when unreadable
  std::string exe_base;
  std::string comm;
};

ProcessNames NamesOf(const std::string& pid) {
  ProcessNames n;
  char buf[4096];
  const ssize_t len = ::readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
  if (len > 0) {
    n.exe_path.assign(buf, static_cast<size_t>(len));
    constexpr std::string_view kDeleted = " (deleted)";
    if (n.exe_path.size() > kDeleted.size() && n.exe_path.ends_with(kDeleted)) {
      n.exe_path.resize(n.exe_path.size() - kDeleted.size());
    }
    const size_t slash = n.exe_path.rfind('/');
    n.exe_base = slash == std::string::npos ? n.exe_path : n.exe_path.substr(slash + 1);
  }
  n.comm = ReadSmallFile("/proc/" + pid + "/comm");
  while (!n.comm.empty() && n.comm.back() == '\n') n.comm.pop_back();
  return n;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The kernel keeps at most 15 bytes of a name in comm.
constexpr size_t kCommMax = 15;

bool Matches(const ProcessNames& n, std::string_view name, bool ignore_case) {
  auto eq = [&](std::string_view a) { return ignore_case ? Upper(a) == Upper(name) : a == name; };
  if (!n.exe_base.empty() && eq(n.exe_base)) return true;
  if (ignore_case && !n.exe_path.empty() && eq(n.exe_path)) return true;
  // A script's executable is its interpreter; its comm is the script's name.
  return name.size() <= kCommMax && !n.comm.empty() && eq(n.comm);
}

// This process's environment with `extra` added, same names replaced; the
// pointers stay valid while `extra` and the environment do.
std::vector<char*> ProgramEnvironment(const std::vector<std::string>& extra) {
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      const std::string_view name_eq = std::string_view(x).substr(0, x.find('=') + 1);
      return !name_eq.empty() && name_eq.back() == '=' && entry.starts_with(name_eq);
    });
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& x : extra) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  return env;
}

// Calls `f(pid text, pid)` for every process in /proc but this one.
template <class F>
void ForEachOtherProcess(F f) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(dir.get())) {
    const std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t p = static_cast<pid_t>(std::stol(pid));
    if (p != self) f(pid, p);
  }
}

}  // namespace

ProcessId IdentifyProcess(pid_t pid) {
  if (pid <= 0) return {};
  const uint64_t ticks = StartTicks(std::to_string(pid));
  return ticks == 0 ? ProcessId{} : ProcessId{pid, ticks};
}

bool IsRunning(const ProcessId& process) {
  if (process.pid <= 0) return false;
  const std::string pid = std::to_string(process.pid);
  const char state = ProcessState(pid);
  if (state == 'Z' || state == 'X' || state == '?') return false;
  return StartTicks(pid) == process.start_ticks;
}

std::vector<pid_t> FindProcesses(std::string_view exe_name, bool ignore_case) {
  std::vector<pid_t> found;
  if (exe_name.empty()) return found;
  ForEachOtherProcess([&](const std::string& pid, pid_t p) {
    const char state = ProcessState(pid);
    if (state == 'Z' || state == 'X' || state == '?') return;
    if (Matches(NamesOf(pid), exe_name, ignore_case)) found.push_back(p);
  });
  return found;
}

bool IsProcessRunning(std::string_view exe_name) { return !FindProcesses(exe_name, false).empty(); }

std::vector<pid_t> FindProcessesByPath(const std::string& exe_path, const std::string& cwd) {
  std::vector<pid_t> found;
  if (exe_path.empty()) return found;
  ForEachOtherProcess([&](const std::string& pid, pid_t p) {
    if (!ProcessHasPath(p, exe_path)) return;
    if (!cwd.empty()) {
      char buf[PATH_MAX];
      const ssize_t len = ::readlink(("/proc/" + pid + "/cwd").c_str(), buf, sizeof buf - 1);
      if (len <= 0 || std::string(buf, static_cast<size_t>(len)) != cwd) return;
    }
    found.push_back(p);
  });
  return found;
}

bool ProcessHasPath(pid_t pid, const std::string& exe_path) {
  if (pid <= 0 || exe_path.empty()) return false;
  const std::string p = std::to_string(pid);
  const char state = ProcessState(p);
  if (state == 'Z' || state == 'X' || state == '?') return false;
  return NamesOf(p).exe_path == exe_path;
}

std::string ResolvedProgramPath(const std::string& folder, const std::string& program) {
  char buf[PATH_MAX];
  const std::string path = folder + "/" + program;
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  // Gone (replaced while it runs): its folder resolved, as /proc shows it.
  const std::string base = ::realpath(folder.c_str(), buf) != nullptr ? std::string(buf) : folder;
  return base + "/" + program;
}

bool KillProcessByName(std::string_view exe_name, std::chrono::milliseconds grace) {
  return TerminateProcesses(FindProcesses(exe_name, true), grace);
}

bool TerminateProcesses(const std::vector<pid_t>& targets, std::chrono::milliseconds grace) {
  if (targets.empty()) return false;
  bool last_ok = false;
  for (pid_t p : targets) last_ok = ::kill(p, SIGTERM) == 0;

  // Wait for them to go; a process that ignores SIGTERM gets SIGKILL.
  auto alive = [](pid_t p) {
    if (::kill(p, 0) != 0) return false;
    const char state = ProcessState(std::to_string(p));
    return state != 'Z' && state != 'X' && state != '?';
  };
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<pid_t> left = targets;
  while (!left.empty()) {
    std::erase_if(left, [&](pid_t p) { return !alive(p); });
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kKillPoll);
  }
  for (pid_t p : left) ::kill(p, SIGKILL);
  return last_ok;
}

common::Status StartDetached(const std::string& folder, const std::string& program, const std::string& console_file,
                             const std::vector<std::string>& environment, ProcessId* started) {
  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed.
  const std::string path = folder + "/" + program;
  const char* argv[] = {path.c_str(), nullptr};
  if (started) *started = ProcessId{};
  // The intermediate child tells the grandchild's pid through the first
  // pipe, and stays until the second one closes: until then the grandchild,
  // even one that ended at once, is its child and keeps its pid, so the pid
  // read here names it and no process that got the pid later.
  int pid_pipe[2] = {-1, -1};
  int hold_pipe[2] = {-1, -1};
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0) {
    return common::Status::IoError(std::string("start ") + path + ": " + std::strerror(errno));
  }
  if (::pipe2(hold_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(pid_pipe[0]);
    ::close(pid_pipe[1]);
    return common::Status::IoError(std::string("start ") + path + ": " + std::strerror(error));
  }
  const std::vector<char*> envp = ProgramEnvironment(environment);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    for (int fd : {pid_pipe[0], pid_pipe[1], hold_pipe[0], hold_pipe[1]}) ::close(fd);
    return common::Status::IoError(std::string("start ") + path + ": " + std::strerror(error));
  }
  if (child == 0) {
    // The intermediate child: a new session, then a grandchild that is
    // reparented to init when this one ends, so the manager leaves no zombie.
    ::close(pid_pipe[0]);
    ::close(hold_pipe[1]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild > 0) (void)!::write(pid_pipe[1], &grandchild, sizeof grandchild);
      ::close(pid_pipe[1]);
      char byte = 0;
      while (::read(hold_pipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(grandchild < 0 ? 1 : 0);
    }
    // The manager's signal handlers and mask are no business of the kernel,
    // nor of this child before its exec: a stop that comes now ends it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    // Descriptors of the manager (sockets, files) do not belong to the kernel.
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
      for (int fd = STDERR_FILENO + 1; fd < kMaxFdToClose; ++fd) ::close(fd);
    }
    ::execve(path.c_str(), const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::close(pid_pipe[1]);
  ::close(hold_pipe[0]);
  pid_t grandchild = 0;
  ssize_t got = 0;
  while ((got = ::read(pid_pipe[0], &grandchild, sizeof grandchild)) < 0 && errno == EINTR) {
  }
  ::close(pid_pipe[0]);
  if (started && got == static_cast<ssize_t>(sizeof grandchild)) *started = IdentifyProcess(grandchild);
  ::close(hold_pipe[1]);  // lets the intermediate child end
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return common::Status::IoError("start " + path + ": could not detach");
  }
  return common::Status::Ok();
}

}  // namespace manager
