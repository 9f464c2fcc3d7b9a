// The settings dialog's logic on the fake view, the fake kernel driver and
// the in-memory registry.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "settings-program/core/DrvPropDlg.h"
#include "settings-program/core/ResourceIds.h"
#include "support/FakeDevicePort.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace kq::settings {
namespace {

namespace reg = plat::fake_registry;

const std::string kKey = "CLSID\\{9E3F0B61-47C2-4D85-A1F9-6C2B08D4E7A3}\\KQINFO";

// Writes a control id the way the event log does.
std::string Id(int id) { return std::to_string(id); }

// The dialog runs on a logging fake view, a fake device port, fake strings and shell, and an
// in-memory registry cleared before and after each test. The destructor checks that no device
// handle or registry key is left open.
class SettingsDialog : public ::testing::Test {
protected:
    SettingsDialog() {
        reg::Clear();
        FillDevicePathTable(dialog.DevicePaths());
        // Retry waits are recorded, not slept, so the tests can count them.
        dialog.SetRetryWait([this](uint32_t ms) { waits.push_back(ms); });
    }
    ~SettingsDialog() override {
        EXPECT_EQ(port.OpenHandles(), 0);
        EXPECT_EQ(reg::OpenKeyCount(), 0);
        reg::Clear();
    }

    test::FakeUnit& Connect(int position) {
        port.units[static_cast<std::size_t>(position)].present = true;
        return port.units[static_cast<std::size_t>(position)];
    }
    test::FakeUnit& Unit(int position) { return port.units[static_cast<std::size_t>(position)]; }
    void PutInstallValue(const std::string& name, const std::string& text) {
        reg::PutStringA(plat::RegClassesRoot(), kKey, name, text);
    }
    // Opens the dialog with one unit and forgets what opening did.
    void OpenWithOneUnit() {
        Connect(0);
        ASSERT_TRUE(dialog.OnInitDialog());
        ASSERT_FALSE(dialog.Ended());
        // Clearing the log means later order checks see only the events the test itself causes.
        log.Clear();
    }
    // Counts settings writes summed over all units.
    int Writes() const { return port.Requests(kqwdm::IOCTL_KQWDM_SET_SETTINGS); }
    bool ApplyEnabled() { return view.Control(IDC_BTN_APPLY).enabled; }

    test::EventLog log;
    test::FakeSettingsView view{&log};
    test::FakeDevicePort port{&log};
    test::ScopedDevicePort installed{port};
    test::FakeStringTable strings;
    test::FakeShell shell;
    std::vector<uint32_t> waits;
    CDrvPropDlg dialog{view, strings, shell};
};

// ---- opening -------------------------------------------------------------------

TEST_F(SettingsDialog, OpeningWithoutAUnitShowsTheNoDeviceDialogAndCloses) {
    // Without a unit the dialog runs the no-device dialog and then ends with cancel. It sends no
    // settings request, sets no caption and starts no timer; End:2 must be the event right after
    // the no-device dialog.
    EXPECT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.noDeviceRuns, 1);
    EXPECT_EQ(view.endCount, 1);
    EXPECT_EQ(view.endResult, kIdCancel);
    EXPECT_EQ(log.Find("NoDeviceDialog") + 1, log.Find("End:2")) << "the no-device dialog first, then the close";
    EXPECT_EQ(port.Requests(kqwdm::IOCTL_KQWDM_GET_SETTINGS), 0);
    EXPECT_TRUE(view.caption.empty());
    EXPECT_TRUE(view.runningTimers.empty());
    EXPECT_EQ(dialog.TimerId(), 0u);
}

// A unit that replies with status 0 gives no valid record and is treated the same as no unit.
TEST_F(SettingsDialog, OpeningWhenNoUnitGivesAValidRecordClosesToo) {
    Connect(0).readReplyStatus = 0;
    EXPECT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.noDeviceRuns, 1);
    EXPECT_EQ(view.endResult, kIdCancel);
    EXPECT_TRUE(view.runningTimers.empty());
}

// Opening goes in this order: icon, settings read, caption, static texts, slider range and
// position, check boxes, Apply and README disabled, join info, size line, ticks and labels, then
// the refresh timer with id 1 and 330 ms.
TEST_F(SettingsDialog, OpeningRunsTheWholeSequenceInOrder) {
    Connect(0);
    PutInstallValue("version", "1.2.3");
    ASSERT_TRUE(dialog.OnInitDialog());

    const std::vector<std::string> order = {
        "Icon",
        "Device:0:GET_SETTINGS",
        "Caption",
        "Text:" + Id(IDC_STATIC_VERSION),
        "Text:" + Id(IDC_STATIC_COPYRIGHT),
        "Text:" + Id(IDC_GRP_MIDI_IN),
        "Text:" + Id(IDC_CHK_LIGHT_LOAD),
        "Text:" + Id(IDC_GRP_BUF_SIZE),
        "Text:" + Id(IDC_STATIC_MIN),
        "Text:" + Id(IDC_STATIC_MAX),
        "Text:" + Id(IDC_GRP_PERFORMANCE),
        "Text:" + Id(IDC_STATIC_REAL_TIME),
        "Text:" + Id(IDC_STATIC_STABILITY),
        "Text:" + Id(IDC_GRP_ASIO),
        "Text:" + Id(IDC_CHK_ASIO_SMALLER),
        "Text:" + Id(IDC_STATIC_STEINBERG),
        "Text:" + Id(IDC_BTN_README),
        "Text:" + Id(kIdOk),
        "Text:" + Id(kIdCancel),
        "Text:" + Id(IDC_BTN_APPLY),
        "SliderRange:0:8",
        "SliderPosition:5",
        "Check:" + Id(IDC_CHK_LIGHT_LOAD) + ":0",
        "Check:" + Id(IDC_CHK_ASIO_SMALLER) + ":0",
        "Enable:" + Id(IDC_BTN_APPLY) + ":0",
        "Enable:" + Id(IDC_BTN_README) + ":0",
        "Device:0:GET_JOIN_INFO",
        "Text:" + Id(IDC_ASIO_BUF_SIZE),
        "ClearTicks",
        "Tick:8",
        "Move:" + Id(IDC_TICK_1),
        "Show:" + Id(IDC_TICK_11) + ":0",
        "Move:" + Id(IDC_TICK_MARK),
        "StartTimer:1:330",
    };
    // Each event must be found after the previous one; a missing event gives -1, which also fails
    // the check.
    int at = -1;
    for (const std::string& event : order) {
        const int next = log.Find(event, at + 1);
        ASSERT_GT(next, at) << event << " missing or out of order";
        at = next;
    }
    EXPECT_LT(log.Find("Device:0:GET_SETTINGS"), log.Find("Caption"));
    EXPECT_EQ(dialog.TimerId(), kRefreshTimerId);
    EXPECT_EQ(view.caption, WString(KQ_W("KQ-51 53 Driver Settings")));
    EXPECT_EQ(view.ControlText(IDC_STATIC_VERSION), WString(KQ_W("KQ-51 53 Driver 1.2.3")));
    // The default level 5 at 48000 Hz gives 160 x 3 = 480.
    EXPECT_EQ(view.ControlText(IDC_ASIO_BUF_SIZE), WString(KQ_W("ASIO Buffer Size:  480 samples")));
    EXPECT_EQ(view.noDeviceRuns, 0);
    EXPECT_EQ(view.endCount, 0);
}

TEST_F(SettingsDialog, OpeningShowsTheUnitsSettings) {
    // Level 2 in the smaller column at 48000 Hz is 112 x 1 = 112, and showing what was read leaves
    // Apply disabled.
    test::FakeUnit& unit = Connect(0);
    unit.settings.bufferLevel = 2;
    unit.settings.smallerAsioBuffer = 1;
    unit.settings.lightLoadMidiIn = 1;
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.sliderPosition, 2) << "the third tick, label \"3\"";
    EXPECT_TRUE(view.IsChecked(IDC_CHK_ASIO_SMALLER));
    EXPECT_TRUE(view.IsChecked(IDC_CHK_LIGHT_LOAD));
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_EQ(view.ControlText(IDC_ASIO_BUF_SIZE), WString(KQ_W("ASIO Buffer Size:  112 samples")));
}

TEST_F(SettingsDialog, OpeningAppliesTheAdjustLimitsToTheReadRecord) {
    // Adjust values read from the unit are limited by level: at level 0, primaryAdjust -5 becomes
    // -3, and with secondaryAdjustEnabled 0, secondaryAdjust becomes 0.
    test::FakeUnit& unit = Connect(0);
    unit.settings.bufferLevel = 0;
    unit.settings.primaryAdjust = -5;
    unit.settings.secondaryAdjustEnabled = 0;
    unit.settings.secondaryAdjust = 2;
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.Settings().primaryAdjust, -3);
    EXPECT_EQ(dialog.Settings().secondaryAdjust, 0);
}

TEST_F(SettingsDialog, ALevelOutsideTheRangeIsShownAtTheEndAndWrittenAsShown) {
    // Level 12 puts the slider at its end, 8, and OK writes the slider's value rather than the
    // value read.
    Connect(0).settings.bufferLevel = 12;
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.sliderPosition, 8);
    dialog.OnOK();
    ASSERT_EQ(Unit(0).writesReceived.size(), 1u);
    EXPECT_EQ(Unit(0).writesReceived[0].bufferLevel, 8);
}

// ---- version and copyright lines ----------------------------------------------------

struct InfoCase {
    const char* name;
    const char* version;    // null: no such value
    const char* copyright;  // null: no such value
    bool versionStringLoads;
    bool copyrightStringLoads;
    const WChar* versionLine;
    const WChar* copyrightLine;
};

class InfoLines : public SettingsDialog, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoLines, ComeFromTheInstallKeyAndTheStringTable) {
    const InfoCase& c = GetParam();
    Connect(0);
    if (c.version != nullptr) {
        PutInstallValue("version", c.version);
    }
    if (c.copyright != nullptr) {
        PutInstallValue("copyright", c.copyright);
    }
    if (!c.versionStringLoads) {
        strings.Remove(IDS_PROP_VER);
    }
    if (!c.copyrightStringLoads) {
        strings.Remove(IDS_PROP_COPYR);
    }
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.ControlText(IDC_STATIC_VERSION), WString(c.versionLine));
    EXPECT_EQ(view.ControlText(IDC_STATIC_COPYRIGHT), WString(c.copyrightLine));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoLines,
    ::testing::Values(
        InfoCase{"BothValues", "2.0.1", "(C) Package", true, true, KQ_W("KQ-51 53 Driver 2.0.1"), KQ_W("(C) Package")},
        InfoCase{"NoKey", nullptr, nullptr, true, true, KQ_W(""), KQ_W("Copyright (C) The Maker")},
        InfoCase{"NoCopyrightAnywhere", "1", nullptr, true, false, KQ_W("KQ-51 53 Driver 1"),
                 KQ_W("Template copyright line")},
        InfoCase{"NoVersionString", "1", "(C)", false, true, KQ_W(""), KQ_W("(C)")},
        // Inserted text is not looked at again.
        InfoCase{"VersionHoldsPlaceholders", "__MODEL__ __VERSION__", nullptr, true, true,
                 KQ_W("KQ-51 53 Driver __MODEL__ __VERSION__"), KQ_W("Copyright (C) The Maker")}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// The value takes 2 bytes per character, so 179 characters plus the terminator make 360 bytes.
// That counts as no version, and the line is empty rather than the template; 178 characters (358
// bytes) still load.
TEST_F(SettingsDialog, AVersionOf360BytesOrMoreIsMissing) {
    Connect(0);
    PutInstallValue("version", std::string(179, '9'));  // 360 bytes with the zero
    PutInstallValue("copyright", std::string(178, 'c'));  // 358 bytes
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.ControlText(IDC_STATIC_VERSION), WString());
    EXPECT_EQ(view.ControlText(IDC_STATIC_COPYRIGHT), WString(178, static_cast<WChar>('c')));
}

// A string that fails to load and a control missing from the view are both skipped without a text
// write, so the template text stays.
TEST_F(SettingsDialog, ATextThatDoesNotLoadLeavesTheTemplateText) {
    strings.Remove(IDS_GRP_ASIO);
    view.controls.erase(IDC_STATIC_STEINBERG);
    Connect(0);
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.ControlText(IDC_GRP_ASIO), WString(KQ_W("ASIO Setting")));
    EXPECT_EQ(log.Find("Text:" + Id(IDC_GRP_ASIO)), -1);
    EXPECT_EQ(log.Find("Text:" + Id(IDC_STATIC_STEINBERG)), -1);
}

// The install key's default value names the package folder. The README here is that folder plus
// "\\Readme\\Readme_EN.htm", the button is enabled because the file exists, and opening it goes
// through the shell.
TEST_F(SettingsDialog, TheReadmeButtonIsEnabledWhenTheReadmeExists) {
    test::TempFolder temp;
    reg::PutStringA(plat::RegClassesRoot(), kKey, "", temp.Path() + "/Pkg");
    temp.CreateFile("Pkg\\Readme\\Readme_EN.htm");
    Connect(0);
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_TRUE(view.Control(IDC_BTN_README).enabled);
    dialog.OnShowReadme();
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], Widen(temp.Path() + "/Pkg\\Readme\\Readme_EN.htm"));
    EXPECT_FALSE(dialog.Ended()) << "the dialog stays open";
}

// ---- changes -------------------------------------------------------------------

TEST_F(SettingsDialog, ALevelChangeRefreshesAndEnablesApply) {
    // Scrolling reads the slider into the record, enables Apply and redraws: level 8 gives 160 x
    // 10 = 1600 and 8 + 2 = 10 stability letters. Nothing is written to the unit.
    OpenWithOneUnit();
    view.UserMovesSlider(8);
    dialog.OnLevelScroll();
    EXPECT_EQ(dialog.Settings().bufferLevel, 8);
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_EQ(view.ControlText(IDC_ASIO_BUF_SIZE), WString(KQ_W("ASIO Buffer Size: 1600 samples")));
    EXPECT_EQ(view.ControlText(IDC_METER_STABILITY).size(), 10u);
    EXPECT_EQ(Writes(), 0);
}

// The check box sets smallerAsioBuffer, giving 112 x 3 = 336 with meters of 5 + 1 = 6 and 8 + 2 -
// 5 = 5 letters.
TEST_F(SettingsDialog, ASmallerBufferChangeRefreshesAndEnablesApply) {
    OpenWithOneUnit();
    view.UserClicks(IDC_CHK_ASIO_SMALLER);
    dialog.OnSmallerBufferClicked();
    EXPECT_EQ(dialog.Settings().smallerAsioBuffer, 1);
    EXPECT_EQ(dialog.SmallerBuffer(), 1);
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_EQ(view.ControlText(IDC_ASIO_BUF_SIZE), WString(KQ_W("ASIO Buffer Size:  336 samples")));
    EXPECT_EQ(view.ControlText(IDC_METER_STABILITY).size(), 6u);
    EXPECT_EQ(view.ControlText(IDC_METER_REAL_TIME).size(), 5u);
}

// The light load box only enables Apply; the record takes its state when the settings are applied.
TEST_F(SettingsDialog, ALightLoadChangeOnlyEnablesApply) {
    OpenWithOneUnit();
    view.UserClicks(IDC_CHK_LIGHT_LOAD);
    dialog.OnLightLoadClicked();
    EXPECT_TRUE(ApplyEnabled());
    EXPECT_EQ(dialog.Settings().lightLoadMidiIn, 0) << "the record learns it when the settings are applied";
    dialog.OnApply();
    EXPECT_EQ(dialog.Settings().lightLoadMidiIn, 1);
    ASSERT_EQ(Unit(0).writesReceived.size(), 1u);
    EXPECT_EQ(Unit(0).writesReceived[0].lightLoadMidiIn, 1);
}

// Each timer tick refreshes from the unit: two units at 48000 Hz give 480 x 1.5 = 720.
TEST_F(SettingsDialog, TheTimerRefreshesTheDisplay) {
    OpenWithOneUnit();
    Unit(0).joinUnitCount = 2;
    Unit(0).joinSampleRate = 48000;
    dialog.OnTimer(kRefreshTimerId);
    EXPECT_EQ(view.ControlText(IDC_ASIO_BUF_SIZE), WString(KQ_W("ASIO Buffer Size:  720 samples")));
    // A unit removed while the dialog is open: the line simply stops changing.
    Unit(0).present = false;
    dialog.OnTimer(kRefreshTimerId);
    EXPECT_EQ(view.ControlText(IDC_ASIO_BUF_SIZE), WString(KQ_W("ASIO Buffer Size:  720 samples")));
    EXPECT_EQ(view.noDeviceRuns, 0);
    EXPECT_FALSE(dialog.Ended());
}

// ---- Apply -----------------------------------------------------------------------

TEST_F(SettingsDialog, ApplyDisablesItselfMovesTheFocusAndWrites) {
    // Apply disables its button and moves the focus to OK before writing. A power-cycle reply (2)
    // shows the IDS_CONF_MIDI text with a one-space caption, and the dialog stays open with its
    // timer running.
    OpenWithOneUnit();
    Unit(0).writeReply = 2;
    view.UserMovesSlider(3);
    dialog.OnLevelScroll();
    dialog.OnApply();
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_EQ(view.focus, kIdOk);
    EXPECT_LT(log.Find("Enable:" + Id(IDC_BTN_APPLY) + ":0"), log.Find("Device:0:SET_SETTINGS"));
    EXPECT_LT(log.Find("Focus:1"), log.Find("Device:0:SET_SETTINGS"));
    ASSERT_EQ(Unit(0).writesReceived.size(), 1u);
    EXPECT_EQ(Unit(0).writesReceived[0].bufferLevel, 3);
    ASSERT_EQ(view.warnings.size(), 1u);
    WString powerCycle;
    strings.Load(IDS_CONF_MIDI, powerCycle);
    EXPECT_EQ(view.warnings[0].text, powerCycle);
    EXPECT_EQ(view.warnings[0].caption, WString(KQ_W(" ")));
    EXPECT_FALSE(dialog.Ended());
    EXPECT_EQ(dialog.TimerId(), kRefreshTimerId) << "the dialog stays open and keeps refreshing";
}

struct OutcomeCase {
    const char* name;
    std::vector<std::vector<int32_t>> replies;  // per unit
    // The string id of the expected warning, or 0 for none.
    int warningId;                              // 0: none
    bool retried;
};

class ApplyMessages : public SettingsDialog, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ApplyMessages, TellTheUserWhatTheUnitsSaid) {
    const OutcomeCase& c = GetParam();
    for (std::size_t p = 0; p < c.replies.size(); ++p) {
        Connect(static_cast<int>(p));
    }
    ASSERT_TRUE(dialog.OnInitDialog());
    // Replies are set only after opening, so the read at open is not affected.
    for (std::size_t p = 0; p < c.replies.size(); ++p) {
        Unit(static_cast<int>(p)).writeReplies.assign(c.replies[p].begin(), c.replies[p].end());
    }
    dialog.OnApply();
    if (c.warningId == 0) {
        EXPECT_TRUE(view.warnings.empty());
    } else {
        WString text;
        strings.Load(static_cast<uint32_t>(c.warningId), text);
        ASSERT_EQ(view.warnings.size(), 1u);
        EXPECT_EQ(view.warnings[0].text, text);
    }
    EXPECT_EQ(waits.size(), c.retried ? 1u : 0u);
    EXPECT_FALSE(dialog.Ended());
    EXPECT_FALSE(ApplyEnabled());
}

// In use after the retry shows IDS_CONF_WAVE. A power-cycle reply on the retry shows nothing,
// because it counts as accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyMessages,
    ::testing::Values(OutcomeCase{"Accepted", {{0}}, 0, false},
                      OutcomeCase{"PowerCycleNoRetry", {{1}, {2}}, IDS_CONF_MIDI, false},
                      OutcomeCase{"InUseAfterRetry", {{1, 1}}, IDS_CONF_WAVE, true},
                      OutcomeCase{"AcceptedOnRetry", {{1, 0}}, 0, true},
                      OutcomeCase{"PowerCycleOnRetryIsAccepted", {{1, 2}}, 0, true}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// With the unit gone before Apply there is no write: the no-device dialog runs, then the dialog
// closes with cancel and the timer stops.
TEST_F(SettingsDialog, ApplyWithoutAUnitShowsTheNoDeviceDialogThenCloses) {
    OpenWithOneUnit();
    Unit(0).present = false;
    dialog.OnApply();
    EXPECT_EQ(view.noDeviceRuns, 1);
    EXPECT_EQ(view.endResult, kIdCancel);
    EXPECT_EQ(Writes(), 0);
    EXPECT_TRUE(view.runningTimers.empty());
    EXPECT_EQ(dialog.TimerId(), 0u);
    EXPECT_LT(log.Find("NoDeviceDialog"), log.Find("End:2"));
}

// A write that fails on every unit is handled like no unit, and no warning is shown.
TEST_F(SettingsDialog, ApplyThatReachesNoUnitShowsTheNoDeviceDialogThenCloses) {
    OpenWithOneUnit();
    Unit(0).failingCodes = {kqwdm::IOCTL_KQWDM_SET_SETTINGS};
    dialog.OnApply();
    EXPECT_EQ(view.noDeviceRuns, 1);
    EXPECT_EQ(view.endCount, 1);
    EXPECT_EQ(view.endResult, kIdCancel);
    EXPECT_TRUE(view.warnings.empty());
}

// ---- OK and Cancel -------------------------------------------------------------------

TEST_F(SettingsDialog, OkWithoutAChangeWritesTheReadRecordBack) {
    // OK writes back the record as corrected on opening. The level 2 limits bring primaryAdjust 99
    // to 5 and secondaryAdjust -6 to -5, replyStatus goes out as 0, and the comparison covers
    // every byte of the record.
    test::FakeUnit& unit = Connect(0);
    unit.settings.bufferLevel = 2;
    unit.settings.smallerAsioBuffer = 1;
    unit.settings.lightLoadMidiIn = 1;
    unit.settings.primaryAdjust = 99;      // beyond the limit of level 2 (5)
    unit.settings.secondaryAdjust = -6;
    const kqwdm::SettingsRecord read = unit.settings;
    ASSERT_TRUE(dialog.OnInitDialog());
    dialog.OnOK();

    ASSERT_EQ(unit.writesReceived.size(), 1u);
    kqwdm::SettingsRecord expected = read;
    expected.primaryAdjust = 5;
    expected.secondaryAdjust = -5;
    expected.replyStatus = 0;
    const kqwdm::SettingsRecord& written = unit.writesReceived[0];
    const auto* a = reinterpret_cast<const unsigned char*>(&written);
    const auto* b = reinterpret_cast<const unsigned char*>(&expected);
    for (std::size_t i = 0; i < sizeof written; ++i) {
        ASSERT_EQ(a[i], b[i]) << "byte " << i;
    }
    EXPECT_EQ(view.endResult, kIdOk);
    EXPECT_EQ(view.endCount, 1);
}

// OK reads the controls directly, without any scroll or click handler, stops the timer before
// writing, and leaves the Apply button alone.
TEST_F(SettingsDialog, OkStopsTheTimerWritesTheControlsAndEnds) {
    OpenWithOneUnit();
    view.UserMovesSlider(7);
    view.UserClicks(IDC_CHK_ASIO_SMALLER);
    view.UserClicks(IDC_CHK_LIGHT_LOAD);
    dialog.OnOK();
    EXPECT_LT(log.Find("StopTimer:1"), log.Find("Device:0:SET_SETTINGS"));
    EXPECT_TRUE(view.runningTimers.empty());
    ASSERT_EQ(Unit(0).writesReceived.size(), 1u);
    const kqwdm::SettingsRecord& written = Unit(0).writesReceived[0];
    EXPECT_EQ(written.bufferLevel, 7);
    EXPECT_EQ(written.smallerAsioBuffer, 1);
    EXPECT_EQ(written.lightLoadMidiIn, 1);
    EXPECT_EQ(view.endResult, kIdOk);
    EXPECT_EQ(log.Find("Enable:" + Id(IDC_BTN_APPLY), 0, true), -1) << "OK does not touch Apply";
}

// An in-use reply on OK still shows its warning before the dialog ends with OK.
TEST_F(SettingsDialog, OkInUseShowsTheMessageThenEnds) {
    OpenWithOneUnit();
    Unit(0).writeReply = 1;
    dialog.OnOK();
    ASSERT_EQ(view.warnings.size(), 1u);
    EXPECT_LT(log.Find("Warning"), log.Find("End:1"));
    EXPECT_EQ(view.endResult, kIdOk);
}

// With no unit, OK ends the dialog only once, with cancel, through the no-device path.
TEST_F(SettingsDialog, OkThatReachesNoUnitClosesOnce) {
    OpenWithOneUnit();
    Unit(0).present = false;
    dialog.OnOK();
    EXPECT_EQ(view.noDeviceRuns, 1);
    EXPECT_EQ(view.endCount, 1) << "the dialog is ended once, by the close after the no-device dialog";
    EXPECT_EQ(view.endResult, kIdCancel);
}

// Cancel writes nothing, even after a level change, and stops the timer.
TEST_F(SettingsDialog, CancelWritesNothing) {
    OpenWithOneUnit();
    view.UserMovesSlider(1);
    dialog.OnLevelScroll();
    dialog.OnCancel();
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(view.endResult, kIdCancel);
    EXPECT_TRUE(view.runningTimers.empty());
    EXPECT_EQ(dialog.TimerId(), 0u);
}

// The timer id comes from the view, so stopping must use that id. Afterwards TimerId is 0, and a
// tick already queued with the old id makes no device request.
TEST_F(SettingsDialog, CloseDialogStopsTheTimerTheViewGaveIt) {
    view.timerIdToReturn = 0x4711;
    OpenWithOneUnit();
    EXPECT_EQ(dialog.TimerId(), 0x4711u);
    dialog.CloseDialog(kIdCancel);
    EXPECT_EQ(log.Find("StopTimer:" + std::to_string(0x4711)), 0);
    EXPECT_EQ(dialog.TimerId(), 0u);
    dialog.OnTimer(0x4711);  // a tick already queued refreshes nothing
    EXPECT_EQ(log.Find("Device:", 0, true), -1);
}

// A power-cycle message whose string fails to load is skipped, while the in-use message still
// loads and is shown.
TEST_F(SettingsDialog, AMessageThatDoesNotLoadIsNotShown) {
    OpenWithOneUnit();
    strings.Remove(IDS_CONF_MIDI);
    dialog.ShowApplyOutcome(ApplyOutcome::PowerCycleNeeded);
    EXPECT_TRUE(view.warnings.empty());
    dialog.ShowApplyOutcome(ApplyOutcome::InUse);
    EXPECT_EQ(view.warnings.size(), 1u);
}

}  // namespace
}  // namespace kq::settings
