// The process-wide random source. Every draw of the writer, the spider, the
// manager and the cloud's pool pick comes from here, so a test that seeds it
// gets the same outcomes every run.
#pragma once

#include <cstdint>

namespace common {

// A uniform draw from 0 to n - 1; 0 when n <= 0. Thread-safe.
int64_t RandomBelow(int64_t n);

// A uniform draw from lo to hi, both included; lo when hi <= lo. Thread-safe.
int64_t RandomBetween(int64_t lo, int64_t hi);

// Restarts the generator from `seed` (tests). Without a call, the generator
// starts from a seed taken from the system's entropy.
void SeedRandom(uint64_t seed);

}  // namespace common
