// A record as its line: the prefix (UTC time to the microsecond, process,
// thread, width, version) and the words of each kind of event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asio-driver/diagnostics/LogFormat.h"

namespace kq::asio::diag {
namespace {

const LinePrefix kPrefix{4242, "64-bit", "1.2.3.0"};

// Builds a record at time 0 on thread 7; the values fill value[] from slot 0 in the order given,
// and slots not given stay zero from the value-initialization.
Record Make(Event event, const char* what, std::initializer_list<int64_t> values, const char* text = "") {
    Record record{};
    record.timeUs = 0;
    record.thread = 7;
    record.event = event;
    record.what = what;
    std::size_t i = 0;
    for (int64_t value : values) {
        record.value[i++] = value;
    }
    // snprintf cuts the text to the array's size and always ends it with a zero.
    std::snprintf(record.text, sizeof record.text, "%s", text);
    return record;
}

// Formats into a 512-byte buffer and keeps only the length FormatLine returns; a smaller size lets
// a test offer less room than the buffer has.
std::string Line(const Record& record, std::size_t size = 512) {
    char out[512];
    return std::string(out, FormatLine(record, kPrefix, out, size));
}

std::string EventOf(const Record& record) {
    const std::string line = Line(record);
    // Skips the three characters of the first " | ", the separator between the prefix and the
    // event's words.
    return line.substr(line.find(" | ") + 3);
}

TEST(LogFormat, ThePrefixCarriesTimeProcessThreadWidthAndVersion) {
    Record record = Make(Event::Unload, nullptr, {});
    // 2026-12-17 21:03:04.000123 UTC, and a leap day.
    record.timeUs = 1797541384000123ull;
    EXPECT_EQ(Line(record), "2026-12-17 21:03:04.000123 pid 4242 thread 7 64-bit 1.2.3.0 | unload: last driver "
                            "object released\n");
    record.timeUs = 951782400000000ull;  // 2000-02-29 00:00:00
    // The first 26 characters are the whole time field: 10 for the date, a space, 8 for the time,
    // the dot and 6 for the microseconds.
    EXPECT_EQ(Line(record).substr(0, 26), "2000-02-29 00:00:00.000000");
}

// One record and the exact event text expected after the prefix, newline included.
struct EventCase {
    Record record;
    const char* line;
};

class LogFormatEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(LogFormatEvents, SaysWhatHappened) { EXPECT_EQ(EventOf(GetParam().record), GetParam().line); }

// Some kinds appear twice or more because particular values change the wording: flag 0 against an
// open refusal, a rate of 0 with -1 counts leaving out the format details, and different
// host-message values.
INSTANTIATE_TEST_SUITE_P(
    LogFormat, LogFormatEvents,
    ::testing::Values(
        EventCase{Make(Event::UnitTried, nullptr, {1, 0, 0, 0}), "unit 1 tried: flag 0 (no unit there, or none usable)\n"},
        EventCase{Make(Event::UnitTried, nullptr, {0, 1, 0, 32}), "unit 0 tried: flag 1, open refused, error 32\n"},
        EventCase{Make(Event::UnitAnswered, nullptr, {2, 48000, 2, 4, 3}, "KQ"),
                  "unit 2 answered: identity \"KQ\", 48000 Hz, 2 inputs, 4 outputs, 3-byte samples\n"},
        EventCase{Make(Event::UnitAnswered, nullptr, {3, 0, -1, -1, -1}, "KQ"), "unit 3 answered: identity \"KQ\"\n"},
        EventCase{Make(Event::UnitLeftOut, "its sample rate differs from the master's:", {1}, " 44100"),
                  "unit 1 left out: its sample rate differs from the master's: 44100\n"},
        EventCase{Make(Event::RequestFailed, "IOCTL_KQWDM_GET_LATENCIES", {0x222128, 31}),
                  "request failed: IOCTL_KQWDM_GET_LATENCIES (0x00222128), error 31\n"},
        EventCase{Make(Event::FirstCall, "outputReady", {0}), "first outputReady since start = ASE_OK\n"},
        EventCase{Make(Event::ResetCause, "buffer-state requests failed in a row", {4}),
                  "reset cause: buffer-state requests failed in a row (4)\n"},
        EventCase{Make(Event::HostMessage, nullptr, {3, 1, 1, 1}), "message to host: kAsioResetRequest, host answered 1\n"},
        EventCase{Make(Event::HostMessage, nullptr, {5, 0, 0, 0}),
                  "message to host: kAsioResyncRequest not supported by the host (not sent)\n"},
        EventCase{Make(Event::HostMessage, nullptr, {3, 1, 0, 0}),
                  "message to host: kAsioResetRequest not sent (the host disposed of its buffers meanwhile)\n"},
        EventCase{Make(Event::UnitDropped, nullptr, {2, 0}), "unit 2 dropped out (again: no longer registered)\n"},
        EventCase{Make(Event::Summary, nullptr, {100, 3, 40, 90, 2000}),
                  "stop summary: 100 buffer switches, 3 halves lost, wake to callback p50 40 us, p99 90 us, max 2000 us\n"},
        EventCase{Make(Event::RecordsDropped, nullptr, {12}), "log: 12 records dropped (the ring was full)\n"}));

// With 40 bytes of room the line comes back as 39 characters, still ending in its newline and with
// no zero inside, so the cut falls on the event text.
TEST(LogFormat, ALineCutToItsRoomKeepsItsNewline) {
    // The text is far longer than what fits in 40 bytes after the prefix.
    const Record record = Make(Event::Call, nullptr, {}, "getChannels() = ASE_OK, 8 inputs, 8 outputs");
    const std::string line = Line(record, 40);
    ASSERT_EQ(line.size(), 39u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace kq::asio::diag
