// A fixed ring of buffer halves between the driver's callback (one producer,
// which never waits and never allocates) and the thread that writes the
// files (one consumer). A half that finds the ring full is counted, not kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq::host {

class HalfRing {
public:
    // slotBytes: one half of every channel side by side.
    HalfRing(std::size_t slots, std::size_t slotBytes);

    // Producer: the slot to fill, or null when the ring is full (the half is
    // then counted as dropped); Commit() hands it over.
    uint8_t* Reserve();
    void Commit();
    // Consumer: the oldest filled slot, or null; Release() frees it.
    // Filled(): the slots filled now (more may come while they are read).
    const uint8_t* Peek();
    void Release();
    std::size_t Filled() const;

    uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }
    std::size_t SlotBytes() const { return m_slotBytes; }

private:
    const std::size_t m_slots;
    const std::size_t m_slotBytes;
    std::vector<uint8_t> m_memory;
    std::atomic<uint64_t> m_head{0};  // written by the producer
    std::atomic<uint64_t> m_tail{0};  // written by the consumer
    std::atomic<uint64_t> m_dropped{0};
};

}  // namespace kq::host
