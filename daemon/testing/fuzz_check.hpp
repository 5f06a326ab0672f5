#pragma once

// A fuzz target's assertion: a broken property stops the run where it broke,
// under libFuzzer and in the corpus replay alike.

namespace wardlet::testing {

inline void fuzzCheck(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace wardlet::testing
