// The hardware clock: halves paced by the buffer size, the known input signal,
// loopback, captured output, missed halves, and the end of streaming.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "MiniHost.h"
#include "SimTestSupport.h"
#include "simulated-device/TestSignal.h"
#include "tests/asio-driver/support/Eventually.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;
using kq::asio::test::Eventually;

namespace {

// The value the host writes into an output sample; the same for every pass,
// so that what the device reads back never depends on timing.
int32_t OutputValue(int position, int channel, int half, int32_t frame) {
    return (position + 1) * 1000000 + (channel + 1) * 10000 + half * 5000 + frame;
}

void WriteOutputs(MiniHost& host, int units, int outputs, int32_t frames, int half) {
    for (int p = 0; p < units; ++p) {
        for (int c = 0; c < outputs; ++c) {
            for (int32_t f = 0; f < frames; ++f) {
                StoreSample(host.Output(p, c, half) + f * host.Width(), OutputValue(p, c, half, f), host.Width());
            }
        }
    }
}

// Keeps what the clock reads, per unit and half.
class Recorder : public CaptureSink {
public:
    void OnOutputCaptured(const CapturedHalf& half) override {
        ++count;
        halves[half.position] += 1;
        firstFrames[half.position].push_back(half.firstFrame);
        bool same = true;
        for (uint32_t c = 0; c < half.outputs; ++c) {
            for (int32_t f = 0; f < half.frames; ++f) {
                same = same && LoadSample(half.Channel(c) + f * half.width, half.width) ==
                                   OutputValue(half.position, static_cast<int>(c), half.half, f);
            }
        }
        allAsWritten = allAsWritten && same;
    }
    int count = 0;
    std::map<int, int> halves;
    std::map<int, std::vector<uint64_t>> firstFrames;
    bool allAsWritten = true;
};

void Report(const char* test, const ClockStats& stats) {
    std::printf("[ clock    ] %s: %llu ticks, expected period %.3f ms, measured %.3f ms, %llu missed halves\n", test,
                static_cast<unsigned long long>(stats.ticks), stats.expectedPeriodMs, stats.measuredPeriodMs,
                static_cast<unsigned long long>(stats.missedHalves));
    ::testing::Test::RecordProperty("expected_period_ms", std::to_string(stats.expectedPeriodMs));
    ::testing::Test::RecordProperty("measured_period_ms", std::to_string(stats.measuredPeriodMs));
}

TEST(HardwareClock, PacesTheHalvesWritesTheSignalAndReadsTheOutput) {
    constexpr int32_t kFrames = 128;
    SimulatedDevice device(Units(2));
    Recorder recorder;
    device.SetCaptureSink(&recorder);
    int checkedHalves = 0;
    {
        MiniHost host(device, 2, kFrames);
        const auto process = [&](int half) { WriteOutputs(host, 2, 2, kFrames, half); };
        process(1);  // the pattern never changes, so both halves can be filled up front
        ASSERT_TRUE(host.Start(process));
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(host.Step(process)) << "no buffer event at step " << i;
        }
        host.Stop();
        const ClockStats stats = device.Clock();
        Report("two units, 128 frames at 48000 Hz", stats);
        EXPECT_FALSE(stats.running);
        EXPECT_GE(stats.ticks, 30u);
        EXPECT_GT(host.Switches(), 0);
        EXPECT_EQ(stats.missedHalves + stats.lateHalves + stats.pollFailedHalves + stats.processedHalves, stats.ticks - 1);
        EXPECT_NEAR(stats.expectedPeriodMs, 1000.0 * kFrames / 48000, 1e-6);

        // each input half holds the known signal from the frame the device last wrote there
        for (int p = 0; p < 2; ++p) {
            const UnitStats unit = device.Unit(p);
            EXPECT_GT(unit.halvesWritten, 0u);
            EXPECT_EQ(unit.halvesWritten, unit.halvesCaptured);
            for (int half = 0; half < 2; ++half) {
                if (unit.halfFirstFrame[half] == kNoFrame) {
                    continue;  // the host was too slow for the device to get to this half
                }
                ++checkedHalves;
                EXPECT_EQ(unit.halfFirstFrame[half] / kFrames % 2, static_cast<uint64_t>(half));
                for (int c = 0; c < 2; ++c) {
                    for (int32_t f = 0; f < kFrames; ++f) {
                        ASSERT_EQ(LoadSample(host.Input(p, c, half) + f * 4, 4),
                                  TestSignalSample(p, c, unit.halfFirstFrame[half] + f, 4))
                            << "unit " << p << " channel " << c << " half " << half << " frame " << f;
                    }
                }
            }
        }
    }
    EXPECT_GT(checkedHalves, 0);
    EXPECT_GT(recorder.count, 0);
    EXPECT_TRUE(recorder.allAsWritten) << "the device read exactly what the host wrote";
    for (int p = 0; p < 2; ++p) {
        const auto& frames = recorder.firstFrames[p];
        for (std::size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i] % kFrames, 0u);
            EXPECT_GT(frames[i], frames[i - 1]);
        }
    }
}

TEST(HardwareClock, LoopbackCopiesEachUnitsOutputsToItsInputs) {
    constexpr int32_t kFrames = 64;
    SimulatedDevice device(Parse("[device]\nloopback = yes\n[unit 0]\ninputs = 3\noutputs = 2\nsample-width = 3\n"
                                 "[unit 1]\nsame-as = 0\n"));
    MiniHost host(device, 2, kFrames);
    const auto process = [&](int half) { WriteOutputs(host, 2, 2, kFrames, half); };
    process(1);
    ASSERT_TRUE(host.Start(process));
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(host.Step(process));
    }
    host.Stop();
    Report("loopback, 64 frames, width 3", device.Clock());
    int checked = 0;
    for (int p = 0; p < 2; ++p) {
        const UnitStats unit = device.Unit(p);
        for (int half = 0; half < 2; ++half) {
            if (unit.halfFirstFrame[half] == kNoFrame) {
                continue;
            }
            ++checked;
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(std::memcmp(host.Input(p, c, half), host.Output(p, c % 2, half), host.HalfBytes()), 0)
                    << "unit " << p << " input " << c << " half " << half;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(HardwareClock, WithoutPollsEveryHalfIsMissedAndTheMemoryLeftAlone) {
    constexpr int32_t kFrames = 960;  // 20 ms: the clock's jitter is a small part of it
    SimulatedDevice device(Units(1));
    MiniHost host(device, 1, kFrames);
    ASSERT_TRUE(host.Start(nullptr));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(host.BufferEvent().Signalled(kEventWaitMs));  // events, but no poll
    }
    host.Stop();
    const ClockStats stats = device.Clock();
    EXPECT_GE(stats.ticks, 5u);
    EXPECT_EQ(stats.processedHalves, 0u);
    EXPECT_EQ(stats.missedHalves + stats.lateHalves, stats.ticks - 1);
    // a clock that keeps time gives the host its period: the misses are the
    // host's, although each signal comes a little after its schedule point
    EXPECT_GE(stats.missedHalves, 1u);
    EXPECT_EQ(stats.pollFailedHalves, 0u);
    const uint8_t* block = host.Map(0).block.data();
    EXPECT_TRUE(std::all_of(block, block + host.Map(0).block.length(), [](uint8_t b) { return b == 0; }));
}

// A clock held up for 4.5 periods (a poll's reply filter keeps the device's
// lock) counts the halves it then jumps over, apart from the host's misses.
TEST(HardwareClock, HalvesSkippedAfterAStallAreCounted) {
    constexpr int32_t kFrames = 4800;  // 100 ms at 48 kHz
    SimulatedDevice device(Units(1));
    MiniHost host(device, 1, kFrames);
    bool stalled = false;
    device.SetReplyFilter([&stalled](int, uint32_t code, uint8_t*, uint32_t) {
        if (code == IOCTL_KQWDM_GET_BUFFER_STATE && !stalled) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
        }
    });
    ASSERT_TRUE(host.Start(nullptr));
    ASSERT_TRUE(host.Step(nullptr));  // the stalled poll
    ASSERT_TRUE(host.Step(nullptr));
    host.Stop();
    const ClockStats stats = device.Clock();
    EXPECT_GE(stats.scheduleSlips, 1u);
    EXPECT_GE(stats.skippedHalves, 2u);
    EXPECT_EQ(stats.pollFailedHalves, 0u);
}

// A clock thread that runs late (held up 1.5 and 4.5 periods before two of
// its ticks, as on a loaded machine) stamps every half with its place on the
// schedule, not with the moment the thread got to it; the halves it skips
// show as a gap of whole periods between two stamps.
TEST(HardwareClock, StampsKeepTheScheduleWhenTheThreadRunsLate) {
    constexpr int32_t kFrames = 4800;  // 100 ms at 48 kHz, 10 ms at speed 10
    constexpr uint32_t kPeriodMs = 10;
    constexpr uint64_t kTicks = 14;
    struct Seen {
        uint32_t stamp;    // of the previous tick
        uint64_t skipped;  // halves skipped up to and with the previous tick
    };
    SimulatedDevice device(Units(1, "clock-speed = 10"));
    std::vector<Seen> seen(kTicks);
    std::atomic<uint64_t> recorded{0};
    device.SetTickHook([&](uint64_t tick) {
        if (tick == 3 || tick == 7) {
            std::this_thread::sleep_for(std::chrono::microseconds(tick == 3 ? 15000 : 45000));
        }
        if (tick >= 1 && tick <= kTicks) {
            const ClockStats stats = device.Clock();
            seen[tick - 1] = Seen{stats.timeStamp, stats.skippedHalves};
            recorded = tick;
        }
    });
    MiniHost host(device, 1, kFrames);
    ASSERT_TRUE(host.Start(nullptr));
    ASSERT_TRUE(Eventually([&] { return recorded.load() == kTicks; }));
    host.Stop();
    const ClockStats stats = device.Clock();
    ASSERT_NEAR(stats.expectedPeriodMs, kPeriodMs, 1e-9);
    // tick i lies i periods after the first recorded one, plus the halves
    // skipped since (a clock thread started late on a busy machine may have
    // skipped some before the first)
    for (uint64_t i = 1; i < kTicks; ++i) {
        EXPECT_EQ(seen[i].stamp - seen[0].stamp, kPeriodMs * (i + seen[i].skipped - seen[0].skipped))
            << "tick " << i << ": " << seen[i].skipped - seen[i - 1].skipped << " halves skipped before it";
    }
    EXPECT_GE(stats.scheduleSlips, 1u);
    EXPECT_GE(seen[kTicks - 1].skipped - seen[0].skipped, 4u) << "4.5 periods late: at least four halves skipped";
}

TEST(HardwareClock, ACancelledMappingIsNeverTouchedAgain) {
    constexpr int32_t kFrames = 32;
    SimulatedDevice device(Units(2));
    MiniHost host(device, 2, kFrames);
    ASSERT_TRUE(host.Start(nullptr));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(host.Step(nullptr));
    }
    host.Cancel(1);
    PendingMap& unit1 = host.Map(1);
    std::memset(unit1.block.data(), 0xEE, unit1.block.length());
    const uint64_t before = device.Unit(1).halvesWritten;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(host.Step(nullptr));
    }
    host.Stop();
    EXPECT_EQ(device.Unit(1).halvesWritten, before);
    const uint8_t* block = unit1.block.data();
    EXPECT_TRUE(std::all_of(block, block + unit1.block.length(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_GT(device.Unit(0).halvesWritten, 0u) << "the master streams on";
}

TEST(HardwareClock, StopEndsTheTicks) {
    SimulatedDevice device(Units(1, "clock-speed = 8"));
    MiniHost host(device, 1, 64);
    ASSERT_TRUE(host.Start(nullptr));
    ASSERT_TRUE(host.Step(nullptr));
    host.Stop();
    const uint64_t ticks = device.Clock().ticks;
    EXPECT_FALSE(device.Clock().running);
    plat::Sleep(20);
    EXPECT_EQ(device.Clock().ticks, ticks);
    host.BufferEvent().Signalled();  // drain a last tick's signal
    EXPECT_FALSE(host.BufferEvent().Signalled(20));
}

TEST(HardwareClock, StartsOnlyWithAMappingAnEventAndOneMaster) {
    SimulatedDevice device(Units(2));
    plat::Handle h0 = device.Open(DevicePathA(0).c_str());
    plat::Handle h1 = device.Open(DevicePathA(1).c_str());
    Event buffer;
    KQWDM_START_STREAM master{};
    master.masterFlag = 1;
    master.bufferEvent = EncodeHandle(buffer.get());
    EXPECT_FALSE(Send(device, h0, IOCTL_KQWDM_START_STREAM, master));
    EXPECT_EQ(plat::GetLastError(), kErrorNotReady) << "no mapping";

    PendingMap map0(device, h0, 64, BlockBytes(64, 4, 2, 2));
    PendingMap map1(device, h1, 64, BlockBytes(64, 4, 2, 2));
    KQWDM_START_STREAM noEvent = master;
    noEvent.bufferEvent = 0;
    EXPECT_FALSE(Send(device, h0, IOCTL_KQWDM_START_STREAM, noEvent));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter);

    EXPECT_TRUE(Send(device, h0, IOCTL_KQWDM_START_STREAM, master));
    EXPECT_TRUE(Send(device, h0, IOCTL_KQWDM_START_STREAM, master)) << "a repeated start keeps the clock";
    EXPECT_FALSE(Send(device, h1, IOCTL_KQWDM_START_STREAM, master));
    EXPECT_EQ(plat::GetLastError(), kErrorBusy) << "one clock, one master";
    EXPECT_EQ(device.Clock().masterPosition, 0);

    device.Close(h0);  // the handle that started the clock goes away
    EXPECT_FALSE(device.Clock().running);
    EXPECT_TRUE(map0.event.Signalled()) << "and its mapping is completed";
    device.Close(h1);
}

TEST(HardwareClock, AnUnpluggedMasterStopsTheHalves) {
    SimulatedDevice device(Units(1, "clock-speed = 8"));
    MiniHost host(device, 1, 64);
    ASSERT_TRUE(host.Start(nullptr));
    ASSERT_TRUE(host.Step(nullptr));
    ASSERT_TRUE(device.UnplugUnit(0));
    // A tick made just before the unplug may still be signalling; once the
    // clock has found the master gone, that signal has been given: drain it.
    ASSERT_TRUE(Eventually([&] { return device.Clock().masterGonePeriods >= 1; }));
    host.BufferEvent().Signalled();
    const uint64_t ticks = device.Clock().ticks;
    // Two more periods of the clock bring no half and no signal.
    ASSERT_TRUE(Eventually([&] { return device.Clock().masterGonePeriods >= 3; }));
    EXPECT_FALSE(host.BufferEvent().Signalled());
    EXPECT_EQ(device.Clock().ticks, ticks);
    KQWDM_BUFFER_STATE state{};
    EXPECT_FALSE(Send(device, host.Handle(0), IOCTL_KQWDM_GET_BUFFER_STATE, state));
    EXPECT_EQ(plat::GetLastError(), kErrorDevNotExist);
}

TEST(TestSignal, IsATriangleWithinHalfOfFullScale) {
    struct WidthCase {
        int width;
        int32_t amplitude;
    };
    for (const WidthCase w : {WidthCase{1, 63}, WidthCase{2, 16383}, WidthCase{3, 4194303}, WidthCase{4, 1073741823}}) {
        const uint32_t period = TestSignalPeriod(0, 0);
        EXPECT_EQ(TestSignalSample(0, 0, 0, w.width), -w.amplitude);
        EXPECT_EQ(TestSignalSample(0, 0, period / 2, w.width), w.amplitude);
        EXPECT_EQ(TestSignalSample(0, 0, period, w.width), -w.amplitude);
        for (uint64_t f = 0; f < 2 * period; ++f) {
            const int32_t v = TestSignalSample(1, 3, f, w.width);
            EXPECT_LE(v, w.amplitude);
            EXPECT_GE(v, -w.amplitude);
        }
    }
    EXPECT_EQ(TestSignalSample(0, 0, 5, 0), 0);
    EXPECT_EQ(TestSignalSample(0, 0, 5, 5), 0);
    EXPECT_NE(TestSignalPeriod(0, 0), TestSignalPeriod(0, 1));
    EXPECT_NE(TestSignalPeriod(0, 0), TestSignalPeriod(1, 0));
    EXPECT_EQ(TestSignalSample(2, 1, 7, 2), TestSignalSample(2, 1, 7 + TestSignalPeriod(2, 1), 2));
}

TEST(TestSignal, SamplesStoreLittleEndianAndLoadSignExtended) {
    uint8_t bytes[4] = {};
    StoreSample(bytes, -2, 3);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0x00) << "only width bytes are written";
    EXPECT_EQ(LoadSample(bytes, 3), -2);
    for (int width = 1; width <= 4; ++width) {
        for (int32_t value : {0, 1, -1, 100, -100}) {
            StoreSample(bytes, value, width);
            EXPECT_EQ(LoadSample(bytes, width), value) << width;
        }
    }
}

}  // namespace
