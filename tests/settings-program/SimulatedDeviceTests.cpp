// The device layer and the dialog against the simulated kernel driver, which
// answers every request byte for byte as a real unit would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "settings-program/core/DeviceTransfer.h"
#include "settings-program/core/DrvPropDlg.h"
#include "settings-program/core/ResourceIds.h"
#include "settings-program/core/UnitSet.h"
#include "simulated-device/SimulatedDevice.h"
#include "support/FakeDevicePort.h"
#include "support/Fakes.h"

namespace kq::settings {
namespace {

using kqwdm::SettingsRecord;

// Installs a simulated device as the device port. On teardown, every unit position must have no
// open handles before the port is removed. Tests that never call Start have no device, so they
// skip those checks and the port removal.
class WithSimulatedDevice : public ::testing::Test {
protected:
    ~WithSimulatedDevice() override {
        if (device) {
            for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
                EXPECT_EQ(device->Unit(p).openHandles, 0) << "unit " << p << " left open";
            }
            plat::SetDevicePort(nullptr);
        }
        plat::fake_registry::Clear();
    }

    void Start(const std::string& scenarioText) {
        sim::Scenario scenario;
        std::string error;
        // An ASSERT in a void helper only returns from the helper. On a parse error, device stays
        // null and the test body goes on without a device.
        ASSERT_TRUE(sim::ParseScenario(scenarioText, scenario, error)) << error;
        device = std::make_unique<sim::SimulatedDevice>(scenario);
        plat::SetDevicePort(device.get());
    }
    // The number of requests with this control code that the unit at this position has received.
    uint64_t Requests(int position, uint32_t code) const { return device->RequestCount(position, code); }

    std::unique_ptr<sim::SimulatedDevice> device;
    DevicePathTable table = MakeDevicePathTable();
    std::vector<uint32_t> waits;
    // Records each requested wait instead of sleeping. waits.size() then counts the pauses between
    // write attempts.
    RetryWait wait = [this](uint32_t ms) { waits.push_back(ms); };
};

const char kTwoUnits48k[] =
    "[unit 0]\n"
    "sample-rate = 48000\n"
    "buffer-level = 2\n"
    "primary-adjust = 40\n"
    "[unit 1]\n"
    "same-as = 0\n";

// ---- the device layer ------------------------------------------------------------

TEST_F(WithSimulatedDevice, NoUnitConnected) {
    // An empty scenario has no unit at any position. Every device-layer call reports absence, and
    // ApplySettings gives NoUnit instead of failing otherwise.
    Start("");
    SettingsRecord record;
    EXPECT_FALSE(AnyUnitPresent(table));
    EXPECT_FALSE(ReadSettings(table, record));
    EXPECT_EQ(ApplySettings(table, record, wait), ApplyOutcome::NoUnit);
    EXPECT_FALSE(QueryUnitSet(table).found);
}

TEST_F(WithSimulatedDevice, ReadsTheFirstUnitsRecordWithItsRateEntries) {
    Start(kTwoUnits48k);
    SettingsRecord record;
    // Reading stops at the first unit that answers, so unit 1 is never asked for its record.
    ASSERT_TRUE(ReadSettings(table, record));
    EXPECT_EQ(record.bufferLevel, 2);
    EXPECT_EQ(record.rateEntries[2].sampleRate, 48000u);
    EXPECT_EQ(record.rateEntries[2].values[1], -96);
    EXPECT_EQ(Requests(1, kqwdm::IOCTL_KQWDM_GET_SETTINGS), 0u);
}

TEST_F(WithSimulatedDevice, AReplyWithStatusZeroEndsTheSearch) {
    // The added line falls into the "[unit 1]" section, so unit 1 would answer differently. The
    // test shows that unit 0's zero status ends the search instead of falling through to unit 1.
    Start(kTwoUnits48k + std::string("buffer-level = 6\n"));
    device->SetReplyFilter([](int position, uint32_t code, uint8_t* reply, uint32_t bytes) {
        // Only unit 0's full-size settings reply is altered, and only its replyStatus field is set
        // to zero.
        if (position == 0 && code == kqwdm::IOCTL_KQWDM_GET_SETTINGS && bytes == sizeof(SettingsRecord)) {
            const int32_t zero = 0;
            std::memcpy(reply + offsetof(SettingsRecord, replyStatus), &zero, sizeof zero);
        }
    });
    SettingsRecord record;
    EXPECT_FALSE(ReadSettings(table, record));
    EXPECT_EQ(Requests(1, kqwdm::IOCTL_KQWDM_GET_SETTINGS), 0u) << "unit 1 is not asked";
}

TEST_F(WithSimulatedDevice, ReadsWorkWhenTheDeviceRefusesASecondOpen) {
    // The device refuses a second open of the same unit. Both reads still succeed, so neither
    // needs two handles to one unit at the same time.
    Start(std::string("[device]\nsecond-open = no\n") + kTwoUnits48k);
    SettingsRecord record;
    EXPECT_TRUE(ReadSettings(table, record));
    EXPECT_TRUE(QueryUnitSet(table).found);
}

TEST_F(WithSimulatedDevice, OnlyTheFourthUnit) {
    // Only position 3 is populated. The set is still found, with that one unit and its rate.
    Start("[unit 3]\nsample-rate = 88200\n");
    const UnitSet set = QueryUnitSet(table);
    EXPECT_TRUE(set.found);
    EXPECT_EQ(set.unitCount, 1);
    EXPECT_EQ(set.sampleRate, 88200u);
}

TEST_F(WithSimulatedDevice, ProbeFollowsTheJoiningRule) {
    Start(
        "[unit 0]\nidentity = \"KQ-51 53 ABC\"\nsample-rate = 44100\n"
        "[unit 1]\nidentity = \"kq-51 53 abc\"\nsample-rate = 44100\n"   // same but for case: joins
        "[unit 2]\nidentity = \"KQ-51 53 ABC\"\nflag = 0\nsample-rate = 44100\n"  // flag clear, same: no
        "[unit 3]\nidentity = \"Other\"\nflag = 0\nsample-rate = 44100\n");  // flag clear, other: joins
    // Per the scenario lines, units 0, 1 and 3 join and unit 2 does not. That gives a count of 3,
    // and the identity comparison ignores case.
    const UnitSet set = ProbeUnitSet(table);
    EXPECT_TRUE(set.found);
    EXPECT_EQ(set.unitCount, 3);
    EXPECT_EQ(set.sampleRate, 44100u);
}

TEST_F(WithSimulatedDevice, JoinInformationWinsWithoutAProbe) {
    Start("[unit 0]\nsample-rate = 44100\njoin = 2 96000\n[unit 1]\nsame-as = 0\n");
    // Unit 0's join information (2 units at 96000) is used as it stands. The rate is 96000, not
    // the 44100 set for the unit, and neither the identity probe nor unit 1's join request is
    // sent.
    const UnitSet set = QueryUnitSet(table);
    EXPECT_TRUE(set.found);
    EXPECT_EQ(set.unitCount, 2);
    EXPECT_EQ(set.sampleRate, 96000u);
    EXPECT_EQ(Requests(0, kqwdm::IOCTL_KQWDM_GET_UNIT_IDENTITY), 0u);
    EXPECT_EQ(Requests(1, kqwdm::IOCTL_KQWDM_GET_JOIN_INFO), 0u);
}

struct ForcedCase {
    const char* name;
    // The reply forced on each successive write attempt to that unit.
    std::vector<int32_t> unit0;
    std::vector<int32_t> unit1;
    ApplyOutcome outcome;
    uint64_t writesPerUnit;
};

class ForcedWriteReplies : public WithSimulatedDevice, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(ForcedWriteReplies, GiveTheOutcome) {
    const ForcedCase& c = GetParam();
    Start(kTwoUnits48k);
    ASSERT_TRUE(device->ForceWriteReplies(0, c.unit0));
    ASSERT_TRUE(device->ForceWriteReplies(1, c.unit1));
    SettingsRecord record;
    ASSERT_TRUE(ReadSettings(table, record));
    EXPECT_EQ(ApplySettings(table, record, wait), c.outcome);
    // Waits fall between rounds of writes to both units, not per unit. For example, InUseTwice
    // makes two writes per unit with a single wait.
    EXPECT_EQ(waits.size(), c.writesPerUnit - 1);
    EXPECT_EQ(Requests(0, kqwdm::IOCTL_KQWDM_SET_SETTINGS), c.writesPerUnit);
    EXPECT_EQ(Requests(1, kqwdm::IOCTL_KQWDM_SET_SETTINGS), c.writesPerUnit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForcedWriteReplies,
    ::testing::Values(ForcedCase{"InUseAndPowerCycle", {1}, {2}, ApplyOutcome::PowerCycleNeeded, 1},
                      ForcedCase{"InUseTwice", {1, 1}, {1, 1}, ApplyOutcome::InUse, 2},
                      ForcedCase{"InUseThenAccepted", {1, 0}, {1, 0}, ApplyOutcome::Accepted, 2},
                      ForcedCase{"InUseThenPowerCycle", {1, 2}, {0, 0}, ApplyOutcome::Accepted, 2}),
    [](const ::testing::TestParamInfo<ForcedCase>& info) { return std::string(info.param.name); });

// ---- the dialog ---------------------------------------------------------------------

class DialogWithSimulatedDevice : public WithSimulatedDevice {
protected:
    DialogWithSimulatedDevice() {
        // The dialog uses the same path table and the recording wait, so its retries are counted
        // in waits too.
        FillDevicePathTable(dialog.DevicePaths());
        dialog.SetRetryWait(wait);
    }

    test::FakeSettingsView view;
    test::FakeStringTable strings;
    test::FakeShell shell;
    // Declared after the view, string table and shell because the dialog holds references to them.
    CDrvPropDlg dialog{view, strings, shell};
};

TEST_F(DialogWithSimulatedDevice, OkWithoutAChangeStoresTheReadRecordOnEveryUnit) {
    Start(kTwoUnits48k);
    const SettingsRecord before = device->PersistentState(0).settings;
    ASSERT_TRUE(dialog.OnInitDialog());
    // The expected text comes from two joined units at 48000 Hz and buffer level 2.
    EXPECT_EQ(view.ControlText(IDC_ASIO_BUF_SIZE), WString(KQ_W("ASIO Buffer Size:  240 samples")))
        << "two units at 48000 Hz, level 2";
    dialog.OnOK();
    EXPECT_TRUE(view.warnings.empty());
    EXPECT_EQ(view.endResult, kIdOk);

    SettingsRecord expected = before;
    // The scenario stores 40. The record written back carries 5, the limit for level 2, while
    // every other carried byte matches what was read.
    expected.primaryAdjust = 5;  // the limit of level 2
    for (int p = 0; p < 2; ++p) {
        const SettingsRecord stored = device->PersistentState(p).settings;
        // Only the first kSettingsCarriedBytes of each record are compared.
        EXPECT_EQ(std::memcmp(&stored, &expected, kqwdm::kSettingsCarriedBytes), 0) << "unit " << p;
    }
}

TEST_F(DialogWithSimulatedDevice, ChangingLightLoadNeedsAPowerCycle) {
    Start(kTwoUnits48k);
    ASSERT_TRUE(dialog.OnInitDialog());
    view.UserClicks(IDC_CHK_LIGHT_LOAD);
    // Toggling light load and applying writes the change to every unit, including unit 1. It warns
    // once with the power-cycle text, and Apply leaves the dialog open.
    dialog.OnLightLoadClicked();
    dialog.OnApply();
    ASSERT_EQ(view.warnings.size(), 1u);
    WString powerCycle;
    // The expected warning is loaded from the same fake table that the dialog reads.
    strings.Load(IDS_CONF_MIDI, powerCycle);
    EXPECT_EQ(view.warnings[0].text, powerCycle);
    EXPECT_EQ(device->PersistentState(1).settings.lightLoadMidiIn, 1);
    EXPECT_FALSE(dialog.Ended());
}

TEST_F(DialogWithSimulatedDevice, AUnitUnpluggedBeforeApplyClosesTheDialog) {
    Start(kTwoUnits48k);
    ASSERT_TRUE(dialog.OnInitDialog());
    // The units go after initialisation. Apply then finds none, runs the no-device dialog once and
    // ends the settings dialog with cancel.
    ASSERT_TRUE(device->UnplugUnit(0));
    ASSERT_TRUE(device->UnplugUnit(1));
    dialog.OnApply();
    EXPECT_EQ(view.noDeviceRuns, 1);
    EXPECT_EQ(view.endResult, kIdCancel);
}

}  // namespace
}  // namespace kq::settings
