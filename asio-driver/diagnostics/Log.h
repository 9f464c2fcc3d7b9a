// The driver's diagnostic log: off unless a file named Kqasio.log is in the
// user's profile folder when the first driver object of the process is made.
//
// With the log off every log call is one relaxed atomic load and a branch:
// no file, no thread, no record. With it on, events are put into a ring of
// fixed-size records made when the log started (lock-free, no allocation, no
// text formatting from the streaming path), and a writer thread that exists
// only while the log is on turns them into lines and appends them to the
// file.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio-driver/diagnostics/LogRecord.h"

namespace kq::asio::diag {

namespace detail {
extern std::atomic<bool> g_on;
}

inline bool On() { return detail::g_on.load(std::memory_order_relaxed); }

// A driver object is made (the first of the process looks at the switch and,
// when it is on, starts the writer) or released (the last one ends the
// writer with every record written, bounded by kWriterEndWaitMs). Host
// threads only.
void OpenSession();
void CloseSession();

// Puts a record into the ring; from any thread, the streaming path included
// (nothing but a claimed slot and a few integers). Does nothing while off.
void Post(Event event, const char* what = nullptr, int64_t v0 = 0, int64_t v1 = 0, int64_t v2 = 0,
          int64_t v3 = 0, int64_t v4 = 0);
// The same with a text copied into the record (cut to fit): host threads.
void PostWithText(Event event, const char* text, int64_t v0 = 0, int64_t v1 = 0, int64_t v2 = 0, int64_t v3 = 0,
                  int64_t v4 = 0);
// The same with a formatted text (printf rules, cut to the record's text):
// for host threads only, never the streaming path.
void PostText(Event event, const char* what, int64_t v0, const char* format, ...);

// The microsecond clock of the wake-to-callback figures (steady).
uint64_t SteadyMicroseconds();

// For tests and the benchmark: the next OpenSession looks at the switch
// again, and the file is renamed at `bytes` instead of kRotationBytes
// (0: back to it).
void ForgetSwitchForTesting();
void SetRotationBytesForTesting(uint64_t bytes);

}  // namespace kq::asio::diag
