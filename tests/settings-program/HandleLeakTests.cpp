// The settings dialog's refresh loop against the simulated device: every
// refresh opens each unit, sends its requests and closes it again, three
// times a second for as long as the dialog is open. A handle left behind by
// any of those requests grows without end, and the address sanitizer does
// not see it; each session here ends with the platform handles (events,
// threads, memory blocks), registry keys and device handles it began with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/posix/PosixHandles.h"
#include "settings-program/core/DrvPropDlg.h"
#include "simulated-device/SimulatedDevice.h"
#include "support/FakeDevicePort.h"
#include "support/Fakes.h"
#include "tests/support/FaultSweep.h"

namespace kq::settings {
namespace {

using plat::posix_handles::HandleCounts;
using plat::posix_handles::LiveHandles;

// Ten seconds of an open dialog.
constexpr int kRefreshes = 30;
constexpr int kNever = -1;

struct Session {
    const char* name;
    const char* deviceLines;  // the scenario's [device] section
    uint32_t failedCode = 0;  // a control code the faults make fail at least once
    std::vector<int32_t> writeReplies = {};  // forced on unit 0 (1: in use)
    int unplugAt = kNever;  // the refresh before which every unit goes
};

void PrintTo(const Session& s, std::ostream* out) { *out << s.name; }

const char kTwoUnits[] =
    "[unit 0]\n"
    "sample-rate = 48000\n"
    "buffer-level = 2\n"
    "[unit 1]\n"
    "same-as = 0\n";

uint64_t Failures(const sim::SimulatedDevice& device, uint32_t code) {
    uint64_t failures = 0;
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        failures += device.FailureCount(p, code);
    }
    return failures;
}

class RefreshLoopHandles : public ::testing::TestWithParam<Session> {
protected:
    ~RefreshLoopHandles() override { plat::fake_registry::Clear(); }

    test::FakeSettingsView view;
    test::FakeStringTable strings;
    test::FakeShell shell;
};

TEST_P(RefreshLoopHandles, ADialogSessionEndsWithTheHandlesItBeganWith) {
    const Session& s = GetParam();
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(std::string("[device]\n") + s.deviceLines + kTwoUnits, scenario, error)) << error;
    sim::SimulatedDevice device(scenario);
    test::ScopedDevicePort installed(device);
    if (!s.writeReplies.empty()) {
        ASSERT_TRUE(device.ForceWriteReplies(0, s.writeReplies));
    }
    const HandleCounts start = LiveHandles();
    const int keys = plat::fake_registry::OpenKeyCount();

    {
        CDrvPropDlg dialog(view, strings, shell);
        FillDevicePathTable(dialog.DevicePaths());
        dialog.SetRetryWait([](uint32_t) {});
        ASSERT_TRUE(dialog.OnInitDialog());
        for (int refresh = 0; refresh < kRefreshes; ++refresh) {
            if (refresh == s.unplugAt) {
                ASSERT_TRUE(device.UnplugUnit(0));
                ASSERT_TRUE(device.UnplugUnit(1));
            }
            if (refresh == kRefreshes / 2) {
                view.UserMovesSlider(4);
                dialog.OnLevelScroll();
                dialog.OnApply();
            }
            dialog.OnTimer(kRefreshTimerId);
        }
        dialog.OnOK();
        EXPECT_TRUE(dialog.Ended());
    }

    if (s.failedCode != 0) {
        EXPECT_GT(Failures(device, s.failedCode), 0u) << "the fault never hit";
    }
    const int refreshesWithUnits = s.unplugAt == kNever ? kRefreshes : s.unplugAt;
    EXPECT_GE(device.RequestCount(0, kqwdm::IOCTL_KQWDM_GET_JOIN_INFO), static_cast<uint64_t>(refreshesWithUnits))
        << "the refreshes sent fewer requests than meant";
    EXPECT_EQ(LiveHandles(), start) << "handles left open by the session";
    EXPECT_EQ(plat::fake_registry::OpenKeyCount(), keys) << "registry keys left open by the session";
    EXPECT_EQ(testsupport::OpenDeviceHandles(device), 0) << "device handles left open by the session";
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, RefreshLoopHandles,
    ::testing::Values(
        Session{"Healthy", ""},
        Session{"PendingRequests", "pend-requests = yes\n"},
        Session{"RefreshRequestsFail",
                "fault = IOCTL_KQWDM_GET_JOIN_INFO always\n"
                "fault = IOCTL_KQWDM_GET_UNIT_IDENTITY nth 3 unit 1\n",
                kqwdm::IOCTL_KQWDM_GET_JOIN_INFO},
        Session{"ApplyRefused", "fault = IOCTL_KQWDM_SET_SETTINGS always unit 1\n", kqwdm::IOCTL_KQWDM_SET_SETTINGS},
        Session{"UnitInUseOnApply", "", 0, {1, 1}},
        Session{"UnitsGoBeforeApply", "", 0, {}, kRefreshes / 2},
        Session{"UnitsGoWithPendingRequests", "pend-requests = yes\n", 0, {}, kRefreshes / 3}),
    [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::settings
