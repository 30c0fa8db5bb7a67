// The kernel's console file under the manager: Quillon-console.log in the
// site folder, capped and rotated to Quillon-console.log.1.
//
// The kernel runs on when the manager ends, so the kernel itself writes and
// rotates the file (common/console_file.h); the manager names the file and
// the cap in the environment it starts the kernel with. The cap, in MiB, is
// the manager's QUILLON_CONSOLE_LOG_MAX (read once, at start) when set,
// else the control centre's `config`.`console_log_max`, else 64; a change
// takes effect at the kernel's next start. The 内核输出 window reads the
// latest lines of both files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

struct ConsoleLogCap {
  int64_t mib = 0;
  bool from_environment = false;  // QUILLON_CONSOLE_LOG_MAX overrides the setting
};

// QUILLON_CONSOLE_LOG_MAX as this process found it at its first call
// (nullopt when unset or not a whole number of MiB in range).
std::optional<int64_t> ConsoleLogMiBFromEnvironment();

// The environment's cap, else the setting's, else the default.
ConsoleLogCap EffectiveConsoleLogCap(std::optional<int64_t> environment, std::optional<int64_t> setting);

// `config`.`console_log_max` of row 1 (nullopt when NULL or out of range).
common::Result<std::optional<int64_t>> ReadConsoleLogSetting(const Dblink& site);
// Stores `mib` (1 to common::kMaxConsoleLogMiB, else an error and no write).
common::Status WriteConsoleLogSetting(const Dblink& site, int64_t mib);

// The environment entries ("NAME=value") for a kernel started in
// `site_folder`: its console file and `mib`.
std::vector<std::string> KernelConsoleEnvironment(const std::string& site_folder, int64_t mib);

// The same with the cap in effect now: the stored setting is read from
// `site`; when it cannot be read the environment's or the default cap
// applies, since a kernel start must not wait for the setting.
std::vector<std::string> KernelConsoleEnvironment(const Dblink& site, const std::string& site_folder);

// The last `max_lines` lines of the file at `path`; when it holds fewer
// (just after a rotation), the lines before them come from `path`.1.
std::string ConsoleLogTail(const std::string& path, size_t max_lines);

}  // namespace manager
