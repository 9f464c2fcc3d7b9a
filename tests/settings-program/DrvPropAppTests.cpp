// The start-up: one copy at a time, the title match, the device path table.
#include <gtest/gtest.h>

#include <string>

#include "settings-program/core/DrvPropApp.h"
#include "settings-program/core/ResourceIds.h"
#include "support/Fakes.h"

namespace kq::settings {
namespace {

// The title the fake string table provides; a second copy looks for a window whose text starts
// with it.
const WChar kTitle[] = KQ_W("KQ-51 53 Driver Settings");

// Runs CDrvPropApp over fake instance seams that log each call and keep mutexes, windows and
// dialog runs in memory.
class StartUp : public ::testing::Test {
protected:
    test::FakeInstanceSeams seams;
    test::FakeStringTable strings;
    CDrvPropApp app{seams, strings};
};

// InitInstance returns false even after running the dialog. The first copy tries to open the
// mutex, creates it, and only then runs the dialog.
TEST_F(StartUp, TheFirstCopyCreatesTheMutexAndRunsTheDialog) {
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(seams.events.Events(),
              (std::vector<std::string>{"InitCommonControls", "OpenMutex", "CreateMutex", "RunMainDialog"}));
    EXPECT_EQ(seams.existingMutexes.count(WString(kInstanceMutexName)), 1u);
    EXPECT_TRUE(seams.activated.empty());
    ASSERT_EQ(seams.dialogRuns.size(), 1u);
}

// The dialog gets four entries that pair unit indices 0 to 3 with device names 001 to 004.
TEST_F(StartUp, TheTableAlwaysHoldsFourEntries) {
    app.InitInstance();
    ASSERT_EQ(seams.dialogRuns.size(), 1u);
    const DevicePathTable& table = seams.dialogRuns[0];
    ASSERT_EQ(table.size(), 4u);
    const WChar* paths[] = {KQ_W("\\\\.\\Kqwdm001"), KQ_W("\\\\.\\Kqwdm002"), KQ_W("\\\\.\\Kqwdm003"),
                            KQ_W("\\\\.\\Kqwdm004")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table[static_cast<std::size_t>(i)].unitIndex, i);
        EXPECT_EQ(WString(table[static_cast<std::size_t>(i)].devicePath), WString(paths[i]));
    }
}

// A name without a backslash carries no kernel object namespace prefix.
TEST_F(StartUp, TheMutexNameEndsWithTheProgramAndHasNoNamespace) {
    const WString name = kInstanceMutexName;
    const WString program = KQ_W(".Kqsetup.exe");
    ASSERT_GT(name.size(), program.size());
    EXPECT_EQ(name.substr(name.size() - program.size()), program);
    EXPECT_EQ(name.find(static_cast<WChar>('\\')), WString::npos);
}

// Window ids in the fake are 1-based list positions. The search visits 1 to 3 and activates 3,
// whose text is the title plus " (1)", because a prefix match is enough; the exact title at 4 is
// never reached.
TEST_F(StartUp, ASecondCopyFindsTheFirstByTitlePrefixAndExits) {
    seams.existingMutexes.insert(kInstanceMutexName);
    seams.windows = {KQ_W("Untitled - Editor"), KQ_W("KQ-51 53 Driver"), WString(kTitle) + KQ_W(" (1)"),
                     WString(kTitle)};
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(seams.activated, std::vector<WindowId>{3}) << "the first window whose text begins with the title";
    EXPECT_EQ(seams.visited, (std::vector<WindowId>{1, 2, 3})) << "the enumeration stops at the match";
    EXPECT_EQ(seams.events.Find("CreateMutex"), -1);
    EXPECT_TRUE(seams.dialogRuns.empty());
}

// The match is case-sensitive, and a text shorter than the title fails.
TEST_F(StartUp, ASecondCopyWithoutAMatchingWindowExitsSilently) {
    seams.existingMutexes.insert(kInstanceMutexName);
    seams.windows = {KQ_W("kq-51 53 driver settings"), KQ_W("KQ-51 53 Driver Setting")};
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(seams.activated.empty());
    EXPECT_TRUE(seams.dialogRuns.empty());
}

// Without a loaded title string the second copy exits without enumerating windows.
TEST_F(StartUp, ASecondCopyWithoutATitleDoesNotLook) {
    seams.existingMutexes.insert(kInstanceMutexName);
    seams.windows = {WString(kTitle)};
    strings.Remove(IDS_STR_TITLE);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(seams.events.Find("EnumWindows"), -1);
    EXPECT_TRUE(seams.dialogRuns.empty());
}

struct TitleCase {
    const char* name;
    WString windowText;
    WString title;
    bool matches;
};

class TitleMatch : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleMatch, ComparesTheFirstTitleLengthCharacters) {
    const TitleCase& c = GetParam();
    EXPECT_EQ(TitleMatches(c.windowText, c.title), c.matches);
}

// Compares the first title-length characters, case-sensitively; an empty title never matches. Only
// 514 characters of a window text are read, so a 515-character title cannot match even an
// identical text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleMatch,
    ::testing::Values(TitleCase{"Equal", kTitle, kTitle, true},
                      TitleCase{"Longer", WString(kTitle) + KQ_W(" - more"), kTitle, true},
                      TitleCase{"Shorter", KQ_W("KQ-51 53 Driver"), kTitle, false},
                      TitleCase{"OtherCase", KQ_W("KQ-51 53 driver settings"), kTitle, false},
                      TitleCase{"Empty", KQ_W(""), kTitle, false},
                      TitleCase{"EmptyTitle", kTitle, KQ_W(""), false},
                      TitleCase{"LongWindowText", WString(kTitle) + WString(600, 'x'), kTitle, true},
                      // Only 514 characters of a window text are read.
                      TitleCase{"TitleOf514", WString(514, 'a'), WString(514, 'a'), true},
                      TitleCase{"TitleOf515", WString(515, 'a'), WString(515, 'a'), false}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::settings
