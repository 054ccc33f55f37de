#pragma once

// A property a fuzz target checks: a broken one ends the run, so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

inline void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
