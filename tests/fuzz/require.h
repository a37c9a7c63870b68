// A fuzz target's check: a promise broken aborts, which a fuzzing engine reports with its input,
// and which fails the replay of a corpus under ctest.
#pragma once

#include <cstdlib>

namespace telvis::test {

inline void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace telvis::test
