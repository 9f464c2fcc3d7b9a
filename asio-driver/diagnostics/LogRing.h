// A lock-free ring of log records with many producers and one consumer
// (the writer thread). A producer claims a slot with one compare-and-swap and
// fills it; it never waits, never allocates and never takes a lock. When the
// ring is full the record is not kept: it is counted instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "asio-driver/diagnostics/LogRecord.h"

namespace kq::asio::diag {

class LogRing {
public:
    // `capacity` is rounded up to a power of two.
    explicit LogRing(std::size_t capacity);

    // Claims a slot: null when the ring is full (the drop is counted). The
    // caller fills the record and then calls Publish with it.
    Record* Claim();
    void Publish(Record* record);
    // The oldest published record into *out; false when there is none.
    bool Take(Record* out);
    // Drops since the last call.
    uint64_t TakeDropped() { return m_dropped.exchange(0, std::memory_order_relaxed); }
    // Forgets every record (only while no producer and no consumer runs).
    void Clear();
    std::size_t Capacity() const { return m_mask + 1; }

private:
    struct Slot {
        Record record;  // first: a claimed record's address is its slot's
        std::atomic<uint64_t> sequence;
    };
    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_mask;
    alignas(64) std::atomic<uint64_t> m_head{0};  // next slot to claim
    alignas(64) uint64_t m_tail = 0;              // next slot to take (consumer only)
    alignas(64) std::atomic<uint64_t> m_dropped{0};
};

}  // namespace kq::asio::diag
