// The demo host against the driver object and the simulated device in this
// process: every half not delivered is counted with its cause, a reset
// request is answered with a whole cycle, lost output is reported, and the
// files hold what was played.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "asio-driver/driver/AsioOurs.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TempFolder.h"
#include "tools/kqhost/HostSession.h"
#include "tools/kqhost/TestTone.h"

namespace kq::host {
namespace {

SessionOptions Seconds(double seconds) {
    SessionOptions options;
    options.seconds = seconds;
    return options;
}
using asio::test::InstalledDevice;

// The simulated device's figures; Figures() run on the driver's thread (from
// the host's callback) can be made to stall once, which makes the host late.
class SimWatch final : public DeviceWatch {
public:
    explicit SimWatch(sim::SimulatedDevice& device) : m_device(device), m_session(std::this_thread::get_id()) {}
    DeviceFigures Figures() const override {
        const sim::ClockStats clock = m_device.Clock();
        DeviceFigures f = FiguresOfClock(clock);
        for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
            f.presentUnits |= m_device.PersistentState(p).present != 0 ? 1u << p : 0u;
        }
        if (std::this_thread::get_id() != m_session && clock.ticks >= 3 && stallOnce.exchange(false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
        return f;
    }
    mutable std::atomic<bool> stallOnce{false};

private:
    sim::SimulatedDevice& m_device;
    const std::thread::id m_session;
};

// Two units at 48 kHz with 480-frame halves (10 ms, long enough for the
// driver to judge skipped halves from the device's stamps).
sim::Scenario TwoUnits() {
    asio::test::UnitShape shape;
    shape.sampleWidth = 2;
    shape.bufferSizes = {480, 480, 480, 480};
    return asio::test::ShapedScenario({0, 1}, shape);
}

struct Outcome {
    bool ok = false;
    std::string error;
    SessionReport report;
};

// Runs a session; `during` runs on a thread of its own once the device has
// ticked five times (50 ms into a run of several hundred).
Outcome RunSession(InstalledDevice& installed, SessionOptions options, const std::function<void()>& during = {},
               bool stall = false) {
    asio::AsioOurs driver(nullptr);
    SimWatch watch(installed.Device());
    watch.stallOnce = stall;
    options.progress = false;
    Outcome run;
    std::thread helper;
    if (during) {
        helper = std::thread([&] {
            const bool ticking = asio::test::StreamDelivers([&] { return installed.Device().Clock().ticks >= 5; });
            EXPECT_TRUE(ticking) << "the device never ticked five times";
            if (ticking) {
                during();
            }
        });
    }
    {
        HostSession session(driver.AsIasio(), &watch);
        run.ok = session.Run(options, run.report, run.error);
    }
    if (helper.joinable()) {
        helper.join();
    }
    return run;
}

TEST(HostSession, EveryMissedHalfIsCountedWithItsCause) {
    {
        SCOPED_TRACE("every poll fails");
        sim::Scenario scenario = TwoUnits();
        scenario.faults.push_back(asio::test::FailAlways(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE));
        InstalledDevice installed(scenario);
        const Outcome run = RunSession(installed, Seconds(0.3));
        ASSERT_TRUE(run.ok) << run.error;
        // the driver asks for a reset after a run of failed polls; the host
        // answers each, and only the switches inside start come
        EXPECT_EQ(run.report.loss.delivered, run.report.resets + 1);
        EXPECT_GT(run.report.loss.missed, 0u);
        EXPECT_GT(run.report.loss.causes.pollFailed, 0u);
    }
    {
        SCOPED_TRACE("the host stalls in its callback");
        InstalledDevice installed(TwoUnits());
        const Outcome run = RunSession(installed, Seconds(0.6), {}, true);
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_GE(run.report.loss.missed, 2u) << "twelve periods went by in one callback";
        EXPECT_GT(run.report.loss.causes.hostLate, 0u);
        EXPECT_GE(run.report.resyncRequests, 1u) << "the driver saw the skipped halves in the stamps";
    }
    {
        // The driver asks for a reset when the master goes; the host cannot
        // create buffers again and ends the run with a message.
        SCOPED_TRACE("the unit that carries the clock goes");
        InstalledDevice installed(TwoUnits());
        const Outcome run = RunSession(installed, Seconds(0.8), [&] { installed.Device().UnplugUnit(0); });
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error.rfind("after a reset request", 0), 0u) << run.error;
        ASSERT_FALSE(run.report.events.empty());
        EXPECT_EQ(run.report.events[0].text, "unit 1 dropped out (it carried the clock)");
        EXPECT_GT(run.report.loss.delivered, 1u);
    }
}

TEST(HostSession, AResetRequestStopsDisposesCreatesAndStartsAgain) {
    InstalledDevice installed(TwoUnits());
    std::atomic<uint64_t> ticksAtReset{0};
    const Outcome run = RunSession(installed, Seconds(0.8), [&] {
        ticksAtReset = installed.Device().Clock().ticks;
        installed.Device().RequestReset();
    });
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.report.resets, 1u);
    EXPECT_GT(run.report.loss.delivered, run.report.resets + 1) << "only the halves inside each start came";
    ASSERT_FALSE(run.report.events.empty());
    EXPECT_EQ(run.report.events[0].text.rfind("reset request", 0), 0u);
    // start, stop, start, stop of the master's clock; a mapping per unit per cycle
    const auto masterStarts = installed.Entries(0, kqwdm::IOCTL_KQWDM_START_STREAM);
    EXPECT_EQ(masterStarts.size(), 4u) << "each start asks the master twice";
    EXPECT_EQ(installed.Count(1, kqwdm::IOCTL_KQWDM_MAP_BUFFER), 2u);
    EXPECT_GT(installed.Device().Clock().ticks, ticksAtReset.load()) << "the stream went on after the reset";
}

TEST(HostSession, TheFilesHoldWhatWasPlayedAndLostOutputIsReported) {
    InstalledDevice installed(TwoUnits());
    asio::test::TempFolder folder;
    SessionOptions options = Seconds(0.2);
    options.outDir = folder.Path();
    const Outcome run = RunSession(installed, options);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_TRUE(run.report.outputError.empty()) << run.report.outputError;
    ASSERT_EQ(run.report.wavFiles.size(), 2u);
    std::ifstream in(run.report.wavFiles[0], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    constexpr std::size_t kFirstSample = 80;
    const std::size_t channels = 4, width = 2, frames = 480;
    ASSERT_GE(file.size(), kFirstSample + frames * channels * width);
    for (uint32_t c = 0; c < channels; ++c) {
        std::vector<uint8_t> tone(frames * width);
        FillTone(tone.data(), static_cast<int32_t>(frames), 2, static_cast<int32_t>(c), 0, 48000);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t at = kFirstSample + (f * channels + c) * width;
            ASSERT_EQ(file[at], tone[f * width]) << "channel " << c << " frame " << f;
            ASSERT_EQ(file[at + 1], tone[f * width + 1]) << "channel " << c << " frame " << f;
        }
    }

    // played.wav lands on a full disk: the session says so
    asio::test::TempFolder full;
    ASSERT_EQ(::symlink("/dev/full", (full.Path() + "/played.wav").c_str()), 0);
    options.outDir = full.Path();
    const Outcome lost = RunSession(installed, options);
    ASSERT_TRUE(lost.ok) << lost.error;
    EXPECT_FALSE(lost.report.outputError.empty());

    // a folder where a file should be: refused before streaming
    asio::test::TempFolder blocked;
    ASSERT_EQ(::mkdir((blocked.Path() + "/played.wav").c_str(), 0755), 0);
    options.outDir = blocked.Path();
    const Outcome refused = RunSession(installed, options);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("played.wav"), std::string::npos) << refused.error;
}

TEST(HostSession, ARateThatCannotBeHonouredIsRefusedBeforeStreaming) {
    sim::Scenario scenario = TwoUnits();
    for (auto& unit : scenario.units) {
        unit.sampleRate = 4294967295u;
    }
    InstalledDevice installed(scenario);
    const Outcome run = RunSession(installed, Seconds(3600));
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.error.find("cannot be honoured"), std::string::npos) << run.error;
    EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_START_STREAM), 0u);
}

}  // namespace
}  // namespace kq::host
