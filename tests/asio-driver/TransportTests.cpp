// start and stop, the buffer switches driven by the buffer-state polls, the
// sample position and its time stamp, the sample rate and the clock source.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE;
using kqwdm::IOCTL_KQWDM_START_STREAM;
using kqwdm::IOCTL_KQWDM_STOP_STREAM;
using test::Eventually;
using test::InstalledDevice;
using test::ShapedScenario;
using test::StreamDelivers;

// Rebuilds a 64-bit value from its two halves, e.g. hi 1 and lo 705032704 give 4294967296 +
// 705032704 = 5000000000.
uint64_t Joined(uint32_t hi, uint32_t lo) { return (uint64_t{hi} << 32) | lo; }

// A device whose buffer-state polls all fail: its clock runs, but never
// makes the driver switch.
sim::Scenario NoSwitchesFromTheClock(const std::vector<int>& positions) {
    sim::Scenario scenario = ShapedScenario(positions);
    // Each buffer-state poll fails, so after start's own half the host gets no further switch.
    scenario.faults.push_back(test::FailAlways(IOCTL_KQWDM_GET_BUFFER_STATE));
    return scenario;
}

// A clock that ticks once at the start and then not for a minute.
sim::Scenario OneTickClock(const std::vector<int>& positions) {
    sim::Scenario scenario = ShapedScenario(positions);
    scenario.clockSpeed = 1e-6;
    return scenario;
}

// (position, master flag) of every start or stop request, in order.
std::vector<std::pair<int, uint32_t>> FlagsOf(InstalledDevice& installed, uint32_t code) {
    // Start requests carry the master flag at byte 8 and stop requests at byte 4.
    const std::size_t flagAt = code == IOCTL_KQWDM_START_STREAM ? 8 : 4;
    std::vector<std::pair<int, uint32_t>> flags;
    for (const auto& entry : installed.Device().RequestLog()) {
        if (entry.code == code) {
            flags.emplace_back(entry.position, test::Word(entry, flagAt));
        }
    }
    return flags;
}

class Transport : public ::testing::Test {
protected:
    // Buffers of the preferred size for every channel.
    void Create(AsioOurs& driver) {
        infos = test::AllChannels(driver);
        frames = test::ScaledSizes(driver).preferredSize;
        ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks()),
                  ASE_OK);
    }
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos;
    int32_t frames = 0;
};

// start and stop answer ASE_InvalidMode both before createBuffers and after disposeBuffers. No
// stream request is sent and the host gets no half.
TEST_F(Transport, StartAndStopNeedBuffers) {
    InstalledDevice installed(NoSwitchesFromTheClock({0}));
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.start(), ASE_InvalidMode);
    EXPECT_EQ(driver.stop(), ASE_InvalidMode);
    Create(driver);
    ASSERT_EQ(driver.disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver.start(), ASE_InvalidMode);
    EXPECT_EQ(driver.stop(), ASE_InvalidMode);
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_START_STREAM), 0u);
    EXPECT_EQ(host.Switches(), 0);
}

// start must hand half 0 to the host on the calling thread and leave m_bufferIndex at 1 for the
// next half. The position already counts that half, so it equals frames. The stamp is a whole
// number of milliseconds, read between before and after, times 10^6 ns. Units 0 and 2 are started
// with flag 0, then master 0 again with flag 1. Only that final start carries the buffer event's
// handle at byte 16.
TEST_F(Transport, StartGivesTheHostHalfZeroAndStartsEveryUnitThenTheMaster) {
    InstalledDevice installed(NoSwitchesFromTheClock({0, 2}));
    AsioOurs driver(nullptr);
    Create(driver);
    const uint32_t before = plat::TimeMs();
    ASSERT_EQ(driver.start(), ASE_OK);
    const uint32_t after = plat::TimeMs();
    EXPECT_EQ(driver.m_running.load(), 1);
    ASSERT_EQ(host.Switches(), 1);
    EXPECT_EQ(host.Switch(0).index, 0);
    EXPECT_EQ(host.Switch(0).directProcess, ASIOTrue);
    EXPECT_EQ(host.Switch(0).thread, std::this_thread::get_id());
    EXPECT_EQ(driver.m_bufferIndex, 1);

    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(Joined(position.hi, position.lo), static_cast<uint64_t>(frames));
    const uint64_t nanoseconds = Joined(stamp.hi, stamp.lo);
    EXPECT_EQ(nanoseconds % 1000000, 0u);
    EXPECT_GE(nanoseconds / 1000000, before);
    EXPECT_LE(nanoseconds / 1000000, after);

    EXPECT_EQ(FlagsOf(installed, IOCTL_KQWDM_START_STREAM),
              (std::vector<std::pair<int, uint32_t>>{{0, 0}, {2, 0}, {0, 1}}));
    const auto masterStarts = installed.Entries(0, IOCTL_KQWDM_START_STREAM);
    EXPECT_EQ(test::Quad(masterStarts[0], 16), 0u);
    EXPECT_EQ(test::Quad(masterStarts[1], 16), kqwdm::EncodeHandle(driver.m_thread.DeviceEvent(kBufferEventIndex)));
    EXPECT_TRUE(installed.Device().Clock().running);
}

// Nothing was started, so nothing is stopped: the units may be streaming
// for another program.
TEST_F(Transport, StopWithoutStartStopsNothing) {
    InstalledDevice installed(NoSwitchesFromTheClock({1, 2, 3}));
    AsioOurs driver(nullptr);
    Create(driver);
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(FlagsOf(installed, IOCTL_KQWDM_STOP_STREAM), (std::vector<std::pair<int, uint32_t>>{}));
    EXPECT_EQ(driver.m_running.load(), 0);
    EXPECT_EQ(host.Switches(), 0);
}

// The second start first stops units 0 and 1 with flag 0 and the master with flag 1, then starts
// all three again. The host gets a new half 0, and the position is back to one half (frames), not
// two.
TEST_F(Transport, StartWhileRunningStopsAndStartsAfresh) {
    InstalledDevice installed(NoSwitchesFromTheClock({0, 1}));
    AsioOurs driver(nullptr);
    Create(driver);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_EQ(FlagsOf(installed, IOCTL_KQWDM_STOP_STREAM),
              (std::vector<std::pair<int, uint32_t>>{{0, 0}, {1, 0}, {0, 1}}));
    std::vector<uint32_t> order;  // starts and stops as the units saw them
    for (const auto& entry : installed.Device().RequestLog()) {
        if (entry.code == IOCTL_KQWDM_START_STREAM || entry.code == IOCTL_KQWDM_STOP_STREAM) {
            order.push_back(entry.code);
        }
    }
    const uint32_t start = IOCTL_KQWDM_START_STREAM;
    const uint32_t stop = IOCTL_KQWDM_STOP_STREAM;
    EXPECT_EQ(order, (std::vector<uint32_t>{start, start, start, stop, stop, stop, start, start, start}));
    ASSERT_EQ(host.Switches(), 2);
    EXPECT_EQ(host.Switch(1).index, 0);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(Joined(position.hi, position.lo), static_cast<uint64_t>(frames));
}

// What the host or the device left in the blocks never reaches the host:
// every start clears both halves of every channel before the host's first
// half, the first start and a start after a stop alike.
TEST_F(Transport, EveryStartClearsTheBlocksBeforeTheFirstHalf) {
    // Before each run, the halves are filled with 0x5A and 0xA5. onSwitch records whether every
    // byte of both halves of every channel is zero when the first half arrives.
    InstalledDevice installed(NoSwitchesFromTheClock({0, 1}));
    AsioOurs driver(nullptr);
    Create(driver);
    const auto halfBytes = static_cast<std::size_t>(driver.m_thread.m_halfBytes);
    const auto silent = [&] {
        for (const ASIOBufferInfo& info : infos) {
            for (void* half : info.buffers) {
                const auto* bytes = static_cast<const unsigned char*>(half);
                for (std::size_t i = 0; i < halfBytes; ++i) {
                    if (bytes[i] != 0) {
                        return false;
                    }
                }
            }
        }
        return true;
    };
    std::vector<bool> silentAtFirstHalf;
    host.onSwitch = [&](int, int32_t) { silentAtFirstHalf.push_back(silent()); };
    for (int run = 0; run < 2; ++run) {
        for (const ASIOBufferInfo& info : infos) {
            std::memset(info.buffers[0], 0x5A, halfBytes);
            std::memset(info.buffers[1], 0xA5, halfBytes);
        }
        ASSERT_EQ(driver.start(), ASE_OK);
        ASSERT_EQ(driver.stop(), ASE_OK);
    }
    EXPECT_EQ(silentAtFirstHalf, (std::vector<bool>{true, true}));
}

// One failure case: a description, the injected fault, and the (unit, flag) start and stop
// requests the driver is expected to send.
struct FailedStart {
    const char* what;
    sim::Fault fault;
    std::vector<std::pair<int, uint32_t>> starts;
    std::vector<std::pair<int, uint32_t>> stops;
};

class FailingStart : public ::testing::TestWithParam<FailedStart> {};

// With no channels and 128 frames, start must fail with ASE_NotPresent and leave m_running at 0.
// The host has still been given one half.
TEST_P(FailingStart, StopsWhatItStartedAndLeavesTheBuffers) {
    sim::Scenario scenario = NoSwitchesFromTheClock({0, 1, 2});
    scenario.faults.push_back(GetParam().fault);
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 128, host.Callbacks()), ASE_OK);
    EXPECT_EQ(driver.start(), ASE_NotPresent);
    EXPECT_EQ(driver.m_running.load(), 0);
    EXPECT_EQ(FlagsOf(installed, IOCTL_KQWDM_START_STREAM), GetParam().starts);
    // Exactly what this call started is stopped again, once.
    EXPECT_EQ(FlagsOf(installed, IOCTL_KQWDM_STOP_STREAM), GetParam().stops);
    EXPECT_EQ(host.Switches(), 1);
    // A refusal because another program holds the unit is said in words.
    char message[kErrorMessageBytes];
    driver.getErrorMessage(message);
    EXPECT_STREQ(message, GetParam().fault.error == plat::kErrorBusy ? kInUseMessage : "");
    // The buffers are still there: the host may start again.
    EXPECT_EQ(driver.m_bufferSize, 128);
    // The buffers survive, so a second start succeeds, and it clears the error message.
    EXPECT_EQ(driver.start(), ASE_OK);
    driver.getErrorMessage(message);
    EXPECT_STREQ(message, "");
}

// The same fault, refused with the busy error, which start turns into kInUseMessage.
sim::Fault Busy(sim::Fault fault) {
    fault.error = plat::kErrorBusy;
    return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Transport, FailingStart,
    ::testing::Values(FailedStart{"a unit refuses; the units after it are not asked",
                                  test::FailNth(IOCTL_KQWDM_START_STREAM, 1, 1), {{0, 0}, {1, 0}}, {{0, 0}}},
                      FailedStart{"the master refuses its final start",
                                  test::FailNth(IOCTL_KQWDM_START_STREAM, 0, 2), {{0, 0}, {1, 0}, {2, 0}, {0, 1}},
                                  {{0, 0}, {1, 0}, {2, 0}}},
                      FailedStart{"another program's clock runs", Busy(test::FailNth(IOCTL_KQWDM_START_STREAM, 0, 2)),
                                  {{0, 0}, {1, 0}, {2, 0}, {0, 1}}, {{0, 0}, {1, 0}, {2, 0}}}));

// Answers the buffer-state polls from a script of (current half, time stamp).
class ScriptedPolls {
public:
    // The filter fills currentHalf and timeStamp in the nth poll reply from the nth script entry.
    // Replies past the end of the script pass unchanged.
    explicit ScriptedPolls(std::vector<std::pair<uint32_t, uint32_t>> script) : m_script(std::move(script)) {}
    sim::ReplyFilter Filter() {
        // The lambda captures this, so the ScriptedPolls object must outlive every poll that can
        // still reach the filter.
        return [this](int, uint32_t code, uint8_t* reply, uint32_t) {
            if (code != IOCTL_KQWDM_GET_BUFFER_STATE) {
                return;
            }
            // fetch_add gives each poll its own script index even when polls overlap.
            const std::size_t n = m_next.fetch_add(1);
            if (n >= m_script.size()) {
                return;
            }
            auto* state = reinterpret_cast<kqwdm::KQWDM_BUFFER_STATE*>(reply);
            state->currentHalf = m_script[n].first;
            state->timeStamp = m_script[n].second;
        };
    }

private:
    const std::vector<std::pair<uint32_t, uint32_t>> m_script;
    std::atomic<std::size_t> m_next{0};
};

// Halves 0, 0, 1, 1, 0 after start: switches at the first 0 (index 1), the
// first 1 (index 0) and the next 0 (index 1): three for five buffer events,
// one poll each. The time stamps travel in nanoseconds.
TEST_F(Transport, HalfSequenceGivesThreeSwitches) {
    // The clock ticks once, so buffer events 2 to 5 are set by hand, one poll each. Start gives
    // index 0. Poll (0,1000) switches to index 1 at 1000 ms. (0,1500) repeats the half. (1,2000)
    // switches to index 0. (1,2500) repeats. (0,5000) switches to index 1. That makes four
    // switches.
    InstalledDevice installed(OneTickClock({0, 1}));
    AsioOurs driver(nullptr);
    std::array<ASIOSamples, 8> positions{};
    std::array<ASIOTimeStamp, 8> stamps{};
    // Captures the position and stamp as the host sees them inside each switch.
    host.onSwitch = [&](int number, int32_t) {
        if (number < 8) {
            driver.getSamplePosition(&positions[static_cast<std::size_t>(number)],
                                     &stamps[static_cast<std::size_t>(number)]);
        }
    };
    Create(driver);
    // Only polls are filtered: every other reply passes unchanged.
    ScriptedPolls script({{0, 1000}, {0, 1500}, {1, 2000}, {1, 2500}, {0, 5000}});
    installed.Device().SetReplyFilter(script.Filter());
    const auto polls = [&] { return installed.Device().RequestCount(0, IOCTL_KQWDM_GET_BUFFER_STATE); };
    const uint32_t started = plat::TimeMs();
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(StreamDelivers([&] { return polls() == 1; }));  // the clock's first tick
    for (uint64_t event = 2; event <= 5; ++event) {
        plat::SetEvent(driver.m_thread.DeviceEvent(kBufferEventIndex));
        ASSERT_TRUE(StreamDelivers([&] { return polls() == event; }));
    }
    ASSERT_EQ(driver.stop(), ASE_OK);
    const uint32_t stopped = plat::TimeMs();
    EXPECT_EQ(polls(), 5u);
    // Every poll carries the millisecond time at which it was sent.
    for (const auto& poll : installed.Entries(0, IOCTL_KQWDM_GET_BUFFER_STATE)) {
        EXPECT_EQ(test::Word(poll, 0), 0u);
        // The unsigned subtraction keeps the range check correct even if the millisecond counter
        // wraps between started and stopped.
        EXPECT_LE(test::Word(poll, 4) - started, stopped - started) << "request time " << test::Word(poll, 4);
    }

    ASSERT_EQ(host.Switches(), 4);
    const int32_t indices[] = {0, 1, 0, 1};
    const uint64_t milliseconds[] = {0, 1000, 2000, 5000};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(host.Switch(n).index, indices[n]) << n;
        EXPECT_EQ(host.Switch(n).directProcess, ASIOTrue) << n;
        const auto i = static_cast<std::size_t>(n);
        // The position handed with a half already counts that half.
        EXPECT_EQ(Joined(positions[i].hi, positions[i].lo), static_cast<uint64_t>(frames) * (n + 1)) << n;
        if (n > 0) {
            // Switch 0 runs on the test thread inside start, so only the later switches are
            // checked for thread and device stamp.
            EXPECT_NE(host.Switch(n).thread, std::this_thread::get_id());
            EXPECT_EQ(Joined(stamps[i].hi, stamps[i].lo), milliseconds[n] * 1000000) << n;
        }
    }
    EXPECT_EQ(stamps[1].hi, 0u);
    // 1000 ms is 10^9 ns, which fits in lo. 5000 ms is 5 x 10^9 = 2^32 + 705032704, so hi is 1.
    EXPECT_EQ(stamps[1].lo, 1000000000u);
    EXPECT_EQ(stamps[3].hi, 1u);
    EXPECT_EQ(stamps[3].lo, 705032704u);
    // stop resets nothing.
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(Joined(position.hi, position.lo), 4u * static_cast<uint64_t>(frames));
    EXPECT_EQ(stamp.hi, 1u);
    EXPECT_EQ(stamp.lo, 705032704u);
}

// The device's stamps show two halves the host never got between the second
// and third switch (P = 256 / 48000 s, 5.33 ms): the host is told once, and
// only when it supports the selector.
TEST_F(Transport, SkippedHalvesSendOneResyncRequest) {
    // 256 frames at 48 kHz gives a period P of 5.33 ms. The stamp gaps are 5 ms, 16 ms (about 3P)
    // and 6 ms. Each poll changes the half, so the host gets 5 switches, and it asks for one
    // resync only when supported is 1. Each value gets a fresh device and driver.
    for (const int32_t supported : {1, 0}) {
        InstalledDevice installed(OneTickClock({0}));
        AsioOurs driver(nullptr);
        test::TestHost supportingHost;
        supportingHost.resyncSupported = supported;
        infos = test::AllChannels(driver);
        ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 256,
                                       supportingHost.Callbacks()),
                  ASE_OK);
        ScriptedPolls script({{0, 1000}, {1, 1005}, {0, 1021}, {1, 1027}});
        installed.Device().SetReplyFilter(script.Filter());
        const auto polls = [&] { return installed.Device().RequestCount(0, IOCTL_KQWDM_GET_BUFFER_STATE); };
        ASSERT_EQ(driver.start(), ASE_OK);
        ASSERT_TRUE(StreamDelivers([&] { return polls() == 1; }));
        for (uint64_t event = 2; event <= 4; ++event) {
            plat::SetEvent(driver.m_thread.DeviceEvent(kBufferEventIndex));
            ASSERT_TRUE(StreamDelivers([&] { return polls() == event; }));
        }
        ASSERT_EQ(driver.stop(), ASE_OK);
        EXPECT_EQ(supportingHost.Switches(), 5);
        EXPECT_EQ(supportingHost.ResyncRequests(), supported) << "supported " << supported;
    }
}

// The failed poll must leave m_lastTime and m_bufferIndex as start set them; only start's own half
// reaches the host.
TEST_F(Transport, FailedPollSwitchesNothing) {
    sim::Scenario scenario = OneTickClock({0});
    scenario.faults.push_back(test::FailAlways(IOCTL_KQWDM_GET_BUFFER_STATE));
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    Create(driver);
    ASSERT_EQ(driver.start(), ASE_OK);
    const uint32_t startTime = driver.m_lastTime;
    ASSERT_TRUE(StreamDelivers([&] { return installed.Device().RequestCount(0, IOCTL_KQWDM_GET_BUFFER_STATE) == 1; }));
    ASSERT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(host.Switches(), 1);
    EXPECT_EQ(driver.m_lastTime, startTime);
    EXPECT_EQ(driver.m_bufferIndex, 1);
}

TEST_F(Transport, BufferEventWhileStoppedDoesNothing) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    Create(driver);
    // While stopped, neither a direct tick nor a buffer event may poll the device or switch. stop
    // returning returns only after any tick in progress has finished.
    driver.OnPositionTick();
    plat::SetEvent(driver.m_thread.DeviceEvent(kBufferEventIndex));
    EXPECT_EQ(driver.stop(), ASE_OK);  // any tick in progress has ended
    EXPECT_EQ(host.Switches(), 0);
    EXPECT_EQ(installed.Device().RequestCount(0, IOCTL_KQWDM_GET_BUFFER_STATE), 0u);
}

// After 2^32 frames the upper word of the position counts; 5000 ms are
// 5 x 10^9 ns, above 32 bits too.
TEST_F(Transport, PositionAndTimeStampBeyond32Bits) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    Create(driver);
    const auto f = static_cast<uint32_t>(frames);
    struct Case {
        uint64_t countBefore;
        uint32_t milliseconds;
        uint32_t positionHi, positionLo, stampHi, stampLo;
    };
    // The expected values are traced from the cases. Case 1: (2^32 - f) + f = 2^32 gives hi 1, lo
    // 0. Case 2: (2^32 - 2f) + f gives lo 0xFFFFFFFF - f + 1, and 1000 ms gives 10^9 ns. Case 3:
    // 7*2^32 + 5 + f gives hi 7, lo 5 + f. Also in case 3, 4294967295 ms x 10^6 = 999999*2^32 +
    // 4293967296 ns, which needs the product in 64 bits.
    const Case cases[] = {
        {(uint64_t{1} << 32) - f, 5000, 1, 0, 1, 705032704},
        {(uint64_t{1} << 32) - 2 * f, 1000, 0, 0xFFFFFFFFu - f + 1, 0, 1000000000},
        {(uint64_t{7} << 32) + 5, 0xFFFFFFFFu, 7, 5 + f, 999999, 4293967296u},
    };
    for (const Case& c : cases) {
        // Not running: the test thread plays the notification thread.
        driver.m_sampleCount = c.countBefore;
        driver.m_lastTime = c.milliseconds;
        // Each call adds one half (f frames) to m_sampleCount and stamps the switch from
        // m_lastTime.
        driver.BufferSwitch();
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
        EXPECT_EQ(position.hi, c.positionHi);
        EXPECT_EQ(position.lo, c.positionLo);
        EXPECT_EQ(stamp.hi, c.stampHi);
        EXPECT_EQ(stamp.lo, c.stampLo);
    }
}

TEST_F(Transport, PositionBeforeTheFirstStartIsZero) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    // The sevens show that both outputs are overwritten with zero, before createBuffers and after
    // it. Either pointer being null gives ASE_InvalidParameter.
    ASIOSamples position{7, 7};
    ASIOTimeStamp stamp{7, 7};
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(Joined(position.hi, position.lo), 0u);
    EXPECT_EQ(Joined(stamp.hi, stamp.lo), 0u);
    Create(driver);
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(Joined(position.hi, position.lo), 0u);
    EXPECT_EQ(Joined(stamp.hi, stamp.lo), 0u);
    EXPECT_EQ(driver.getSamplePosition(nullptr, &stamp), ASE_InvalidParameter);
    EXPECT_EQ(driver.getSamplePosition(&position, nullptr), ASE_InvalidParameter);
}

// The host's callback is never called under the position lock: another
// thread reads the position while the host processes a half.
TEST_F(Transport, PositionCanBeReadFromAnotherThreadDuringTheCallback) {
    InstalledDevice installed(NoSwitchesFromTheClock({0}));
    AsioOurs driver(nullptr);
    std::atomic<bool> read{false};
    std::atomic<bool> readDuringCallback{false};
    std::thread reader;
    // The reader is started inside the callback. It must see the position that already counts this
    // half while the callback is still running. The thread is joined after start returns.
    host.onSwitch = [&](int, int32_t) {
        reader = std::thread([&] {
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            const bool ok = driver.getSamplePosition(&position, &stamp) == ASE_OK && position.lo == static_cast<uint32_t>(frames);
            read = ok;
        });
        // Bounded: were the lock held here, the reader would go on only
        // once the callback has returned.
        readDuringCallback = Eventually([&] { return read.load(); });
    };
    Create(driver);
    ASSERT_EQ(driver.start(), ASE_OK);
    reader.join();
    EXPECT_TRUE(readDuringCallback.load());
}

TEST(SampleRate, OnlyTheDevicesRateWithinATenth) {
    // The device runs at 44100 Hz. Rates 0.05 Hz away are accepted, while rates 0.1 Hz and 0.15 Hz
    // away are refused. Other rates, zero, negative values, NaN and both infinities are refused
    // too. No call changes the rate.
    InstalledDevice installed(ShapedScenario({0}, test::UnitShape{2, 2, 4, {32, 2048, 256, 32}, 48, 64, 44100}));
    AsioOurs driver(nullptr);
    struct Case {
        double rate;
        ASIOError result;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {{44100.0, ASE_OK},       {44100.05, ASE_OK},     {44099.95, ASE_OK},
                          {44100.1, ASE_NoClock},  {44099.85, ASE_NoClock}, {48000.0, ASE_NoClock},
                          {0.0, ASE_NoClock},      {-44100.0, ASE_NoClock}, {nan, ASE_NoClock},
                          {infinity, ASE_NoClock}, {-infinity, ASE_NoClock}};
    for (const Case& c : cases) {
        EXPECT_EQ(driver.canSampleRate(c.rate), c.result) << c.rate;
        EXPECT_EQ(driver.setSampleRate(c.rate), c.result) << c.rate;
    }
    ASIOSampleRate rate = 0;
    ASSERT_EQ(driver.getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(driver.getSampleRate(nullptr), ASE_InvalidParameter);
}

TEST(ClockSources, OneInternalSource) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    ASIOClockSource clocks[4];
    // The 0x5A fill shows which bytes getClockSources writes. Only entry 0 may change, while count
    // reports the one source.
    std::memset(clocks, 0x5A, sizeof clocks);
    int32_t count = 4;
    ASSERT_EQ(driver.getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clocks[0].index, 0);
    EXPECT_EQ(clocks[0].associatedChannel, 0);
    EXPECT_EQ(clocks[0].associatedGroup, 0);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ(clocks[0].name, "Internal");
    const auto* rest = reinterpret_cast<const unsigned char*>(&clocks[1]);
    for (std::size_t i = 0; i < 3 * sizeof(ASIOClockSource); ++i) {
        ASSERT_EQ(rest[i], 0x5A) << "only the first entry is written";
    }
    // An array with room for no entry gets none.
    count = 0;
    // With count 0 on input, nothing is written and count still comes back as 1.
    ASSERT_EQ(driver.getClockSources(&clocks[1], &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rest[0], 0x5A);
    EXPECT_EQ(driver.getClockSources(nullptr, &count), ASE_InvalidParameter);
    EXPECT_EQ(driver.getClockSources(clocks, nullptr), ASE_InvalidParameter);

    EXPECT_EQ(driver.setClockSource(0), ASE_OK);
    EXPECT_EQ(driver.setClockSource(1), ASE_InvalidParameter);
    EXPECT_EQ(driver.setClockSource(-1), ASE_InvalidParameter);
}

TEST(Future, SelectorsWithADeviceSet) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    int opt = 0;
    // The input-monitor selectors succeed. Time code and output metering report ASE_NotPresent.
    // Selector 0 and the unknown selector 17 give ASE_InvalidParameter.
    EXPECT_EQ(driver.future(kAsioSetInputMonitor, &opt), ASE_SUCCESS);
    EXPECT_EQ(driver.future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS);
    EXPECT_EQ(driver.future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
    EXPECT_EQ(driver.future(kAsioCanOutputMeter, nullptr), ASE_NotPresent);
    EXPECT_EQ(driver.future(0, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver.future(17, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(driver.outputReady(), ASE_OK);
}

}  // namespace
}  // namespace kq::asio
