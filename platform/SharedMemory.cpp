// The parts of shared memory that are the same on every platform: object names
// and the lock that lives inside a region.
#include "platform/SharedMemory.h"

#include <chrono>
#include <thread>

#include "platform/Platform.h"

namespace kq::plat {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "a lock word shared between processes must be lock-free");

namespace {

// The end of a text is the telling part of a path (the file name).
constexpr std::size_t kReadablePart = 40;

uint64_t Fnv1a64(const std::string& text) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

bool NameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// Spins before the first yield, yields before the first sleep, and how
// often a sleeping waiter looks whether the holder still exists.
constexpr uint32_t kSpins = 64;
constexpr uint32_t kYields = 256;
constexpr uint32_t kSleepsBetweenChecks = 16;

}  // namespace

std::string SharedMemoryObjectName(const std::string& name) {
    std::string readable;
    const std::size_t from = name.size() > kReadablePart ? name.size() - kReadablePart : 0;
    for (std::size_t i = from; i < name.size(); ++i) {
        readable += NameCharacter(name[i]) ? name[i] : '_';
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hash(16, '0');
    uint64_t value = Fnv1a64(name);
    for (int i = 15; i >= 0; --i, value >>= 4) {
        hash[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    }
#if defined(_WIN32)
    const std::string prefix = "Local\\kq-";
#else
    const std::string prefix = "/kq-";
#endif
    return prefix + readable + "-" + hash;
}

void AcquireSharedLock(std::atomic<uint32_t>& word) {
    const uint32_t self = CurrentProcessId();
    const auto begun = std::chrono::steady_clock::now();
    for (uint32_t round = 0;; ++round) {  // wraps after weeks of waiting: harmless
        uint32_t holder = 0;
        if (word.compare_exchange_weak(holder, self, std::memory_order_acquire, std::memory_order_relaxed)) {
            return;
        }
        if (round < kSpins) {
            continue;
        }
        if (round < kSpins + kYields) {
            std::this_thread::yield();
            continue;
        }
        // A thread of this process holds it: it runs (this one does), wait.
        const bool other = holder != 0 && holder != self;
        if (other && (round - kSpins - kYields) % kSleepsBetweenChecks == 0) {
            const bool waitedOut = std::chrono::steady_clock::now() - begun >
                                   std::chrono::milliseconds(kSharedLockBoundMs);
            if (waitedOut || !ProcessAlive(holder) || ProcessStopped(holder)) {
                // The holder ended, cannot run, or keeps the lock far longer
                // than any copy takes: take the lock over.
                if (word.compare_exchange_strong(holder, self, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                    return;
                }
                continue;
            }
        }
        Sleep(1);
    }
}

void ReleaseSharedLock(std::atomic<uint32_t>& word) {
    // Only this process's hold: one taken over meanwhile stays with its taker.
    uint32_t self = CurrentProcessId();
    word.compare_exchange_strong(self, 0, std::memory_order_release, std::memory_order_relaxed);
}

}  // namespace kq::plat
