// The demo host against the driver object and the simulated device in this
// process: every half not delivered is counted with its cause, a reset
// request is answered with a whole cycle, lost output is reported, and the
// files hold what was played.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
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
            stalling = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        }
        return f;
    }
    DeviceFigures Signal() const override {
        if (!staleSignals) {
            return Figures();
        }
        // a stamp from before this host started (another owner's last
        // signal), under a number the host has not seen yet
        DeviceFigures f;
        f.known = true;
        f.lastSignalNs = 1;
        f.signalSequence = ++m_staleSequence;
        return f;
    }
    mutable std::atomic<bool> stallOnce{false};
    mutable std::atomic<bool> stalling{false};  // the stall has begun
    int stallMs = 0;
    bool staleSignals = false;

private:
    sim::SimulatedDevice& m_device;
    const std::thread::id m_session;
    mutable std::atomic<uint64_t> m_staleSequence{0};
};

// How the watch behaves in a run.
struct Watching {
    int stallMs = 0;            // the host stalls once in its callback this long
    bool staleSignals = false;  // every signal the callback sees is from before the start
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
    int driverObjects = 0;  // made by the session's factory
};

// Runs a session; `during` runs on a thread of its own once the device has
// ticked five times (50 ms into a run of several hundred).
// `endWhenDone`, when given, is set once `during` has returned (or could not
// run), and ends a session that waits for it.
Outcome RunSession(InstalledDevice& installed, SessionOptions options, const std::function<void()>& during = {},
                   Watching watching = {}, std::atomic<bool>* endWhenDone = nullptr) {
    // with a stall, `during` runs once the stall has begun
    SimWatch watch(installed.Device());
    watch.stallOnce = watching.stallMs > 0;
    watch.stallMs = watching.stallMs;
    watch.staleSignals = watching.staleSignals;
    options.progress = false;
    Outcome run;
    std::thread helper;
    if (during) {
        helper = std::thread([&] {
            const bool ticking = asio::test::StreamDelivers([&] {
                return installed.Device().Clock().ticks >= 5 && (watching.stallMs == 0 || watch.stalling);
            });
            EXPECT_TRUE(ticking) << "the device never ticked five times";
            if (ticking) {
                during();
            }
            if (endWhenDone != nullptr) {
                *endWhenDone = true;
            }
        });
    }
    {
        // as a host creates the object: one reference, released by the session
        HostSession session(
            [&run](std::string&) {
                ++run.driverObjects;
                auto* driver = new asio::AsioOurs(nullptr);
                driver->AsIasio()->AddRef();
                return driver->AsIasio();
            },
            &watch);
        run.ok = session.Run(options, run.report, run.error);
    }
    if (helper.joinable()) {
        helper.join();
    }
    const auto& events = run.report.events;
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                               [](const SessionEvent& a, const SessionEvent& b) { return a.seconds < b.seconds; }))
        << "the events are not in time order";
    return run;
}

// A session that ends (as if interrupted) once `during` has acted and the
// device has since shown `settled`: what a test looks at then exists, however
// slow the machine, and no session length has to be guessed.
Outcome RunUntilSettled(InstalledDevice& installed, const std::function<void()>& during,
                        const std::function<bool()>& settled, SessionOptions options = {}, Watching watching = {}) {
    std::atomic<bool> done{false};
    options.seconds = 3600;
    options.interrupted = &done;
    Outcome run = RunSession(
        installed, options,
        [&] {
            during();
            EXPECT_TRUE(asio::test::StreamDelivers(settled)) << "the device never showed the state the test waits for";
        },
        watching, &done);
    EXPECT_TRUE(run.report.interrupted);
    return run;
}

// True once unit `position` has been handed `maps` mappings in all and has
// since recorded a few more input halves: the driver object made last streams.
std::function<bool()> StreamsWithMapping(InstalledDevice& installed, int position, std::size_t maps) {
    auto since = std::make_shared<uint64_t>(UINT64_MAX);
    return [&installed, position, maps, since] {
        if (installed.Count(position, kqwdm::IOCTL_KQWDM_MAP_BUFFER) < maps) {
            return false;
        }
        const uint64_t written = installed.Device().Unit(position).halvesWritten;
        if (*since == UINT64_MAX) {
            *since = written;
        }
        return written >= *since + 8;
    };
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A WAV file that was closed: its data chunk declares the audio it holds.
constexpr std::size_t kWavHeaderBytes = 80;
void ExpectComplete(const std::string& path) {
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_GT(file.size(), kWavHeaderBytes) << path << " holds no audio";
    EXPECT_EQ(Le32(file, kWavHeaderBytes - 4), file.size() - kWavHeaderBytes) << path << ": data size";
    EXPECT_EQ(Le32(file, 4), file.size() - 8) << path << ": RIFF size";
}

void ExpectEveryFileComplete(const SessionReport& report) {
    for (const OutputLayout& layout : report.layouts) {
        for (const std::string& file : layout.files) {
            ExpectComplete(file);
        }
    }
}

// `options` with its files written into `folder`.
SessionOptions WritingTo(const asio::test::TempFolder& folder, SessionOptions options = {}) {
    options.outDir = folder.Path();
    return options;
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
        Watching stall;
        stall.stallMs = 120;
        const Outcome run = RunSession(installed, Seconds(0.6), {}, stall);
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_GE(run.report.loss.missed, 2u) << "twelve periods went by in one callback";
        EXPECT_GT(run.report.loss.causes.hostLate, 0u);
        EXPECT_GE(run.report.resyncRequests, 1u) << "the driver saw the skipped halves in the stamps";
    }
}

TEST(HostSession, EventsAreReportedInTimeOrder) {
    // The host hangs in its callback past the stall limit while a unit
    // leaves: the unit is seen at once, the stall only later but dated back
    // to the last switch.
    InstalledDevice installed(TwoUnits());
    Watching hang;
    hang.stallMs = 800;
    const Outcome run = RunUntilSettled(
        installed, [&] { installed.Device().UnplugUnit(1); }, StreamsWithMapping(installed, 0, 2), {}, hang);
    ASSERT_TRUE(run.ok) << run.error;
    std::vector<std::string> texts;
    for (const SessionEvent& e : run.report.events) {
        texts.push_back(e.text);
    }
    const auto at = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) - texts.begin(); };
    EXPECT_LT(at("no buffer switch since then"), at("unit 1 dropped out")) << ::testing::PrintToString(texts);
    EXPECT_LT(at("unit 1 dropped out"), static_cast<std::ptrdiff_t>(texts.size()));
}

TEST(HostSession, AUnitThatLeavesEndsNothingTheRunGoesOnIntoNewFiles) {
    struct Leaving {
        int position;
        const char* event;
    };
    const Leaving cases[] = {{0, "unit 0 dropped out (it carried the clock)"}, {1, "unit 1 dropped out"}};
    for (const Leaving& c : cases) {
        SCOPED_TRACE(c.event);
        InstalledDevice installed(TwoUnits());
        asio::test::TempFolder folder;
        const int remaining = 1 - c.position;
        const Outcome run = RunUntilSettled(
            installed, [&] { installed.Device().UnplugUnit(c.position); }, StreamsWithMapping(installed, remaining, 2),
            WritingTo(folder));
        // the driver asks for a reset; the host releases the object, makes
        // a new one, which finds the unit that is left
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_GE(run.report.resets, 1u);
        EXPECT_EQ(run.driverObjects, static_cast<int>(run.report.resets) + 1);
        ASSERT_EQ(run.report.layouts.size(), 2u);
        EXPECT_EQ(run.report.layouts[0].description, "4 in, 4 out, Int16LSB, 48000 Hz, 720-frame buffers");
        EXPECT_EQ(run.report.layouts[1].description, "2 in, 2 out, Int16LSB, 48000 Hz, 480-frame buffers");
        ASSERT_EQ(run.report.layouts[1].files.size(), 2u);
        EXPECT_EQ(run.report.layouts[1].files[0], folder.Path() + "/played-2.wav");
        EXPECT_EQ(run.report.layouts[1].files[1], folder.Path() + "/recorded-2.wav");
        ExpectEveryFileComplete(run.report);
        const auto& events = run.report.events;
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const SessionEvent& e) { return e.text == c.event; }));
        // the halves between the stop and the new start are missed, as a reset's
        EXPECT_GE(run.report.loss.missed, run.report.loss.causes.reset);
        EXPECT_GT(run.report.loss.delivered, run.report.resets + 1) << "the stream went on";
    }
}

// The only unit leaving: the new driver object finds no device and the run
// ends with that failure; the files are complete and the position is the
// one the driver gave at the last stop.
TEST(HostSession, TheOnlyUnitLeavingEndsTheRunWithItsFilesComplete) {
    asio::test::UnitShape shape;
    shape.sampleWidth = 2;
    InstalledDevice installed(asio::test::ShapedScenario({0}, shape));
    asio::test::TempFolder folder;
    const SessionOptions options = WritingTo(folder, Seconds(30));  // ends long before, by itself
    const Outcome run = RunSession(installed, options, [&] { installed.Device().UnplugUnit(0); });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.rfind("after a reset request: init failed: ", 0), 0u) << run.error;
    EXPECT_GT(run.report.loss.delivered, 1u);
    EXPECT_EQ(run.report.samplePosition, run.report.loss.delivered * static_cast<uint64_t>(run.report.bufferSize));
    ASSERT_EQ(run.report.layouts.size(), 1u);
    ExpectEveryFileComplete(run.report);
}

TEST(HostSession, AUnitThatComesBackIsStreamedAgainInNewFiles) {
    InstalledDevice installed(TwoUnits());
    asio::test::TempFolder folder;
    const Outcome run = RunUntilSettled(
        installed,
        [&] {
            installed.Device().UnplugUnit(1);
            // the host has answered with a new object, which mapped unit 0 alone
            ASSERT_TRUE(asio::test::StreamDelivers(StreamsWithMapping(installed, 0, 2)));
            EXPECT_TRUE(installed.Device().ReplugUnit(1));
        },
        // and with a third, which maps both again
        StreamsWithMapping(installed, 1, 2), WritingTo(folder));
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.report.layouts.size(), 3u);
    EXPECT_EQ(run.report.layouts[1].description, "2 in, 2 out, Int16LSB, 48000 Hz, 480-frame buffers");
    EXPECT_EQ(run.report.layouts[2].description, "4 in, 4 out, Int16LSB, 48000 Hz, 720-frame buffers");
    ASSERT_EQ(run.report.layouts[2].files.size(), 2u);
    EXPECT_EQ(run.report.layouts[2].files[1], folder.Path() + "/recorded-3.wav");
    ExpectEveryFileComplete(run.report);
    const auto& events = run.report.events;
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const SessionEvent& e) { return e.text == "unit 1 came back"; }));
}

TEST(HostSession, AResetRequestStopsDisposesCreatesAndStartsAgain) {
    InstalledDevice installed(TwoUnits());
    std::atomic<uint64_t> ticksAtReset{0};
    const Outcome run = RunUntilSettled(
        installed,
        [&] {
            ticksAtReset = installed.Device().Clock().ticks;
            installed.Device().RequestReset();
        },
        StreamsWithMapping(installed, 1, 2));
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

// A new driver object with another buffer size and the same channels: the
// files go on (with the new halves), and the event says what changed.
TEST(HostSession, ABufferSizeChangedAtAResetIsSaidAndTheFilesGoOn) {
    InstalledDevice installed(TwoUnits());
    asio::test::TempFolder folder;
    const Outcome run = RunUntilSettled(
        installed,
        [&] {
            installed.Device().SetReplyFilter(asio::test::RewriteReply(
                kqwdm::IOCTL_KQWDM_GET_BUFFER_SIZES, offsetof(kqwdm::KQWDM_BUFFER_SIZES, granularity), 240));
            installed.Device().RequestReset();
        },
        StreamsWithMapping(installed, 1, 2), WritingTo(folder));
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.report.layouts.size(), 1u);
    EXPECT_EQ(run.report.layouts[0].description, "4 in, 4 out, Int16LSB, 48000 Hz, 720-frame buffers");
    const std::string changed = "; the buffer size changed to " + std::to_string(run.report.bufferSize) + " frames";
    EXPECT_NE(run.report.bufferSize, 720);
    const auto& events = run.report.events;
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const SessionEvent& e) {
        return e.text.rfind("reset request", 0) == 0 && e.text.size() > changed.size() &&
               e.text.compare(e.text.size() - changed.size(), changed.size(), changed) == 0;
    })) << (events.empty() ? std::string("no event") : events.back().text);
    ExpectEveryFileComplete(run.report);
}

TEST(HostSession, TheFilesHoldWhatWasPlayedAndLostOutputIsReported) {
    InstalledDevice installed(TwoUnits());
    asio::test::TempFolder folder;
    SessionOptions options = WritingTo(folder, Seconds(0.2));
    const Outcome run = RunSession(installed, options);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_TRUE(run.report.outputError.empty()) << run.report.outputError;
    ASSERT_EQ(run.report.layouts.size(), 1u);
    ASSERT_EQ(run.report.layouts[0].files.size(), 2u);
    std::ifstream in(run.report.layouts[0].files[0], std::ios::binary);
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

TEST(HostSession, OnlySignalsFromThisHostsStartAreWakes) {
    InstalledDevice installed(TwoUnits());
    Watching stale;
    stale.staleSignals = true;
    const Outcome run = RunSession(installed, Seconds(0.2), {}, stale);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_GT(run.report.loss.delivered, 2u);
    EXPECT_TRUE(run.report.wakeMicros.empty()) << "a wake measured from another owner's signal";
}

TEST(HostSession, AnInterruptedRunStopsAndClosesItsFiles) {
    InstalledDevice installed(TwoUnits());
    asio::test::TempFolder folder;
    std::atomic<bool> interrupted{false};
    SessionOptions options = WritingTo(folder, Seconds(3600));
    options.interrupted = &interrupted;
    const Outcome run = RunSession(installed, options, [&] { interrupted = true; });
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_TRUE(run.report.interrupted);
    ASSERT_EQ(run.report.layouts.size(), 1u);
    ExpectEveryFileComplete(run.report);
}

TEST(HostSession, WhatCannotRunIsRefusedWithItsReasonInPrintableText) {
    struct Refusal {
        const char* what;
        std::function<void(sim::Scenario&)> change;
        const char* message;  // the error starts with it
    };
    const Refusal cases[] = {
        {"a rate that cannot be honoured",
         [](sim::Scenario& s) {
             for (auto& unit : s.units) {
                 unit.sampleRate = 4294967295u;
             }
         },
         "the driver's sample rate"},
        {"no shared block", [](sim::Scenario& s) { s.faults.push_back(asio::test::FailAlways(kqwdm::IOCTL_KQWDM_MAP_BUFFER)); },
         "createBuffers failed: -"},
        {"the units do not start",
         [](sim::Scenario& s) { s.faults.push_back(asio::test::FailAlways(kqwdm::IOCTL_KQWDM_START_STREAM)); },
         "start failed: -"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Scenario scenario = TwoUnits();
        c.change(scenario);
        InstalledDevice installed(scenario);
        const Outcome run = RunSession(installed, Seconds(3600));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error.rfind(c.message, 0), 0u) << run.error;
        // a driver call's failure names its code and what it means
        const bool call = run.error.find(" failed: ") != std::string::npos;
        EXPECT_EQ(call, run.error.find(" ASE_") != std::string::npos) << run.error;
        EXPECT_TRUE(std::all_of(run.error.begin(), run.error.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
            << run.error;
    }
}

}  // namespace
}  // namespace kq::host
