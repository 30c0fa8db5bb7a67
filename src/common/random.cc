/*
 * Draws bounded integers from one process-wide engine behind a mutex, so threads take turns on a
 * single sequence that seeding restarts.
 */
#include "common/random.h"

#include <random>

#include "common/thread_annotations.h"

namespace common {
namespace {

struct Source {
  Mutex mu;
  std::mt19937_64 engine GUARDED_BY(mu);
  Source() : engine(std::random_device{}()) {}
};

Source& Global() {
  static Source source;
  return source;
}

}  // namespace

int64_t RandomBelow(int64_t n) {
  // For n = 0 the range would be 0 to -1, which the distribution does not allow.
  if (n <= 0) return 0;
  Source& s = Global();
  MutexLock lock(s.mu);
  // Made anew for each draw, so the engine holds the whole state to reseed.
  std::uniform_int_distribution<int64_t> dist(0, n - 1);
  return dist(s.engine);
}

int64_t RandomBetween(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  Source& s = Global();
  MutexLock lock(s.mu);
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  return dist(s.engine);
}

void SeedRandom(uint64_t seed) {
  Source& s = Global();
  MutexLock lock(s.mu);
  s.engine.seed(seed);
}

}  // namespace common
