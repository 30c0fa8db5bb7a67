// For tests of the kernel binary: the program started in a working folder as
// an operator starts it, its standard output and error in files there.
// Header-only; the test target defines QUILLON_KERNEL_BINARY.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace quillon::testing_kernel {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A loopback port that was free a moment ago; 0 when none could be had.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

class KernelProcess {
 public:
  // Starts the kernel in `folder` listening on `listen`, with `environment`
  // set on top of the test's own (an empty value unsets the variable).
  KernelProcess(const std::filesystem::path& folder, const std::string& listen,
                const std::map<std::string, std::string>& environment = {})
      : folder_(folder) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      if (!freopen("stdout.log", "w", stdout) || !freopen("stderr.log", "w", stderr)) _exit(127);
      setenv("QUILLON_LISTEN", listen.c_str(), 1);
      for (const auto& [name, value] : environment) {
        if (value.empty()) {
          unsetenv(name.c_str());
        } else {
          setenv(name.c_str(), value.c_str(), 1);
        }
      }
      execl(QUILLON_KERNEL_BINARY, QUILLON_KERNEL_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~KernelProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  KernelProcess(const KernelProcess&) = delete;
  KernelProcess& operator=(const KernelProcess&) = delete;

  // The exit code (128 + the signal when a signal ended it), or -1 when it
  // has not ended within `limit`.
  int Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  std::string out() const { return ReadFile(folder_ / "stdout.log"); }
  std::string err() const { return ReadFile(folder_ / "stderr.log"); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace quillon::testing_kernel
