// The process-wide random source. Every draw of the writer and the spider
// comes from here, so a test that seeds it gets the same outcomes every run.
#pragma once

#include <cstdint>

namespace common {

// A uniform draw from 0 to n - 1; 0 when n <= 0. Thread-safe.
int64_t RandomBelow(int64_t n);

// Restarts the generator from `seed` (tests). Without a call, the generator
// starts from a seed taken from the system's entropy.
void SeedRandom(uint64_t seed);

}  // namespace common
