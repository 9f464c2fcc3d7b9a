// The no-device dialog's logic on the fake view.
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "settings-program/core/DrvPropNoDevDlg.h"
#include "settings-program/core/ResourceIds.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace kq::settings {
namespace {

namespace reg = plat::fake_registry;

class NoDeviceDialog : public ::testing::Test {
protected:
    // Each test starts with an empty fake registry, so values placed by an earlier test cannot
    // enable the README button.
    NoDeviceDialog() { reg::Clear(); }
    ~NoDeviceDialog() override {
        // A registry key that the dialog opened and left open fails the test here, before the
        // registry is cleared.
        EXPECT_EQ(reg::OpenKeyCount(), 0);
        reg::Clear();
    }
    // Stores the install folder <temp>/Pkg as the key's default value and creates the README below
    // it. The entry name keeps its backslashes, so on POSIX it is a single file in <temp> whose
    // name matches the path the dialog builds.
    void PlaceReadme() {
        reg::PutStringA(plat::RegClassesRoot(), "CLSID\\{9E3F0B61-47C2-4D85-A1F9-6C2B08D4E7A3}\\KQINFO", "",
                        temp.Path() + "/Pkg");
        temp.CreateFile("Pkg\\Readme\\Readme_EN.htm");
    }

    test::EventLog log;
    test::FakeNoDeviceView view{&log};
    test::FakeStringTable strings;
    test::FakeShell shell;
    test::TempFolder temp;
    // Declared last because the dialog holds the view, string table and shell. Members are built
    // in declaration order, and log is declared before view because view is given &log.
    CDrvPropNoDevDlg dialog{view, strings, shell};
};

TEST_F(NoDeviceDialog, OpensWithoutCloseBoxWithTitleTextsAndADisabledReadme) {
    strings.Set(IDS_MSG_NODEV, KQ_W("Connect it."));
    strings.Set(IDS_README, KQ_W("README anzeigen"));
    strings.Set(IDS_OK, KQ_W("Aceptar"));
    // No README is placed in this test, so the enable step must disable the button.
    EXPECT_TRUE(dialog.OnInitDialog());
    EXPECT_FALSE(view.closeBox);
    EXPECT_EQ(view.iconSets, 1);
    // The title is never set here, so the caption comes from the fake table's own IDS_STR_TITLE
    // entry. The test that removes that entry gets an empty caption.
    EXPECT_EQ(view.caption, WString(KQ_W("KQ-51 53 Driver Settings")));
    EXPECT_EQ(view.ControlText(IDC_STATIC_NODEV), WString(KQ_W("Connect it.")));
    EXPECT_EQ(view.ControlText(IDC_BTN_README), WString(KQ_W("README anzeigen")));
    EXPECT_EQ(view.ControlText(kIdOk), WString(KQ_W("Aceptar")));
    EXPECT_FALSE(view.Control(IDC_BTN_README).enabled);
    // Initialisation leaves the dialog open: it must not end the dialog itself.
    EXPECT_EQ(view.endCount, 0);
    const std::vector<std::string> order = {"RemoveCloseBox", "Icon", "Caption", "Text:1043", "Text:1035",
                                            "Enable:1035:0", "Text:1"};
    // Checks order, not just presence. Each search starts one past the previous match, so an event
    // logged earlier than the one before it is not found after it. That gives -1 or an index no
    // greater than at, and ASSERT_GT fails, naming that event.
    int at = -1;
    for (const std::string& event : order) {
        const int next = log.Find(event, at + 1);
        ASSERT_GT(next, at) << event;
        at = next;
    }
}

// With the README placed, the button is enabled. The click hands the path built from the registry
// folder to the shell exactly once.
TEST_F(NoDeviceDialog, TheReadmeButtonOpensAnExistingReadme) {
    PlaceReadme();
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_TRUE(view.Control(IDC_BTN_README).enabled);
    dialog.OnShowReadme();
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], Widen(temp.Path() + "/Pkg\\Readme\\Readme_EN.htm"));
}

// With all four strings missing, the controls keep the view's preset texts and nothing is written
// to them. The caption, however, is overwritten with an empty string rather than left as the
// template.
TEST_F(NoDeviceDialog, TextsThatDoNotLoadLeaveTheTemplateAndTheCaptionEmpty) {
    for (uint32_t id : {IDS_STR_TITLE, IDS_MSG_NODEV, IDS_README, IDS_OK}) {
        strings.Remove(id);
    }
    view.caption = KQ_W("__MODEL__ Driver Settings");
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(view.caption, WString());
    EXPECT_EQ(view.ControlText(IDC_STATIC_NODEV),
              WString(KQ_W("To make settings, connect the device and then execute once again.")));
    EXPECT_EQ(view.ControlText(IDC_BTN_README), WString(KQ_W("Show \"README\"")));
    EXPECT_EQ(view.ControlText(kIdOk), WString(KQ_W("OK")));
    // No text write reached any control, so the texts checked above are the view's own presets.
    EXPECT_EQ(view.TotalTextWrites(), 0);
}

TEST_F(NoDeviceDialog, MissingControlsAreSkipped) {
    // Every control is removed. OnInitDialog must still succeed and skip each text and enable step
    // rather than fail.
    view.controls.clear();
    EXPECT_TRUE(dialog.OnInitDialog());
    // -1 means the log holds no such event for any control.
    EXPECT_EQ(log.Find("Text:", 0, true), -1);
    EXPECT_EQ(log.Find("Enable:", 0, true), -1);
}

}  // namespace
}  // namespace kq::settings
