// For what a whole test program needs before its first test: a program-wide environment or a
// suite's set-up. GoogleTest reports a failed assertion there by skipping every test after it,
// and a skip is not a failure to the test runner; a set-up that cannot be made ends the program
// with a failure instead.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lumora::test {

inline void requireForEveryTest(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "set-up failed for every test of this program: %s\n", what);
    std::fflush(nullptr);
    // Threads of the set-up may still run: no destructors.
    std::_Exit(1);
}

} // namespace lumora::test
