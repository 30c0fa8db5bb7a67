// QUILLON_LIFETIME_BOUND marks a parameter whose referent the result (or
// the constructed object) keeps a reference to, so Clang warns where that
// referent is a temporary that dies first (-Wdangling). Other compilers
// ignore it.
#pragma once

#if defined(__clang__)
#define QUILLON_LIFETIME_BOUND [[clang::lifetimebound]]
#else
#define QUILLON_LIFETIME_BOUND
#endif
