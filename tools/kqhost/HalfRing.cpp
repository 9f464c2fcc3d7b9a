/*
 * Shares a fixed block of slots between one producer and one consumer through two counters that
 * only grow. Head minus tail is the fill, and a counter modulo the slot count picks the slot; each
 * non-null Reserve needs a Commit, each non-null Peek a Release.
 */
#include "tools/kqhost/HalfRing.h"

namespace kq::host {

HalfRing::HalfRing(std::size_t slots, std::size_t slotBytes)
    : m_slots(slots), m_slotBytes(slotBytes), m_memory(slots * slotBytes) {}

uint8_t* HalfRing::Reserve() {
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    // With 4 slots, head 6 and tail 2 means full; the acquire pairs with Release's store, so a
    // slot is reused only once read.
    if (head - m_tail.load(std::memory_order_acquire) >= m_slots) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return m_memory.data() + (head % m_slots) * m_slotBytes;
}

void HalfRing::Commit() { m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

const uint8_t* HalfRing::Peek() {
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail == m_head.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return m_memory.data() + (tail % m_slots) * m_slotBytes;
}

std::size_t HalfRing::Filled() const {
    return static_cast<std::size_t>(m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_relaxed));
}

void HalfRing::Release() { m_tail.store(m_tail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

}  // namespace kq::host
