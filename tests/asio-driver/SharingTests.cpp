// Two programs on one device: A streams and checks every input half it gets
// against the device's test signal, bit for bit; B loads the driver, tries
// to set up buffers and start, stops, disposes and goes away. B learns that
// the device is in use; A loses nothing, under both answers the kernel
// driver may give to B's registration. B is a driver object in this process
// (the kernel driver tells holders apart by handle) or a process of its own
// that is killed with SIGKILL after its failed start, holding what it got.
// And a host process killed mid-stream leaves the device to the next one at
// once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "simulated-device/TestSignal.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"
#include "tests/support/ChildProcess.h"

namespace kq::asio {
namespace {

using namespace kq::kqwdm;

using kq::test::ChildProcess;

struct SharingCase {
    const char* name;
    sim::HeldUnitPolicy policy;
    bool killedProcess;  // B is a process of its own, killed after its failed start
};

void PrintTo(const SharingCase& c, std::ostream* out) { *out << c.name; }

std::string ErrorMessageOf(AsioOurs& driver) {
    char text[kErrorMessageBytes];
    driver.getErrorMessage(text);
    return text;
}

// What a host saw, per input channel, written on the notification thread and
// read after stop.
struct InputCheck {
    int mismatches = 0;      // halves that are not the test signal from their first frame
    int repeats = 0;         // halves whose first frame is the one seen two switches before
    uint64_t lastFirst[2] = {sim::kNoFrame, sim::kNoFrame};  // per half
};

// Checks every input half a host gets against the device's test signal, bit
// for bit.
class SignalCheck {
public:
    static constexpr int kInputsPerUnit = 2;

    SignalCheck(test::TestHost& host, sim::SimulatedDevice& device, const std::vector<ASIOBufferInfo>& infos,
                int32_t frames)
        : m_checks(2 * kInputsPerUnit) {
        host.onSwitch = [this, &device, &infos, frames](int n, int32_t index) {
            if (n == 0) {
                return;  // on the host's thread, before any unit started
            }
            for (const ASIOBufferInfo& info : infos) {
                if (info.isInput != ASIOFalse) {
                    Check(device, info, frames, index);
                }
            }
        };
    }

    // After stop. A half the device left alone for want of a poll may repeat
    // (a loaded machine); any other repeat is a half that was not recorded.
    void ExpectNoHalfLost(uint64_t missedHalves) const {
        for (std::size_t ch = 0; ch < m_checks.size(); ++ch) {
            EXPECT_EQ(m_checks[ch].mismatches, 0) << "input " << ch;
            EXPECT_LE(static_cast<uint64_t>(m_checks[ch].repeats), missedHalves) << "input " << ch;
        }
    }

private:
    void Check(sim::SimulatedDevice& device, const ASIOBufferInfo& info, int32_t frames, int32_t index) {
        const int unit = info.channelNum / kInputsPerUnit;
        const int channel = info.channelNum % kInputsPerUnit;
        InputCheck& check = m_checks[static_cast<std::size_t>(info.channelNum)];
        const uint64_t first = device.Unit(unit).halfFirstFrame[index];
        const auto* half = static_cast<const uint8_t*>(info.buffers[index]);
        for (int32_t i = 0; i < frames; ++i) {
            int32_t sample = 0;
            std::memcpy(&sample, half + 4 * i, 4);
            const int32_t expected =
                first == sim::kNoFrame ? 0 : sim::TestSignalSample(unit, channel, first + static_cast<uint64_t>(i), 4);
            if (sample != expected) {
                ++check.mismatches;
                break;
            }
        }
        if (first != sim::kNoFrame && first == check.lastFirst[index]) {
            ++check.repeats;
        }
        check.lastFirst[index] = first;
    }

    std::vector<InputCheck> m_checks;
};

// A host's setup: every channel at the preferred size, with its input checked.
struct StreamingHost {
    explicit StreamingHost(sim::SimulatedDevice& device) : infos(test::AllChannels(driver)) {
        int32_t min = 0, max = 0, granularity = 0;
        driver.getBufferSize(&min, &max, &frames, &granularity);
        check = std::make_unique<SignalCheck>(host, device, infos, frames);
    }
    bool Start() {
        return driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks()) ==
                   ASE_OK &&
               driver.start() == ASE_OK;
    }
    // Stops and disposes: every half came with the test signal, and the
    // host was never asked for a reset.
    void ExpectCleanEnd(const sim::SimulatedDevice& device) {
        ASSERT_EQ(driver.stop(), ASE_OK);
        check->ExpectNoHalfLost(device.Clock().missedHalves);
        EXPECT_EQ(host.ResetRequests(), 0);
        EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    }

    AsioOurs driver{nullptr};
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos;
    int32_t frames = 0;
    std::unique_ptr<SignalCheck> check;
};

// B's attempt while A streams: what B is told, up to its failed start (and
// on to dispose when `finish`). Empty when all is as it should be, else the
// first answer that is not.
std::string SecondProgramTriesToStart(AsioOurs& b, sim::HeldUnitPolicy policy, bool finish) {
    std::vector<ASIOBufferInfo> infos;
    int32_t min = 0, max = 0, frames = 0, granularity = 0;
    ASIOCallbacks quiet{};
    const bool refused = policy == sim::HeldUnitPolicy::RefuseRegistration;
    const auto expect = [](const char* what, long got, long wanted) {
        return got == wanted ? std::string()
                             : std::string(what) + " answered " + std::to_string(got) + ", not " + std::to_string(wanted);
    };
    std::string fault = expect("init", b.init(nullptr), refused ? ASIOFalse : ASIOTrue);
    if (fault.empty() && !refused) {
        fault = ErrorMessageOf(b).empty() ? "" : "an error message before any failure";
        infos = test::AllChannels(b);
        b.getBufferSize(&min, &max, &frames, &granularity);
    }
    const ASIOError notNow = refused ? ASE_NotPresent : ASE_InvalidMode;
    if (fault.empty()) {
        fault = expect("createBuffers",
                       b.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, &quiet),
                       refused ? ASE_NotPresent : ASE_NoMemory);
    }
    if (fault.empty() && ErrorMessageOf(b) != kInUseMessage) {
        fault = "the error message is \"" + ErrorMessageOf(b) + "\"";
    }
    if (fault.empty()) {
        fault = expect("start", b.start(), notNow);
    }
    if (fault.empty() && finish) {
        fault = expect("stop", b.stop(), notNow);
    }
    if (fault.empty() && finish) {
        fault = expect("disposeBuffers", b.disposeBuffers(), notNow);
    }
    return fault;
}

std::string StateNameFor(const char* what) {
    return "kq-test-" + std::to_string(::getpid()) + "-" + what;
}

constexpr char kGo = 'g';
constexpr char kNever = 'n';  // a command the child waits for in vain until it is killed
constexpr int kSwitchesBefore = 20;
constexpr int kSwitchesAfter = 40;
constexpr char kAsExpected[] = "as expected";  // a child's report when all was as it should be
constexpr char kNoStream[] = "started, but no stream";  // the streaming child's, when its stream gave nothing

sim::Scenario SharedScenario(sim::HeldUnitPolicy policy, const std::string& stateName) {
    sim::Scenario scenario = test::ShapedScenario({0, 1});
    scenario.heldUnit = policy;
    scenario.sharedState = stateName;
    return scenario;
}

// A child process's arguments: the answer to a held unit, the name of the
// shared state, and whether this process already found the stream broken (so
// that the child does not wait for one in vain).
std::vector<std::string> ChildArguments(const sim::Scenario& scenario) {
    return {std::to_string(static_cast<int>(scenario.heldUnit)), scenario.sharedState,
            test::StreamKnownBroken() ? "1" : "0"};
}

// A role of a child started by the tests below: once the parent tells it to
// go, it installs the scenario it was told of and runs `role`, reports the
// role's answer (empty: all as it should be) and waits to be killed holding
// all it got. Returns at once in any other run of the test program.
template <typename Role>
void RunAsChild(Role role) {
    const auto parent = kq::test::ThisChildRole();
    if (!parent || parent->arguments.size() != 3) {
        return;
    }
    if (parent->arguments[2] == "1") {
        test::MarkStreamBroken();
    }
    const sim::Scenario scenario =
        SharedScenario(static_cast<sim::HeldUnitPolicy>(std::stoi(parent->arguments[0])), parent->arguments[1]);
    parent->WaitFor(kGo);
    test::InstalledDevice installed(scenario);
    const std::string fault = role(installed, scenario);
    parent->WriteLine(fault.empty() ? kAsExpected : fault);
    parent->WaitFor(kNever);
    ::_exit(0);
}

// The second program in a process of its own: it loads the driver and
// reports how its start failed.
TEST(SharingChild, DISABLED_SecondHost) {
    RunAsChild([](test::InstalledDevice&, const sim::Scenario& scenario) {
        auto* b = new AsioOurs(nullptr);  // never released: the process is killed holding it
        return SecondProgramTriesToStart(*b, scenario.heldUnit, false);
    });
}

// A host in a process of its own: it streams and reports that it does, to
// be killed mid-stream.
TEST(SharingChild, DISABLED_StreamingHost) {
    RunAsChild([](test::InstalledDevice& installed, const sim::Scenario&) {
        auto* host = new StreamingHost(installed.Device());  // never released: killed streaming
        if (!host->Start()) {
            return std::string("not started");
        }
        const bool streaming = test::StreamDelivers([&] { return host->host.Switches() >= kSwitchesBefore; });
        return std::string(streaming ? "" : kNoStream);
    });
}

class SharedDevice : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharedDevice, SecondProgramNeverSilencesTheFirst) {
    const SharingCase& c = GetParam();
    const sim::Scenario scenario = SharedScenario(c.policy, c.killedProcess ? StateNameFor(c.name) : "");
    // Told to go once A streams.
    std::unique_ptr<ChildProcess> other;
    if (c.killedProcess) {
        other = std::make_unique<ChildProcess>("SharingChild.DISABLED_SecondHost", ChildArguments(scenario));
        ASSERT_TRUE(other->Started());
    }
    test::InstalledDevice installed(scenario);
    sim::SimulatedDevice& device = installed.Device();

    StreamingHost a(device);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(test::StreamDelivers([&] { return a.host.Switches() >= kSwitchesBefore; }));

    if (c.killedProcess) {
        ASSERT_TRUE(other->Tell(kGo));
        EXPECT_EQ(other->ReadLine(), kAsExpected);
        other->Kill();
        EXPECT_TRUE(WIFSIGNALED(other->Reap())) << "B ended before it was killed";
    } else {
        AsioOurs b(nullptr);
        EXPECT_EQ(SecondProgramTriesToStart(b, c.policy, true), "");
    }
    const int afterB = a.host.Switches();
    ASSERT_TRUE(test::StreamDelivers([&] { return a.host.Switches() >= afterB + kSwitchesAfter; }));

    // The settings program still hears "in use" (its request also lets go of
    // what an ended process held).
    std::unique_ptr<sim::SimulatedDevice> ownDevice;
    if (c.killedProcess) {
        ownDevice = std::make_unique<sim::SimulatedDevice>(scenario);
    }
    sim::SimulatedDevice& settings = c.killedProcess ? *ownDevice : device;
    plat::Handle unit0 = settings.Open(DevicePathA(0).c_str());
    SettingsRecord record = sim::UnitScenario::DefaultUnitSettings();
    uint32_t returned = 0;
    ASSERT_TRUE(settings.Control(unit0, IOCTL_KQWDM_SET_SETTINGS, &record, sizeof record, &record, sizeof record,
                                 &returned, nullptr));
    EXPECT_EQ(record.replyStatus, 1);
    settings.Close(unit0);
    for (int p = 0; p < 2; ++p) {
        const sim::UnitPersistentState state = device.PersistentState(p);
        EXPECT_EQ(state.streaming, 1u) << "unit " << p;
        EXPECT_EQ(state.registered, 1u) << "unit " << p;
        EXPECT_EQ(state.joinUnitCount, 2) << "unit " << p;
    }
    EXPECT_TRUE(device.Clock().running);
    const int beforeStop = a.host.Switches();
    ASSERT_TRUE(test::StreamDelivers([&] { return a.host.Switches() >= beforeStop + kSwitchesBefore; }));

    a.ExpectCleanEnd(device);
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, SharedDevice,
    ::testing::Values(SharingCase{"RefuseRegistration", sim::HeldUnitPolicy::RefuseRegistration, false},
                      SharingCase{"RefuseUse", sim::HeldUnitPolicy::RefuseUse, false},
                      SharingCase{"RefuseRegistrationKilledProcess", sim::HeldUnitPolicy::RefuseRegistration, true},
                      SharingCase{"RefuseUseKilledProcess", sim::HeldUnitPolicy::RefuseUse, true}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

// A host process killed mid-stream holds nothing once it has gone: the next
// host starts at once and gets the test signal, under both answers to a held
// unit. A settings program stays attached throughout, so the device's state
// outlives the killed host and what it held must be let go.
class KilledHost : public ::testing::TestWithParam<SharingCase> {};

TEST_P(KilledHost, TheNextHostStreamsAtOnce) {
    const SharingCase& c = GetParam();
    const sim::Scenario scenario = SharedScenario(c.policy, StateNameFor(c.name));
    std::unique_ptr<sim::SimulatedDevice> settings;
    {
        ChildProcess first("SharingChild.DISABLED_StreamingHost", ChildArguments(scenario));
        ASSERT_TRUE(first.Started());
        settings = std::make_unique<sim::SimulatedDevice>(scenario);
        ASSERT_TRUE(first.Tell(kGo));
        const std::string report = first.ReadLine();
        if (report == kNoStream) {
            test::MarkStreamBroken();  // what the child waited for in vain, this process would too
        }
        ASSERT_EQ(report, kAsExpected);
        first.Kill();
        EXPECT_TRUE(WIFSIGNALED(first.Reap())) << "the first host ended before it was killed";
    }

    test::InstalledDevice installed(scenario);
    sim::SimulatedDevice& device = installed.Device();
    StreamingHost next(device);
    EXPECT_EQ(ErrorMessageOf(next.driver), "");
    ASSERT_TRUE(next.Start()) << ErrorMessageOf(next.driver);
    ASSERT_TRUE(test::StreamDelivers([&] { return next.host.Switches() >= kSwitchesAfter; }));
    next.ExpectCleanEnd(device);
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, KilledHost,
    ::testing::Values(SharingCase{"RefuseRegistration", sim::HeldUnitPolicy::RefuseRegistration, true},
                      SharingCase{"RefuseUse", sim::HeldUnitPolicy::RefuseUse, true}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::asio
