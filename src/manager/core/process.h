// Processes by executable name, over /proc, and the detached start of the
// kernel.
//
// A process's name is the file-name part of its executable (/proc/<pid>/exe,
// " (deleted)" stripped when the file was replaced); when that link cannot be
// read, or for a script run through its interpreter, the kernel's short name
// (/proc/<pid>/comm) stands in. Zombies (ended, not yet reaped) do not count.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace manager {

// How long KillProcessByName waits after SIGTERM before it sends SIGKILL.
inline constexpr std::chrono::milliseconds kKillGrace{1500};

// A process named for its whole life: its pid together with its start time
// (clock ticks after boot, from /proc/<pid>/stat), so that a later process
// that happens to get the same pid is never taken for it. It names the
// process from its first instant, before its program is even loaded.
struct ProcessId {
  pid_t pid = 0;
  uint64_t start_ticks = 0;
  bool operator==(const ProcessId&) const = default;
};

// The process that has `pid` now, zombies included; {} when there is none.
ProcessId IdentifyProcess(pid_t pid);

// True while the process runs: the same pid with the same start time, and
// not a zombie.
bool IsRunning(const ProcessId& process);

// True when some process's executable file name equals `exe_name` exactly,
// letter case included.
bool IsProcessRunning(std::string_view exe_name);

// Terminates every process whose executable file name, or whole executable
// path, equals `exe_name` ignoring letter case: SIGTERM to all, then SIGKILL
// to those still there after `grace`. This process is never a match. True
// when the last termination succeeded; false when nothing matched.
bool KillProcessByName(std::string_view exe_name, std::chrono::milliseconds grace = kKillGrace);

// The processes IsProcessRunning would see (tests, and the kill).
std::vector<pid_t> FindProcesses(std::string_view exe_name, bool ignore_case);

// The processes whose executable is exactly `exe_path` (an absolute, resolved
// path) and, when `cwd` is not empty, whose working directory is `cwd`
// (resolved too). Names, comm and letter case play no part: a foreign
// program that only shares the kernel's name is never a match, nor is the
// same executable started from another folder.
std::vector<pid_t> FindProcessesByPath(const std::string& exe_path, const std::string& cwd = std::string());

// True when `pid` is alive (not a zombie) and its executable is `exe_path`.
bool ProcessHasPath(pid_t pid, const std::string& exe_path);

// `folder`/`program` with its links resolved (the program itself may be a
// link): the path /proc/<pid>/exe shows for a program started from there.
std::string ResolvedProgramPath(const std::string& folder, const std::string& program);

// Terminates the given processes: SIGTERM, then SIGKILL to those still there
// after `grace`. True when the last SIGTERM was delivered.
bool TerminateProcesses(const std::vector<pid_t>& pids, std::chrono::milliseconds grace = kKillGrace);

// Starts `folder`/`program` with `folder` as its working directory, in a
// session of its own so that it outlives this process, stdin from /dev/null
// and stdout/stderr appended to `console_file` (made 0600 if new). Returns
// once the start has been handed to the system; whether the program then
// runs is not known here (a missing program ends at once, exit status 127).
// `environment` ("NAME=value") is added to this process's environment for
// the program, replacing variables of the same names. The program starts
// with every signal at its default action and none blocked. *started
// (optional) gets the started process, identified before it can have ended
// and been reaped, so that it is known (and can be stopped) even while its
// program is still being loaded.
common::Status StartDetached(const std::string& folder, const std::string& program, const std::string& console_file,
                             const std::vector<std::string>& environment = {}, ProcessId* started = nullptr);

}  // namespace manager
