/*
 * Turns one ring record into a log line: a UTC timestamp from the record's wall-clock
 * microseconds, the process id, thread, pointer width and version, then a sentence chosen by the
 * event and its values. Every piece goes through Append, which tracks how much of the buffer is
 * filled and never writes past it, so a long line is cut rather than overrun. FormatLine gives
 * Append one byte less than the buffer so the newline always fits after a cut.
 */
#include "asio-driver/diagnostics/LogFormat.h"

#include <cstdarg>
#include <cstdio>

#include "ProductVersion.h"
#include "asio-driver/diagnostics/AsioNames.h"
#include "platform/LogFile.h"

namespace kq::asio::diag {

namespace {

struct CivilTime {
    int64_t year;
    unsigned month, day, hour, minute, second, microsecond;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilTime CivilFromMicroseconds(uint64_t us) {
    // us is unsigned, so seconds and every remainder below are non-negative and the time-of-day
    // fields need no sign correction.
    const int64_t seconds = static_cast<int64_t>(us / 1000000);
    CivilTime time{};
    time.microsecond = static_cast<unsigned>(us % 1000000);
    const int64_t daySeconds = seconds % 86400;
    time.hour = static_cast<unsigned>(daySeconds / 3600);
    time.minute = static_cast<unsigned>(daySeconds / 60 % 60);
    time.second = static_cast<unsigned>(daySeconds % 60);
    // Traced for us = 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1, month
    // 1 and year 369 + 1600 + 1 = 1970.
    const int64_t z = seconds / 86400 + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    time.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so mp 10 and 11 are January and February of the following year,
    // hence the extra year when month is at most 2.
    time.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    time.year = yoe + era * 400 + (time.month <= 2 ? 1 : 0);
    return time;
}

// Appends formatted text at out[*used], never past size - 1.
void Append(char* out, std::size_t size, std::size_t* used, const char* format, ...) {
    // Once only the terminator's byte is left, nothing more is appended, so used never passes size
    // - 1.
    if (*used + 1 >= size) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(out + *used, size - *used, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length it wanted, not what it wrote, so a cut stops used at size - 1:
    // size 10, used 5, wanted 8 adds 4, giving 9. A negative return changes nothing.
    if (written > 0) {
        *used += static_cast<std::size_t>(written) < size - *used ? static_cast<std::size_t>(written) : size - *used - 1;
    }
}

const char* Text(const char* what) { return what != nullptr ? what : ""; }

void AppendEvent(const Record& r, char* out, std::size_t size, std::size_t* used) {
    const int64_t* v = r.value;
    switch (r.event) {
    case Event::Load:
        Append(out, size, used, "load: driver loaded by process \"%s\"", r.text);
        break;
    case Event::Unload:
        Append(out, size, used, "unload: last driver object released");
        break;
    case Event::UnitTried:
        // Flag 0 is reported alone; otherwise v2 tells an opened unit from one refused with error
        // v3.
        if (v[1] == 0) {
            Append(out, size, used, "unit %lld tried: flag 0 (no unit there, or none usable)", (long long)v[0]);
        } else if (v[2] != 0) {
            Append(out, size, used, "unit %lld tried: flag %lld, opened", (long long)v[0], (long long)v[1]);
        } else {
            Append(out, size, used, "unit %lld tried: flag %lld, open refused, error %lld", (long long)v[0],
                   (long long)v[1], (long long)v[3]);
        }
        break;
    case Event::UnitAnswered:
        if (v[2] < 0) {  // a further unit: its identity alone decides
            Append(out, size, used, "unit %lld answered: identity \"%s\"", (long long)v[0], r.text);
            break;
        }
        Append(out, size, used, "unit %lld answered: identity \"%s\", %lld Hz, %lld inputs, %lld outputs, %lld-byte samples",
               (long long)v[0], r.text, (long long)v[1], (long long)v[2], (long long)v[3], (long long)v[4]);
        break;
    case Event::UnitJoined:
        Append(out, size, used, "unit %lld joined: %s", (long long)v[0], Text(r.what));
        break;
    case Event::UnitLeftOut:
        Append(out, size, used, "unit %lld left out: %s%s", (long long)v[0], Text(r.what), r.text);
        break;
    case Event::NoDevice:
        Append(out, size, used, "no device: %s", Text(r.what));
        break;
    case Event::Call:
        Append(out, size, used, "call %s", r.text);
        break;
    case Event::FirstCall:
        Append(out, size, used, "first %s since start = %s", Text(r.what), AsioErrorName(v[0]));
        break;
    case Event::RequestFailed:
        Append(out, size, used, "request failed: %s (0x%08llX), error %lld", Text(r.what), (unsigned long long)v[0],
               (long long)v[1]);
        break;
    case Event::ResetCause:
        Append(out, size, used, "reset cause: %s", Text(r.what));
        if (v[0] != 0) {
            Append(out, size, used, " (%lld)", (long long)v[0]);
        }
        break;
    case Event::ResyncCause:
        Append(out, size, used, "resync cause: %lld halves lost before this switch", (long long)v[0]);
        break;
    case Event::HostMessage:
        // Checked in order: an unsupported selector was never sent, a supported one with v3 0 was
        // dropped, and only the rest show the host's answer.
        if (v[1] == 0) {
            Append(out, size, used, "message to host: %s not supported by the host (not sent)", AsioMessageName(v[0]));
        } else if (v[3] == 0) {
            Append(out, size, used, "message to host: %s not sent (the host disposed of its buffers meanwhile)",
                   AsioMessageName(v[0]));
        } else {
            Append(out, size, used, "message to host: %s, host answered %lld", AsioMessageName(v[0]),
                   (long long)v[2]);
        }
        break;
    case Event::UnitDropped:
        // A v1 of 0 means the unit was no longer registered, so this is a repeat drop.
        Append(out, size, used, "unit %lld dropped out%s", (long long)v[0],
               v[1] != 0 ? "" : " (again: no longer registered)");
        break;
    case Event::Stall:
        Append(out, size, used, "stall: no buffer event for %lld ms while streaming", (long long)v[0]);
        break;
    case Event::Summary:
        Append(out, size, used,
               "stop summary: %lld buffer switches, %lld halves lost, wake to callback p50 %lld us, p99 %lld us, "
               "max %lld us",
               (long long)v[0], (long long)v[1], (long long)v[2], (long long)v[3], (long long)v[4]);
        break;
    case Event::RecordsDropped:
        Append(out, size, used, "log: %lld records dropped (the ring was full)", (long long)v[0]);
        break;
    }
}

}  // namespace

std::size_t FormatLine(const Record& record, const LinePrefix& prefix, char* out, std::size_t size) {
    // Fewer than 2 bytes cannot hold the newline plus the byte Append keeps for its terminator.
    if (size < 2) {
        return 0;
    }
    std::size_t used = 0;
    const CivilTime t = CivilFromMicroseconds(record.timeUs);
    Append(out, size - 1, &used, "%04lld-%02u-%02u %02u:%02u:%02u.%06u pid %u thread %u %s %s | ", (long long)t.year,
           t.month, t.day, t.hour, t.minute, t.second, t.microsecond, prefix.processId, record.thread, prefix.width,
           prefix.version);
    AppendEvent(record, out, size - 1, &used);
    // The newline overwrites the terminator vsnprintf left, so the line is known by the returned
    // length; with size 2 only the newline is written and 1 is returned.
    out[used++] = '\n';
    return used;
}

LinePrefix ThisDriverPrefix() {
    // The width comes from this build's pointer size: 4 bytes gives 32-bit.
    return LinePrefix{plat::ProcessId(), sizeof(void*) == 4 ? "32-bit" : "64-bit", KQ_PACKAGE_VERSION_TEXT};
}

}  // namespace kq::asio::diag
