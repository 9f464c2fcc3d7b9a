/*
 * Counts passed and failed checks in two file-level counters that Summary reads at the end. Check
 * flushes stdout after each line, so every line is written out before the next call into the
 * driver.
 */
#include "tools/thiscallhost/HostReport.h"

#include <cstdio>

namespace kq::thiscallhost {

namespace {
int g_passed = 0;
int g_failed = 0;
}  // namespace

void Check(bool ok, const std::string& what, const std::string& detail) {
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.c_str());
    std::fflush(stdout);
    ++(ok ? g_passed : g_failed);
}

void Answer(const std::string& line) { std::printf("answer: %s\n", line.c_str()); }

std::string Number(long long value) { return std::to_string(value); }

std::string Hex(unsigned long value) {
    char text[16];
    // Always eight hex digits, e.g. 255 prints as 0x000000FF; the 10 characters plus terminator
    // fit in 16.
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

bool Summary() {
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0;
}

}  // namespace kq::thiscallhost
