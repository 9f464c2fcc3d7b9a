// Turns a log record into its line:
//   2026-12-17 21:03:04.123456 pid 4242 thread 4243 64-bit 1.0.0.0 | call start() = ASE_OK
// The time is UTC; pid, width and version are the process's and the
// driver's (LinePrefix), the rest the record's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asio-driver/diagnostics/LogRecord.h"

namespace kq::asio::diag {

struct LinePrefix {
    uint32_t processId;
    const char* width;    // "64-bit" or "32-bit"
    const char* version;  // "1.0.0.0"
};

// Writes the line with its newline into `out`; its length (cut to fit, the
// newline kept), 0 only when `size` is below 2.
std::size_t FormatLine(const Record& record, const LinePrefix& prefix, char* out, std::size_t size);

// The prefix of this driver in this process.
LinePrefix ThisDriverPrefix();

}  // namespace kq::asio::diag
