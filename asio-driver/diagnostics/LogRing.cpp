/*
 * A fixed ring of log records that many producers fill without locks and one reader drains. Each
 * slot's sequence number tells whether it is free, published or taken, and the reader's position
 * is a plain field that only Take uses.
 */
#include "asio-driver/diagnostics/LogRing.h"

namespace kq::asio::diag {

namespace {
std::size_t PowerOfTwoAtLeast(std::size_t value) {
    std::size_t power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}
}  // namespace

// Capacity rounds up to a power of two so a claim number masked by m_mask picks its slot: 1000
// gives 1024 slots, mask 1023.
LogRing::LogRing(std::size_t capacity)
    : m_slots(new Slot[PowerOfTwoAtLeast(capacity)]), m_mask(PowerOfTwoAtLeast(capacity) - 1) {
    Clear();
}

void LogRing::Clear() {
    for (std::size_t i = 0; i <= m_mask; ++i) {
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    m_head.store(0, std::memory_order_relaxed);
    m_tail = 0;
    m_dropped.store(0, std::memory_order_relaxed);
}

// A slot's sequence is its claim number while free, claim number + 1 once
// published, and claim number + capacity when taken (free for the next lap).
Record* LogRing::Claim() {
    uint64_t position = m_head.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = m_slots[position & m_mask];
        const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        // With 4 slots, claim 5 uses slot 1: free at 5, published at 6, taken at 9, ready for
        // claim 9. Negative lead means last lap's record is unread (ring full); positive means
        // another producer claimed first.
        const auto lead = static_cast<int64_t>(sequence - position);
        if (lead == 0) {
            // On failure compare_exchange_weak reloads position and the loop retries.
            if (m_head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                return &slot.record;
            }
        } else if (lead < 0) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        } else {
            position = m_head.load(std::memory_order_relaxed);
        }
    }
}

void LogRing::Publish(Record* record) {
    Slot* slot = reinterpret_cast<Slot*>(record);
    // Release pairs with Take's acquire, so the reader sees the filled record once it sees claim +
    // 1.
    slot->sequence.store(slot->sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool LogRing::Take(Record* out) {
    Slot& slot = m_slots[m_tail & m_mask];
    if (slot.sequence.load(std::memory_order_acquire) != m_tail + 1) {
        return false;  // not yet published (or nothing claimed)
    }
    *out = slot.record;
    slot.sequence.store(m_tail + m_mask + 1, std::memory_order_release);
    ++m_tail;
    return true;
}

}  // namespace kq::asio::diag
