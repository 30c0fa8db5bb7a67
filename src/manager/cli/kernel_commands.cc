// kernel start | stop | status: the console's kernel watch from the command
// line. `kernel start` runs the console's 30-second tick in the foreground
// (txt import, main-keyword test, start of the kernel when it is not
// running) until a stop request, then stops the kernel it started.
#include <ostream>
#include <string>

#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/core/console_tick.h"
#include "manager/core/process.h"
#include "manager/core/site_folder.h"

namespace manager::cli {
namespace {

// The console's Timer2.
constexpr std::chrono::seconds kTickInterval{30};

KernelWatch WatchOf(const Context& ctx) { return KernelWatch{ctx.site_folder, ctx.kernel_name}; }

}  // namespace

int KernelStatus(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 0, ctx, &a)) return kExitUsage;
  const KernelWatch watch = WatchOf(ctx);
  if (const pid_t pid = SupervisedKernel(watch)) {
    *ctx.out << "running, pid " << pid << ": " << KernelPath(watch) << "\n";
    return kExitOk;
  }
  *ctx.out << "not running: " << KernelPath(watch) << "\n";
  return kExitNotRunning;
}

int KernelStop(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 0, ctx, &a)) return kExitUsage;
  *ctx.out << (StopKernel(WatchOf(ctx)) ? "stopped the kernel\n" : "the kernel was not running\n");
  return kExitOk;
}

int KernelStart(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 0, ctx, &a)) return kExitUsage;
  if (!ctx.stop) return Fail(ctx, "kernel start needs a way to be stopped");
  const KernelWatch watch = WatchOf(ctx);
  const std::string path = JoinPath(ctx.site_folder, ctx.kernel_name);
  if (!IsRegularFile(path)) return Fail(ctx, "no kernel at " + path);
  // A kernel that runs already belongs to someone else: it is not taken
  // over, since this command stops what it started when it ends.
  if (const pid_t pid = SupervisedKernel(watch)) {
    return Fail(ctx, "the kernel already runs (pid " + std::to_string(pid) + "); run tillerdesk kernel stop first");
  }
  ctx.stop->Arm();
  *ctx.out << "watching the kernel in " << ctx.site_folder << "; Ctrl-C or SIGTERM stops it" << std::endl;

  ProcessId ours;
  bool told_waiting = false;
  do {
    TickOutcome tick;
    // A failing tick is reported and the next one tries again, as the
    // console does.
    if (auto s = RunConsoleTick(ctx.link, watch, &tick); !s.ok()) {
      *ctx.err << "tillerdesk: " << s.message() << std::endl;
    }
    if (tick.kernel_started) {
      ours = *watch.kernel;
      *ctx.out << "started the kernel, pid " << ours.pid << std::endl;
      told_waiting = false;
    } else if (!tick.keywords_set && !told_waiting) {
      *ctx.out << "waiting for main keywords (tillerdesk keywords main TEXT) before starting the kernel" << std::endl;
      told_waiting = true;
    }
  } while (!ctx.stop->Wait(kTickInterval));

  // Known from its start: a stop that comes before its exec is done stops
  // it too.
  if (IsRunning(ours)) {
    TerminateProcesses({ours.pid});
    *ctx.out << "stopped the kernel, pid " << ours.pid << std::endl;
  }
  return kExitOk;
}

}  // namespace manager::cli
