// Fault injection: make chosen requests (or opens) of the simulated device fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

namespace kq::sim {

// Pseudo codes for the requests that are not control codes (the cancel of a
// pending request, CancelIoEx, is logged as kCancelRequest). No control code
// of the contract has these values.
constexpr uint32_t kOpenRequest = 0xFFFFFFFFu;
constexpr uint32_t kCloseRequest = 0xFFFFFFFEu;
constexpr uint32_t kCancelRequest = 0xFFFFFFFDu;
constexpr int kAnyUnit = -1;

struct Fault {
    enum class When : uint8_t { Always, Once, Nth };
    uint32_t code = 0;         // a control code, or kOpenRequest
    int position = kAnyUnit;   // a unit position 0 to 3, or kAnyUnit
    When when = When::Always;
    uint32_t nth = 1;          // for Nth: the matching use that fails (1 = the first)
    uint32_t error = plat::kErrorGenFailure;
    // With error ERROR_IO_PENDING (997) a request that carries an OVERLAPPED
    // record is held pending, never done: the cancel (DevicePort::Cancel)
    // completes it as cancelled, so does closing its handle. Set, the cancel
    // does nothing and only the close completes it.
    bool ignoresCancel = false;
};

// A fixed table of rules; checking never allocates.
class FaultTable {
public:
    static constexpr std::size_t kCapacity = 32;

    // False when the table is full or the rule is malformed (nth of 0,
    // position out of range).
    bool Add(const Fault& fault);
    void Clear();
    std::size_t Count() const { return m_count; }

    // Counts this use against every matching rule and tells whether one of
    // them fails it, with its error (and, when asked, its ignoresCancel).
    bool ShouldFail(uint32_t code, int position, uint32_t* error, bool* ignoresCancel = nullptr);

private:
    struct Rule {
        Fault fault;
        uint32_t uses;
    };
    std::array<Rule, kCapacity> m_rules{};
    std::size_t m_count = 0;
};

}  // namespace kq::sim
