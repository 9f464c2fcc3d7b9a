// The time of the buffer event's last signal, readable from any thread
// without the device's lock: a thread woken by the signal reads it at once
// and must not wait for the clock thread, which may hold that lock for its
// next tick. One writer (the clock thread); readers retry while a write is
// under way, so a reader never sees the time of one signal with the number
// of another. It also lives in the memory processes share (SharedRegion.h),
// so its fields have fixed widths and offsets, and it works from zeroed
// memory.
#pragma once

#include <atomic>
#include <cstdint>

namespace kq::sim {

class SignalStamp {
public:
    struct Value {
        int64_t ns;         // steady_clock since its epoch, just before the signal
        uint64_t sequence;  // 1, 2, ... ; 0 (and ns 0) before the first signal
    };

    // The clock thread only. Each store releases what came before it, so a
    // reader that sees the new time or number also sees the odd version.
    void Publish(int64_t ns, uint64_t sequence) {
        const uint32_t version = m_version.load(std::memory_order_relaxed);
        m_version.store(version + 1, std::memory_order_relaxed);  // odd: a write is under way
        m_ns.store(ns, std::memory_order_release);
        m_sequence.store(sequence, std::memory_order_release);
        m_version.store(version + 2, std::memory_order_release);
    }

    // Any thread; never blocks. The acquiring loads keep the second look at
    // the version after the reads of the time and number.
    Value Read() const {
        for (;;) {
            const uint32_t before = m_version.load(std::memory_order_acquire);
            const Value value{m_ns.load(std::memory_order_acquire), m_sequence.load(std::memory_order_acquire)};
            if ((before & 1u) == 0 && m_version.load(std::memory_order_relaxed) == before) {
                return value;
            }
        }
    }

private:
    std::atomic<uint32_t> m_version{0};
    alignas(8) std::atomic<int64_t> m_ns{0};
    alignas(8) std::atomic<uint64_t> m_sequence{0};
};

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "a stamp in shared memory needs atomics that take no lock");
static_assert(sizeof(SignalStamp) == 24 && alignof(SignalStamp) == 8, "the stamp has one layout in every build");

}  // namespace kq::sim
