// Requests from two threads on one handle, as the ASIO driver sends them
// (the host's thread and its notification thread), plus the device's own
// events arriving in the middle. Run under ThreadSanitizer by linux-tsan.
#include <atomic>
#include <thread>

#include "MiniHost.h"
#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

// Frames per half for every MiniHost in this file.
constexpr int32_t kFrames = 32;

// Fills both output channels of every unit with a byte pattern that depends only on the half: 0x11
// for half 0, 0x22 for half 1. It assumes each unit has at least two outputs.
void FillOutputs(MiniHost& host, int units, int half) {
    for (int p = 0; p < units; ++p) {
        for (int c = 0; c < 2; ++c) {
            std::memset(host.Output(p, c, half), 0x11 * (half + 1), host.HalfBytes());
        }
    }
}

TEST(Concurrency, TheNotificationThreadPollsWhileTheHostThreadSendsRequests) {
    SimulatedDevice device(Units(2, "clock-speed = 4"));
    MiniHost host(device, 2, kFrames);
    ASSERT_TRUE(host.Start([&](int half) { FillOutputs(host, 2, half); }));

    std::atomic<bool> quit{false};
    std::atomic<int> steps{0};
    std::thread notification([&] {
        while (!quit.load()) {
            // Waits up to 20 for a buffer event. steps counts only the calls that saw one, and the
            // main loop's length depends on that count.
            if (host.Step([&](int half) { FillOutputs(host, 2, half); }, 20)) {
                ++steps;
            }
        }
    });

    int failures = 0;
    // Runs at least 200 rounds, then goes on until the notification thread has handled 50 buffer
    // events, so the two threads overlap for long enough. If 200 rounds end after 30 steps, the
    // loop keeps going.
    for (int i = 0; i < 200 || steps.load() < 50; ++i) {
        SettingsRecord settings;
        failures += Send(device, host.Handle(0), IOCTL_KQWDM_GET_SETTINGS, settings) ? 0 : 1;
        KQWDM_JOIN_INFO join{};
        join.unitCount = 2;
        join.sampleRate = 48000;
        // Alternates between the two units' handles, so join info reaches both while the other
        // thread polls.
        failures += Send(device, host.Handle(i % 2), IOCTL_KQWDM_SET_JOIN_INFO, join) ? 0 : 1;
        // A handle opened and closed every round, so opens and closes interleave with the polls on
        // the host's handles.
        plat::Handle fresh = device.Open(DevicePathA(i % 2).c_str());
        KQWDM_UNIT_FLAG flag{};
        failures += Send(device, fresh, IOCTL_KQWDM_GET_UNIT_FLAG, flag) ? 0 : 1;
        // Cleared first so that the 1 checked below can only come from the device. The request
        // itself succeeds; the refusal is reported through replyStatus.
        settings.replyStatus = 0;
        failures += Send(device, fresh, IOCTL_KQWDM_SET_SETTINGS, settings) ? 0 : 1;
        EXPECT_EQ(settings.replyStatus, 1) << "in use while streaming";
        failures += device.Close(fresh) ? 0 : 1;
    }
    // stop and take the memory back while the other thread still polls
    host.Stop();
    // Unit 1 is cancelled before unit 0. quit is set only afterwards, so both cancels race with
    // the thread that is still polling.
    host.Cancel(1);
    host.Cancel(0);
    quit = true;
    device.RequestReset();  // nothing waits for it; it must simply not disturb anything
    notification.join();
    EXPECT_EQ(failures, 0);
    std::printf("[ clock    ] %d buffer events handled, %llu polls, %llu missed halves\n", steps.load(),
                static_cast<unsigned long long>(device.Clock().polls),
                static_cast<unsigned long long>(device.Clock().missedHalves));
}

TEST(Concurrency, AHostSlowerThanTheClockNeverRacesTheDevice) {
    SimulatedDevice device(Units(1, "clock-speed = 8"));
    MiniHost host(device, 1, kFrames);
    // each half takes the host several periods: the device must wait its turn
    const auto slowProcess = [&](int half) {
        for (int c = 0; c < 2; ++c) {
            std::memset(host.Output(0, c, half), 0x22, host.HalfBytes());
            plat::Sleep(1);
            for (std::size_t b = 0; b < host.HalfBytes(); ++b) {
                host.Input(0, c, half)[b] ^= 0x01;  // read and write what the device records
            }
        }
    };
    ASSERT_TRUE(host.Start(slowProcess));
    std::thread notification([&] {
        // The result of Step is ignored, because a host this slow can miss buffer events.
        for (int i = 0; i < 20; ++i) {
            host.Step(slowProcess);
        }
    });
    notification.join();
    host.Stop();
    const ClockStats stats = device.Clock();
    EXPECT_GT(stats.missedHalves, 0u) << "the clock outran the host and left the memory alone";
    std::printf("[ clock    ] slow host: %llu ticks, %llu processed, %llu missed halves\n",
                static_cast<unsigned long long>(stats.ticks), static_cast<unsigned long long>(stats.processedHalves),
                static_cast<unsigned long long>(stats.missedHalves));
}

TEST(Concurrency, StartAndStopOverAndOverWhileAnotherThreadPolls) {
    SimulatedDevice device(Units(1, "clock-speed = 16"));
    MiniHost host(device, 1, kFrames);
    std::atomic<bool> quit{false};
    // Poll results are ignored: between a stop and the next start there is nothing to poll, and
    // the request may fail.
    std::thread poller([&] {
        while (!quit.load()) {
            KQWDM_BUFFER_STATE state{};
            Send(device, host.Handle(0), IOCTL_KQWDM_GET_BUFFER_STATE, state);
            std::this_thread::yield();
        }
    });
    for (int cycle = 0; cycle < 25; ++cycle) {
        KQWDM_START_STREAM start{};
        start.masterFlag = 1;
        start.bufferEvent = EncodeHandle(host.BufferEvent().get());
        ASSERT_TRUE(Send(device, host.Handle(0), IOCTL_KQWDM_START_STREAM, start));
        // Waits for at least one tick before stopping, without checking the result, so each cycle
        // may stop a clock that has not yet ticked.
        host.BufferEvent().Signalled(kEventWaitMs);
        KQWDM_STOP_STREAM stop{};
        stop.masterFlag = 1;
        ASSERT_TRUE(Send(device, host.Handle(0), IOCTL_KQWDM_STOP_STREAM, stop));
        EXPECT_FALSE(device.Clock().running);
    }
    quit = true;
    poller.join();
}

TEST(Concurrency, TwoThreadsStopTheClockAtOnce) {
    SimulatedDevice device(Units(1, "clock-speed = 16"));
    MiniHost host(device, 1, kFrames);
    for (int cycle = 0; cycle < 10; ++cycle) {
        ASSERT_TRUE(host.Start(nullptr));
        host.BufferEvent().Signalled(kEventWaitMs);
        const auto stop = [&] {
            KQWDM_STOP_STREAM record{};
            record.masterFlag = 1;
            // Neither sender's result is checked; only the clock's final state matters.
            Send(device, host.Handle(0), IOCTL_KQWDM_STOP_STREAM, record);
        };
        std::thread other(stop);
        stop();
        other.join();
        EXPECT_FALSE(device.Clock().running);
    }
}

TEST(Concurrency, AUnitUnpluggedWhileStreaming) {
    SimulatedDevice device(Units(2, "clock-speed = 4"));
    Event unitEvent;
    MiniHost host(device, 2, kFrames);
    KQWDM_REGISTRATION registration{};
    // The unit event is registered on unit 1's handle, so the device can signal it when unit 1
    // drops.
    registration.unitEvent = EncodeHandle(unitEvent.get());
    ASSERT_TRUE(Send(device, host.Handle(1), IOCTL_KQWDM_REGISTER_UNIT, registration));
    ASSERT_TRUE(host.Start([&](int half) { FillOutputs(host, 2, half); }));

    std::atomic<bool> quit{false};
    std::thread notification([&] {
        while (!quit.load()) {
            host.Step([&](int half) { FillOutputs(host, 2, half); }, 20);
            if (unitEvent.Signalled()) {
                // what the ASIO driver does when a unit drops: cancel, then unregister
                host.Cancel(1);
                KQWDM_REGISTRATION record{};
                EXPECT_TRUE(Send(device, host.Handle(1), IOCTL_KQWDM_UNREGISTER_UNIT, record));
            }
        }
    });
    std::thread device_side([&] {
        // Lets streaming get going before the unplug.
        plat::Sleep(10);
        device.UnplugUnit(1);
    });
    device_side.join();
    // Waits until unit 1's mapping is no longer pending, that is until the notification thread has
    // cancelled it. Only then is the thread told to quit.
    while (device.Unit(1).mappingPending) {
        plat::Sleep(1);
    }
    quit = true;
    notification.join();
    // Zero here shows the unregister sent on the notification thread was carried out.
    EXPECT_EQ(device.PersistentState(1).registered, 0u);
    // The sum is positive only if the clock ran, either writing unit 0's halves or counting halves
    // the host missed.
    EXPECT_GT(device.Unit(0).halvesWritten + device.Clock().missedHalves, 0u);
}

TEST(Concurrency, ClosingAHandleWhileAnotherThreadUsesIt) {
    SimulatedDevice device(Units(1));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    std::atomic<int> refused{0};
    std::atomic<bool> quit{false};
    std::thread user([&] {
        while (!quit.load()) {
            KQWDM_SAMPLE_RATE rate{};
            // Each refusal after the close must carry kErrorInvalidHandle; any other error fails
            // the test.
            if (!Send(device, h, IOCTL_KQWDM_GET_SAMPLE_RATE, rate)) {
                EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
                ++refused;
            }
        }
    });
    // Gives the user thread time to send requests on the open handle before it is closed.
    plat::Sleep(5);
    EXPECT_TRUE(device.Close(h));
    // Holds the test until the user thread has seen at least one refusal, so the close is known to
    // have reached it.
    while (refused.load() == 0) {
        std::this_thread::yield();
    }
    quit = true;
    user.join();
}

// A thread woken by the buffer event reads the signal's time without the
// device's lock while the clock thread writes the next one: it must never see
// the time of one signal with the number of another.
TEST(SignalStamp, AReaderNeverSeesATornPair) {
    constexpr uint64_t kSignals = 200000;
    SignalStamp stamp;
    std::thread clock([&stamp] {
        for (uint64_t n = 1; n <= kSignals; ++n) {
            stamp.Publish(static_cast<int64_t>(n) * 1000 + 7, n);
        }
    });
    uint64_t seen = 0;
    uint64_t torn = 0;
    uint64_t backwards = 0;
    // The reader spins until it has seen the last sequence, so the loop ends only once the final
    // Publish is visible.
    while (seen < kSignals) {
        const SignalStamp::Value value = stamp.Read();
        // Sequence 0 means nothing was published yet and must come with time 0. Otherwise the time
        // is fixed by the sequence, so sequence 42 must come with 42007.
        const int64_t expected = value.sequence == 0 ? 0 : static_cast<int64_t>(value.sequence) * 1000 + 7;
        torn += value.ns != expected ? 1 : 0;
        // A lower sequence than the one read before means the reader went back in time. Skipped
        // sequences are allowed.
        backwards += value.sequence < seen ? 1 : 0;
        seen = value.sequence;
    }
    clock.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
}

}  // namespace
