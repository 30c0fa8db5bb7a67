#include "kernel/app/kernel_role.h"

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "common/random.h"
#include "common/text.h"
#include "kernel/app/first_run.h"
#include "kernel/core/environment.h"
#include "kernel/core/lease.h"

namespace quillon {

namespace {

constexpr int64_t kMinLeaseSeconds = 3;
constexpr int64_t kMaxLeaseSeconds = 3600;
constexpr int kRenewalsPerTerm = 6;

// This kernel's name in the lease row: machine, process, listening address
// and a random part, so a restarted kernel with the same pid is another.
std::string HolderName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const char* listen = ReadEnv(kListenSetting);
  return std::string(host) + " pid " + std::to_string(getpid()) + " " + (listen ? listen : ":80") + " #" +
         std::to_string(common::RandomBelow(1'000'000'000));
}

}  // namespace

KernelRole ParseKernelRole(const char* value) {
  if (!value) return KernelRole::kFull;
  std::string v(value);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "serve" ? KernelRole::kServe : KernelRole::kFull;
}

std::chrono::seconds LeaseTermFromEnv(const char* value) {
  const int64_t s = value ? common::IntOr(std::string_view(value), 0) : 0;
  if (s < kMinLeaseSeconds || s > kMaxLeaseSeconds) {
    return std::chrono::duration_cast<std::chrono::seconds>(WriterLease::kDefaultTerm);
  }
  return std::chrono::seconds(s);
}

void StartKernelRole(KernelState& state, DomainMap& map, LoopThreads* threads, LeaseWork lease_work) {
  threads->Start([&state, &map] { GetDomains(state, map); });
  if (ParseKernelRole(ReadEnv(kRoleSetting)) == KernelRole::kServe) return;

  // Pages are answered only after the first-run work of the kernel that does
  // it: `settled` is set once that work is over, or at once when another
  // kernel holds the lease (or the database could not be asked), or at stop.
  auto settled = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  auto settle = [settled, once] { std::call_once(*once, [&settled] { settled->set_value(); }); };
  std::future<void> ready = settled->get_future();

  const std::chrono::milliseconds term = LeaseTermFromEnv(ReadEnv(kLeaseSecondsSetting));
  threads->Start([&state, &map, term, settle, lease_work] {
    WriterLease lease(state.pool, HolderName(), term, state.clock);
    WriterDuty duty(state, lease, term / kRenewalsPerTerm, [&map, settle, &lease_work](KernelState& work) {
      LoopThreads loops;
      is_init(work, map, &loops);  // the first-run work, or the loops
      if (lease_work && !work.stopping()) loops.Start([&lease_work, &work] { lease_work(work); });
      settle();
      while (work.SleepFor(std::chrono::hours(1))) {
      }
      loops.JoinAll();
    });
    if (!duty.Step()) settle();
    duty.Run();
    settle();
  });
  ready.wait();
}

}  // namespace quillon
