// The dialog templates 102 (settings) and 136 (no device) as the resource
// compiler built them: frame, font, and every control with its id, class,
// position, size and style, in template (tab) order, against one table.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DialogResources.h"
#include "settings-program/resources/resource.h"

namespace {

using kq::test::DialogControl;
using kq::test::DialogTemplate;
using kq::test::ResEntry;

// Window, static, button and trackbar styles, as the platform defines them.
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr uint32_t DS_MODALFRAME = 0x80;
constexpr uint32_t DS_SETFONT = 0x40;
constexpr uint32_t DS_FIXEDSYS = 0x8;
constexpr uint32_t SS_LEFT = 0x0;
constexpr uint32_t SS_CENTER = 0x1;
constexpr uint32_t SS_RIGHT = 0x2;
constexpr uint32_t BS_PUSHBUTTON = 0x0;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
constexpr uint32_t BS_GROUPBOX = 0x7;
constexpr uint32_t TBS_HORZ = 0x0;
constexpr uint32_t TBS_BOTTOM = 0x0;

// Resource type number that Dialog() matches to pick out dialog entries.
constexpr uint16_t kRtDialog = 5;

// The kinds of control the dialogs use.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
// Every text control carries WS_GROUP; the three text kinds differ only in their alignment bits.
constexpr uint32_t kLeftText = kChild | WS_GROUP | SS_LEFT;
constexpr uint32_t kCentredText = kChild | WS_GROUP | SS_CENTER;
constexpr uint32_t kRightText = kChild | WS_GROUP | SS_RIGHT;
constexpr uint32_t kGroupBox = kChild | BS_GROUPBOX;
constexpr uint32_t kPushButton = kChild | WS_TABSTOP | BS_PUSHBUTTON;
constexpr uint32_t kDefaultButton = kChild | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr uint32_t kCheckBox = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;
// Horizontal, ticks below, no automatic ticks.
constexpr uint32_t kLevelSlider = kChild | WS_TABSTOP | TBS_HORZ | TBS_BOTTOM;

// Both dialogs share this style. It includes the font flags, so the parser reads a font block,
// whose face, size and weight the test then checks.
constexpr uint32_t kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

// The class name is compared ignoring ASCII case, so "msctls_trackbar32" matches whatever case the
// resource holds.
struct ExpectedControl {
    uint32_t id;
    const char* className;
    int16_t x, y, cx, cy;
    uint32_t style;
};

// controls lists the controls in template order, and the test compares them by index, so
// reordering the table breaks the match even when all the values are right.
struct ExpectedDialog {
    uint16_t resourceId;
    uint32_t style;
    uint32_t exStyle;
    int16_t cx, cy;
    std::vector<ExpectedControl> controls;
};

// The controls of each dialog are compared by position in this list. A control added to a dialog
// must be inserted here at its tab-order place, and the control count must match exactly.
const ExpectedDialog kDialogs[] = {
    {IDD_DRVPROP_DIALOG, kDialogStyle, WS_EX_APPWINDOW, 208, 262,
     {
         {IDC_GRP_BUF_SIZE, "Button", 7, 7, 194, 95, kGroupBox},
         {IDC_STATIC_MIN, "Static", 12, 25, 30, 8, kRightText},
         {IDC_SLIDER_LEVEL, "msctls_trackbar32", 44, 20, 118, 21, kLevelSlider},
         {IDC_STATIC_MAX, "Static", 168, 25, 30, 8, kLeftText},
         {IDC_TICK_1, "Static", 50, 41, 8, 8, kCentredText},
         {IDC_TICK_2, "Static", 60, 41, 8, 8, kCentredText},
         {IDC_TICK_3, "Static", 70, 41, 8, 8, kCentredText},
         {IDC_TICK_4, "Static", 80, 41, 8, 8, kCentredText},
         {IDC_TICK_5, "Static", 90, 41, 8, 8, kCentredText},
         {IDC_TICK_6, "Static", 99, 41, 8, 8, kCentredText},
         {IDC_TICK_7, "Static", 110, 41, 8, 8, kCentredText},
         {IDC_TICK_8, "Static", 120, 41, 8, 8, kCentredText},
         {IDC_TICK_9, "Static", 130, 41, 8, 8, kCentredText},
         {IDC_TICK_10, "Static", 138, 41, 9, 8, kCentredText},
         {IDC_TICK_11, "Static", 152, 41, 9, 8, kCentredText},
         {IDC_TICK_MARK, "Static", 100, 48, 8, 8, kCentredText},
         {IDC_GRP_PERFORMANCE, "Button", 21, 56, 165, 38, kGroupBox},
         {IDC_STATIC_REAL_TIME, "Static", 23, 68, 64, 8, kRightText},
         {IDC_STATIC_STABILITY, "Static", 23, 80, 64, 8, kRightText},
         {IDC_METER_REAL_TIME, "Static", 92, 68, 92, 8, kLeftText},
         {IDC_METER_STABILITY, "Static", 92, 80, 92, 8, kLeftText},
         {IDC_GRP_ASIO, "Button", 7, 104, 194, 61, kGroupBox},
         {IDC_ASIO_BUF_SIZE, "Static", 18, 116, 180, 11, kLeftText},
         {IDC_CHK_ASIO_SMALLER, "Button", 18, 130, 180, 10, kCheckBox},
         // Two lines of text, which the dialog font breaks into three.
         {IDC_STATIC_STEINBERG, "Static", 72, 143, 126, 24, kLeftText},
         {IDC_GRP_MIDI_IN, "Button", 7, 168, 194, 27, kGroupBox},
         {IDC_CHK_LIGHT_LOAD, "Button", 18, 180, 180, 10, kCheckBox},
         {IDC_BTN_README, "Button", 59, 200, 90, 14, kPushButton},
         {IDC_STATIC_VERSION, "Static", 11, 218, 186, 8, kCentredText},
         {IDC_STATIC_COPYRIGHT, "Static", 11, 230, 186, 8, kCentredText},
         {1, "Button", 7, 242, 60, 14, kDefaultButton},
         {2, "Button", 74, 242, 60, 14, kPushButton},
         {IDC_BTN_APPLY, "Button", 141, 242, 60, 14, kPushButton},
     }},
    {IDD_NODEVICE_DIALOG, kDialogStyle, 0, 196, 57,
     {
         {1, "Button", 126, 36, 54, 14, kDefaultButton},
         {IDC_STATIC_NODEV, "Static", 12, 6, 174, 24, kLeftText},
         {IDC_BTN_README, "Button", 18, 36, 90, 14, kPushButton},
     }},
};

// Lowercases ASCII only; other bytes pass through unchanged.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Reads the resource file once per suite into static storage; each test asserts readable_ before
// using entries_.
class DialogTemplates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The file is opened in binary mode so the bytes are not altered on reading; a file that
        // cannot be opened yields no bytes.
        std::ifstream file(KQ_SETTINGS_RES_FILE, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The empty check is needed because ReadResFile returns true for an empty file, whose loop
        // never runs, so a missing file would otherwise look readable with no entries.
        readable_ = !bytes.empty() && kq::test::ReadResFile(bytes, &entries_);
    }

    // The one dialog resource with that id; fails the test otherwise.
    static const ResEntry* Dialog(uint16_t id) {
        // Counts every match, so a duplicated id fails just as a missing one does.
        const ResEntry* found = nullptr;
        int count = 0;
        for (const ResEntry& entry : entries_) {
            if (entry.type == kRtDialog && entry.name == id) {
                found = &entry;
                ++count;
            }
        }
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; the caller asserts that the result is not null.
        EXPECT_EQ(count, 1) << "dialog resources with id " << id;
        return count == 1 ? found : nullptr;
    }

    static bool readable_;
    static std::vector<ResEntry> entries_;
};

bool DialogTemplates::readable_ = false;
std::vector<ResEntry> DialogTemplates::entries_;

TEST_F(DialogTemplates, EveryControlAsTheTableHasIt) {
    ASSERT_TRUE(readable_) << "cannot read the compiled resources " << KQ_SETTINGS_RES_FILE;
    for (const ExpectedDialog& expected : kDialogs) {
        // Adds the dialog id to every failure inside this loop.
        SCOPED_TRACE("dialog " + std::to_string(expected.resourceId));
        const ResEntry* resource = Dialog(expected.resourceId);
        ASSERT_NE(resource, nullptr);
        DialogTemplate dialog;
        std::string problem;
        ASSERT_TRUE(kq::test::ParseDialogEx(resource->data, &dialog, &problem)) << problem;
        EXPECT_EQ(dialog.style, expected.style);
        EXPECT_EQ(dialog.exStyle, expected.exStyle);
        EXPECT_EQ(dialog.cx, expected.cx);
        EXPECT_EQ(dialog.cy, expected.cy);
        // Both dialogs are expected to use the same font face, size and weight.
        EXPECT_EQ(dialog.face, "MS Shell Dlg");
        EXPECT_EQ(dialog.pointSize, 8);
        EXPECT_EQ(dialog.weight, 400);
        // ASSERT rather than EXPECT, so the loop below never indexes past the controls that were
        // parsed.
        ASSERT_EQ(dialog.controls.size(), expected.controls.size());
        for (size_t i = 0; i < expected.controls.size(); ++i) {
            const ExpectedControl& want = expected.controls[i];
            const DialogControl& got = dialog.controls[i];
            SCOPED_TRACE("control " + std::to_string(i + 1) + ", expected id " + std::to_string(want.id));
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(Lower(got.className), Lower(want.className));
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.cx, want.cx);
            EXPECT_EQ(got.cy, want.cy);
            EXPECT_EQ(got.style, want.style) << std::hex << "got 0x" << got.style << ", expected 0x" << want.style;
            // No control in either dialog is expected to carry an extended style.
            EXPECT_EQ(got.exStyle, 0u);
        }
    }
}

// A template cut short anywhere is reported, never read past its end.
TEST_F(DialogTemplates, TruncatedTemplatesAreRejected) {
    ASSERT_TRUE(readable_);
    const ResEntry* resource = Dialog(IDD_NODEVICE_DIALOG);
    ASSERT_NE(resource, nullptr);
    // Tries every prefix shorter than the template, from 0 bytes up to one byte short. The test
    // passes only if the parse needs every byte, so bytes left after the last control would make
    // it fail.
    for (size_t length = 0; length < resource->data.size(); ++length) {
        const std::vector<uint8_t> cut(resource->data.begin(),
                                       resource->data.begin() + static_cast<std::ptrdiff_t>(length));
        DialogTemplate dialog;
        std::string problem;
        EXPECT_FALSE(kq::test::ParseDialogEx(cut, &dialog, &problem)) << "cut at " << length;
    }
}

}  // namespace
