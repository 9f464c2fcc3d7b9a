// Whole sessions of the driver, from its creation to its last release, each
// ending with exactly the platform handles (events, threads, memory blocks)
// and registry keys that were open before it began. The address sanitizer
// cannot see a handle that is never closed, and a host opens and closes the
// driver for as long as it runs: a handle left behind on any path, a unit
// dropping out, a refused request, a reset, grows with every session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "platform/Registry.h"
#include "platform/posix/PosixHandles.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"
#include "tests/reliability-driver/DriverChecks.h"

namespace kq::asio::reliability {
namespace {

using namespace kq::kqwdm;
using plat::posix_handles::HandleCounts;
using plat::posix_handles::LiveHandles;
using test::Eventually;
using test::FailAlways;
using test::FailNth;

// What happens while the driver streams.
enum class During { Nothing, UnitDropsOut, MasterDropsOut, ResetAsked };
// How the host ends the session.
enum class Ending { StopDisposeRelease, DisposeWhileStreaming, ReleaseWhileStreaming };

struct Session {
    const char* name;
    std::vector<sim::Fault> faults;
    bool streams;  // whether start succeeds despite the faults
    During during = During::Nothing;
    Ending ending = Ending::StopDisposeRelease;
    bool pendRequests = false;  // the device leaves every request pending a moment
};

void PrintTo(const Session& s, std::ostream* out) { *out << s.name; }

constexpr int kSwitches = 3;

class DriverHandles : public ::testing::TestWithParam<Session> {
protected:
    // Buffers for every channel and a start; whether both succeeded.
    bool CreateAndStart(AsioOurs& driver) {
        const int32_t frames = test::ScaledSizes(driver).preferredSize;
        return driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks()) ==
                   ASE_OK &&
               driver.start() == ASE_OK;
    }
    bool SwitchesBeyond(int count) {
        return test::StreamDelivers([&] { return host.Switches() >= count + kSwitches; });
    }
    // What the host does while streaming: waits for switches, meets the
    // event and answers a reset request as hosts do, with new buffers.
    void Stream(const Session& s, AsioOurs& driver, sim::SimulatedDevice& device) {
        ASSERT_TRUE(SwitchesBeyond(0));
        switch (s.during) {
        case During::Nothing:
            return;
        case During::UnitDropsOut:
        case During::MasterDropsOut:
            ASSERT_TRUE(device.UnplugUnit(s.during == During::MasterDropsOut ? 0 : 1));
            ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
            return;
        case During::ResetAsked:
            ASSERT_TRUE(device.RequestReset());
            ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
            EXPECT_EQ(driver.stop(), ASE_OK);
            EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
            const int before = host.Switches();
            ASSERT_TRUE(CreateAndStart(driver));
            ASSERT_TRUE(SwitchesBeyond(before));
            return;
        }
    }

    test::TestHost host;
    std::vector<ASIOBufferInfo> infos;
};

TEST_P(DriverHandles, ASessionEndsWithTheHandlesItBeganWith) {
    const Session& s = GetParam();
    sim::Scenario scenario = test::ShapedScenario({0, 1, 2});
    scenario.pendRequests = s.pendRequests;
    test::InstalledDevice installed(scenario);
    for (const sim::Fault& fault : s.faults) {
        ASSERT_TRUE(installed.Device().AddFault(fault));
    }
    const HandleCounts start = LiveHandles();
    const int keys = plat::fake_registry::OpenKeyCount();

    auto driver = std::make_unique<AsioOurs>(nullptr);
    driver->init(nullptr);
    infos = test::AllChannels(*driver);
    const bool streaming = CreateAndStart(*driver);
    EXPECT_EQ(streaming, s.streams);
    if (streaming) {
        Stream(s, *driver, installed.Device());
    }
    switch (streaming ? s.ending : Ending::StopDisposeRelease) {
    case Ending::StopDisposeRelease:
        driver->stop();
        driver->disposeBuffers();
        break;
    case Ending::DisposeWhileStreaming:
        EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        break;
    case Ending::ReleaseWhileStreaming:
        break;
    }
    driver.reset();

    ExpectDeviceReleased(installed.Device());
    EXPECT_EQ(LiveHandles(), start) << "handles left open by the session";
    EXPECT_EQ(plat::fake_registry::OpenKeyCount(), keys) << "registry keys left open by the session";
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DriverHandles,
    ::testing::Values(
        Session{"Healthy", {}, true},
        Session{"HealthyWithPendingRequests", {}, true, During::Nothing, Ending::StopDisposeRelease, true},
        Session{"DisposedWhileStreaming", {}, true, During::Nothing, Ending::DisposeWhileStreaming},
        Session{"ReleasedWhileStreaming", {}, true, During::Nothing, Ending::ReleaseWhileStreaming},
        Session{"UnitDropsOut", {}, true, During::UnitDropsOut},
        Session{"MasterDropsOut", {}, true, During::MasterDropsOut},
        Session{"MasterDropsOutWithPendingRequests", {}, true, During::MasterDropsOut, Ending::StopDisposeRelease,
                true},
        Session{"ResetAndNewBuffers", {}, true, During::ResetAsked},
        Session{"PollsFail", {FailNth(IOCTL_KQWDM_GET_BUFFER_STATE, 0, 2), FailNth(IOCTL_KQWDM_GET_BUFFER_STATE, 0, 3)},
                true},
        Session{"OpenRefused", {FailAlways(sim::kOpenRequest, 1)}, true},
        Session{"RegistrationRefused", {FailAlways(IOCTL_KQWDM_REGISTER_UNIT, 2)}, false},
        Session{"MappingRefused", {FailAlways(IOCTL_KQWDM_MAP_BUFFER, 2)}, false},
        Session{"StartRefused", {FailAlways(IOCTL_KQWDM_START_STREAM, 1)}, false},
        // The driver gives the mapping request up after its bounded wait;
        // closing the handle completes it, and its event and block go then.
        Session{"CancelRefused", {FailAlways(IOCTL_KQWDM_CANCEL_BUFFER_MAP, 1)}, true}),
    [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::asio::reliability
