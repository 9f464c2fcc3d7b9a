// Events, wait-for-any and threads of the POSIX side, run under
// ThreadSanitizer by the linux-tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/Platform.h"

using namespace kq::plat;

namespace {

// Makes one event per initializer entry, true meaning manual reset, and closes every one in the
// destructor. A test's events are therefore closed when it leaves scope, even when an ASSERT
// returns early.
struct Events {
    explicit Events(std::initializer_list<bool> manual) {
        for (bool m : manual) {
            handles.push_back(NewEvent(m));
        }
    }
    ~Events() {
        for (Handle h : handles) {
            CloseHandle(h);
        }
    }
    std::vector<Handle> handles;
};

// Thread body; argument points at two handles, [0] the go event and [1] the target. The target is
// auto-reset and stays set until taken, so it does not matter whether the set lands before or
// after the main thread enters its wait.
uint32_t SignalAfterWait(void* argument) {
    auto* handles = static_cast<Handle*>(argument);
    // wait for the go signal, then signal the target
    WaitForOne(handles[0], kInfinite);
    SetEvent(handles[1]);
    return 7;
}

}  // namespace

// Events 2 and 3 are both set and a zero timeout only polls. The first wait reports index 2, the
// lowest, and consumes only that event; the second finds 3, and the third times out because
// auto-reset cleared both.
TEST(Events, WaitAnyReturnsTheLowestSignalledIndex) {
    Events e{false, false, false, false};
    SetEvent(e.handles[2]);
    SetEvent(e.handles[3]);
    EXPECT_EQ(WaitForAny(4, e.handles.data(), 0), kWaitObject0 + 2);
    EXPECT_EQ(WaitForAny(4, e.handles.data(), 0), kWaitObject0 + 3);
    EXPECT_EQ(WaitForAny(4, e.handles.data(), 0), kWaitTimeout);
}

// Event 0 is auto-reset and event 1 is manual-reset; a successful wait clears only the auto-reset
// one, and only ResetEvent clears the manual one.
TEST(Events, AutoResetEventsResetAndManualResetEventsStaySet) {
    Events e{false, true};
    SetEvent(e.handles[0]);
    SetEvent(e.handles[1]);
    EXPECT_EQ(WaitForOne(e.handles[0], 0), kWaitObject0);
    EXPECT_EQ(WaitForOne(e.handles[0], 0), kWaitTimeout) << "auto-reset event stayed set";
    EXPECT_EQ(WaitForOne(e.handles[1], 0), kWaitObject0);
    EXPECT_EQ(WaitForOne(e.handles[1], 0), kWaitObject0) << "manual-reset event was reset by a wait";
    ResetEvent(e.handles[1]);
    EXPECT_EQ(WaitForOne(e.handles[1], 0), kWaitTimeout);
}

TEST(Events, SignalFromAnotherThreadWakesWaitAnyOverEightHandles) {
    Events e{false, false, false, false, false, false, false, false};
    Events go{false};
    // pair lives on this frame; that holds because the test waits on the thread before returning.
    Handle pair[2] = {go.handles[0], e.handles[6]};
    uint32_t id = 0;
    Handle thread = CreateThread(SignalAfterWait, pair, &id);
    ASSERT_NE(thread, nullptr);
    // CreateThread writes a nonzero thread id through its third argument.
    EXPECT_NE(id, 0u);
    SetEvent(go.handles[0]);
    EXPECT_EQ(WaitForAny(8, e.handles.data(), kInfinite), kWaitObject0 + 6);
    EXPECT_EQ(WaitForOne(thread, kInfinite), kWaitObject0) << "a finished thread is signalled";
    EXPECT_EQ(WaitForOne(thread, 0), kWaitObject0) << "and stays signalled";
    EXPECT_TRUE(CloseHandle(thread));
}

// The handle is cast to uintptr_t and widened to 64 bits, then cast back, as when a handle travels
// in a 64-bit request field. The result must still name the same event.
TEST(Events, HandlesSurviveATripThroughSixtyFourBitFields) {
    Events e{false};
    const uint64_t field = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e.handles[0]));
    Handle back = reinterpret_cast<Handle>(static_cast<uintptr_t>(field));
    EXPECT_TRUE(SetEvent(back));
    EXPECT_EQ(WaitForOne(e.handles[0], 0), kWaitObject0);
}

TEST(Events, BadHandlesAndCountsFailWithoutCrashing) {
    int notAHandle = 0;
    // The address of a local int is not in the handle table, so SetEvent fails and sets
    // kErrorInvalidHandle.
    EXPECT_FALSE(SetEvent(&notAHandle));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    Handle h = &notAHandle;
    EXPECT_EQ(WaitForAny(1, &h, 0), kWaitFailed);
    Events e{false};
    EXPECT_EQ(WaitForAny(0, e.handles.data(), 0), kWaitFailed);
    // e holds only one handle, so a count of 9 must be refused without reading past it; counts 0
    // and 9 both fail, while 8 works in the test above.
    EXPECT_EQ(WaitForAny(9, e.handles.data(), 0), kWaitFailed);
    Handle closed = NewEvent(false);
    EXPECT_TRUE(CloseHandle(closed));
    EXPECT_FALSE(CloseHandle(closed)) << "a handle closes once";
    // Closing nullptr reports success, unlike closing an already closed handle.
    EXPECT_TRUE(CloseHandle(nullptr));
}

// Four threads each set the manual event 200 times. Because a manual event stays set, the wait
// returns even if every set happened before it began. done reaches 4 only after all threads are
// joined.
TEST(Events, ManyProducersOneWaiterLoseNoWakeOfAManualEvent) {
    Events e{true, false};
    struct Shared {
        Handle manual;
        std::atomic<int> done{0};
    } shared{e.handles[0]};
    std::vector<Handle> threads;
    for (int i = 0; i < 4; ++i) {
        // A captureless lambda converts to the thread function pointer, and a null id pointer is
        // accepted.
        threads.push_back(CreateThread(
            [](void* p) -> uint32_t {
                auto* s = static_cast<Shared*>(p);
                for (int k = 0; k < 200; ++k) {
                    SetEvent(s->manual);
                }
                ++s->done;
                return 0;
            },
            &shared, nullptr));
    }
    EXPECT_EQ(WaitForOne(e.handles[0], kInfinite), kWaitObject0);
    for (Handle t : threads) {
        EXPECT_EQ(WaitForOne(t, kInfinite), kWaitObject0);
        CloseHandle(t);
    }
    EXPECT_EQ(shared.done.load(), 4);
}

// A signal wakes the threads that wait on that event; of those waiting on an
// auto-reset event, one takes each signal. Many waits come and go on the same
// events (a waiter leaves its events' lists on every return).
TEST(Events, EachAutoResetSignalIsTakenByExactlyOneOfManyWaiters) {
    Events e{false, false, true};  // tokens, acknowledgements, quit
    struct Shared {
        Handle tokens, acks, quit;
        std::atomic<int> taken{0};
    } shared{e.handles[0], e.handles[1], e.handles[2]};
    std::vector<Handle> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(CreateThread(
            [](void* p) -> uint32_t {
                auto* s = static_cast<Shared*>(p);
                // the token twice: one wait may name an event more than once
                Handle mine[3] = {s->quit, s->tokens, s->tokens};
                // Index 0 is the manual quit event and the lowest index wins, so once quit is set
                // the loop ends even if a token is also pending. Any other result means one token
                // was taken.
                while (WaitForAny(3, mine, kInfinite) != kWaitObject0) {
                    ++s->taken;
                    SetEvent(s->acks);
                }
                return 0;
            },
            &shared, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    constexpr int kSignals = 2000;
    // One token is set, and the loop waits for its acknowledgement before setting the next, so at
    // most one token is outstanding. If two waiters took the same signal, taken would exceed
    // kSignals.
    for (int k = 0; k < kSignals; ++k) {
        SetEvent(shared.tokens);
        ASSERT_EQ(WaitForOne(shared.acks, kInfinite), kWaitObject0);
    }
    EXPECT_EQ(shared.taken.load(), kSignals) << "a signal was taken twice";
    // No surplus acknowledgement is pending after the last one is consumed.
    EXPECT_EQ(WaitForOne(shared.acks, 0), kWaitTimeout);
    // a wait that times out leaves no trace: the event still works for the next one
    EXPECT_EQ(WaitForOne(shared.acks, 1), kWaitTimeout);
    // quit is manual-reset, so one set releases all four waiters.
    SetEvent(shared.quit);
    for (Handle t : threads) {
        EXPECT_EQ(WaitForOne(t, kInfinite), kWaitObject0);
        CloseHandle(t);
    }
    EXPECT_EQ(WaitForOne(shared.tokens, 0), kWaitTimeout) << "no signal left over";
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
    struct Shared {
        CriticalSection section;
        int counter = 0;
    } shared;
    {
        // Lock enters the section for its scope; the nested Lock by the same thread must not
        // deadlock. The total is 1 + 4 × 1000 = 4001.
        Lock outer(shared.section);
        Lock inner(shared.section);  // the owner may enter again
        ++shared.counter;
    }
    std::vector<Handle> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(CreateThread(
            [](void* p) -> uint32_t {
                auto* s = static_cast<Shared*>(p);
                for (int k = 0; k < 1000; ++k) {
                    Lock lock(s->section);
                    ++s->counter;
                }
                return 0;
            },
            &shared, nullptr));
    }
    for (Handle t : threads) {
        WaitForOne(t, kInfinite);
        CloseHandle(t);
    }
    EXPECT_EQ(shared.counter, 4001);
}

// The main thread's last error must be unchanged by another thread's SetLastError.
TEST(LastError, IsPerThread) {
    SetLastError(kErrorIoPending);
    Handle t = CreateThread(
        [](void*) -> uint32_t {
            SetLastError(kErrorAccessDenied);
            return 0;
        },
        nullptr, nullptr);
    WaitForOne(t, kInfinite);
    CloseHandle(t);
    EXPECT_EQ(GetLastError(), kErrorIoPending);
}
