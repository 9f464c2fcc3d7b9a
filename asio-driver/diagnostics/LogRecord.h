// One event of the diagnostic log as the ring holds it: fixed size, written
// by whoever saw the event and turned into a line by the writer thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::asio::diag {

// What a record says; LogFormat.cpp turns each into a line.
enum class Event : uint16_t {
    Load,            // text: the host process's name
    Unload,          //
    UnitTried,       // v0 position, v1 flag answered, v2 opened, v3 last error
    UnitAnswered,    // v0 position, v1 sample rate, v2 inputs, v3 outputs, v4 sample width; text: identity
    UnitJoined,      // v0 position; what: how
    UnitLeftOut,     // v0 position, v1 a figure of the reason; what: why
    NoDevice,        // what: why
    Call,            // text: the call, its arguments and answer
    FirstCall,       // what: the streaming-path method, v0 its answer
    RequestFailed,   // what: the control code's name, v0 the code, v1 the system error
    ResetCause,      // what: why the host is asked for a reset, v0 a count (0: none)
    ResyncCause,     // v0 halves the host never got
    HostMessage,     // v0 selector, v1 the host's kAsioSelectorSupported answer, v2 its answer, v3 sent (1/0)
    UnitDropped,     // v0 position, v1 whether it was registered
    Stall,           // v0 the time limit in ms
    Summary,         // v0 buffer switches, v1 halves lost, v2 p50, v3 p99, v4 max wake to callback (us)
    RecordsDropped,  // v0 records that found the ring full (the writer's own)
};

constexpr std::size_t kRecordValues = 5;
constexpr std::size_t kRecordTextBytes = 96;

struct Record {
    uint64_t timeUs;  // wall clock
    uint32_t thread;
    Event event;
    uint16_t spare;
    const char* what;  // a text that lives as long as the module, or null
    int64_t value[kRecordValues];
    char text[kRecordTextBytes];  // zero-terminated
};

static_assert(sizeof(Record) <= 160, "a record stays small");

}  // namespace kq::asio::diag
