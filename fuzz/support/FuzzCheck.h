// A property a fuzzer checks after every step. A broken one prints what was
// expected and aborts, which libFuzzer reports as a crash with the input that
// caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KQ_FUZZ_CHECK(condition)                                                                  \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
