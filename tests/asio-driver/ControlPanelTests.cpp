// Starting the settings program: trusted folders only, the absolute path
// quoted, the usual arguments, and the message box when it cannot start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "asio-driver/driver/SettingsLauncher.h"
#include "platform/Platform.h"
#include "platform/posix/PosixRecorder.h"
#include "support/TempFolder.h"

namespace kq::asio {
namespace {

namespace rec = plat::posix_recorder;

// Each test gets a clean recorder and fresh module, system and windows folders under a temporary
// root. TearDown resets the recorder again, so recorded starts and message boxes do not carry over
// into the next test.
class ControlPanel : public ::testing::Test {
protected:
    void SetUp() override {
        rec::Reset();
        rec::Folders().module = root.MakeFolder("driver");
        rec::Folders().system = root.MakeFolder("system32");
        rec::Folders().windows = root.MakeFolder("windows");
    }
    void TearDown() override { rec::Reset(); }

    test::TempFolder root;
};

// The launcher build puts Kqlaunch.dat in front of the usual command line, and the file it starts
// is that first word.
TEST_F(ControlPanel, CommandLinesOfBothBuilds) {
    EXPECT_EQ(SettingsCommandLine(false), "Kqsetup.exe DrvConfig 0");
    EXPECT_EQ(SettingsCommandLine(true), "Kqlaunch.dat Kqsetup.exe DrvConfig 0");
    EXPECT_EQ(SettingsStartFile(false), "Kqsetup.exe");
    EXPECT_EQ(SettingsStartFile(true), "Kqlaunch.dat");
}

// Which of the three trusted folders hold the start file, and which folder should be chosen; null
// means no start and a message box instead.
struct SearchCase {
    const char* name;
    bool inModule;
    bool inSystem;
    bool inWindows;
    const char* expectedFolder;  // null: not found
};

class TrustedFolderSearch : public ControlPanel, public ::testing::WithParamInterface<SearchCase> {};

// Each case runs for both builds. Reset and SetUp renew the recorder and folder settings between
// the two runs, so the second run sees no starts or boxes from the first.
TEST_P(TrustedFolderSearch, FirstTrustedFolderWins) {
    const SearchCase& c = GetParam();
    for (bool viaLauncher : {false, true}) {
        rec::Reset();
        SetUp();
        const std::string file = SettingsStartFile(viaLauncher);
        if (c.inModule) test::TempFolder::MakeFile(rec::Folders().module, file);
        if (c.inSystem) test::TempFolder::MakeFile(rec::Folders().system, file);
        if (c.inWindows) test::TempFolder::MakeFile(rec::Folders().windows, file);

        const bool started = StartSettingsProgram(viaLauncher);
        const auto starts = rec::ProgramStarts();
        const auto boxes = rec::MessageBoxes();
        // Not found: nothing is started, and one captionless OK box shows the command line that
        // would have run.
        if (c.expectedFolder == nullptr) {
            EXPECT_FALSE(started);
            EXPECT_TRUE(starts.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, SettingsCommandLine(viaLauncher));
            EXPECT_FALSE(boxes[0].hadCaption);
            EXPECT_EQ(boxes[0].flags, plat::kMbOk);
            continue;
        }
        EXPECT_TRUE(started);
        EXPECT_TRUE(boxes.empty());
        ASSERT_EQ(starts.size(), 1u);
        // The start gets the absolute path of the first folder that holds the file. Its command
        // line is that path in quotes followed by the arguments, and in the launcher build the
        // arguments include Kqsetup.exe.
        const std::string path = root.Path() + "/" + c.expectedFolder + "/" + file;
        EXPECT_EQ(starts[0].applicationPath, path);
        const std::string arguments = viaLauncher ? "Kqsetup.exe DrvConfig 0" : "DrvConfig 0";
        EXPECT_EQ(starts[0].commandLine, "\"" + path + "\" " + arguments);
    }
}

// The name generator makes each case's name part of the test name.
INSTANTIATE_TEST_SUITE_P(ControlPanel, TrustedFolderSearch,
                         ::testing::Values(SearchCase{"ModuleFolderFirst", true, true, true, "driver"},
                                           SearchCase{"ThenSystemFolder", false, true, true, "system32"},
                                           SearchCase{"ThenWindowsFolder", false, false, true, "windows"},
                                           SearchCase{"Nowhere", false, false, false, nullptr}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// The current directory is the host's business: a program placed there is
// never started.
TEST_F(ControlPanel, CurrentDirectoryIsNeverSearched) {
    // The program sits in the current directory, and the three folders are set to "", "." and
    // "host", which are empty or relative. None of them may lead to it.
    const std::string hostFolder = root.MakeFolder("host");
    test::TempFolder::MakeFile(hostFolder, "Kqsetup.exe");
    char previous[4096] = {};
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(hostFolder.c_str()), 0);
    rec::Folders().module = "";
    rec::Folders().system = ".";
    rec::Folders().windows = "host";
    const bool started = StartSettingsProgram(false);
    // The working directory is restored before the expectations, so a failing check cannot leave
    // later tests running in the host folder.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_FALSE(started);
    EXPECT_TRUE(rec::ProgramStarts().empty());
    ASSERT_EQ(rec::MessageBoxes().size(), 1u);
    EXPECT_EQ(rec::MessageBoxes()[0].text, "Kqsetup.exe DrvConfig 0");
}

// The program is found in the system folder, but the recorder makes its start fail. The box then
// shows exactly the command line that was attempted.
TEST_F(ControlPanel, FailedStartShowsTheCommandLineTried) {
    test::TempFolder::MakeFile(rec::Folders().system, "Kqsetup.exe");
    rec::SetProgramStartsSucceed(false);
    EXPECT_FALSE(StartSettingsProgram(false));
    ASSERT_EQ(rec::ProgramStarts().size(), 1u);
    ASSERT_EQ(rec::MessageBoxes().size(), 1u);
    EXPECT_EQ(rec::MessageBoxes()[0].text, rec::ProgramStarts()[0].commandLine);
    EXPECT_FALSE(rec::MessageBoxes()[0].hadCaption);
}

TEST_F(ControlPanel, FolderWithTrailingSeparatorAndFolderThatIsAFile) {
    const std::string folder = root.MakeFolder("withslash");
    test::TempFolder::MakeFile(folder, "Kqsetup.exe");
    // A folder that already ends in "/" is joined without a second separator. An empty result
    // means the file was not found.
    EXPECT_EQ(FindInFolders("Kqsetup.exe", {folder + "/"}), folder + "/Kqsetup.exe");
    // A folder of that name is not the program.
    root.MakeFolder("system32/Kqsetup.exe");
    EXPECT_EQ(FindInFolders("Kqsetup.exe", {rec::Folders().system}), "");
}

// Only a path starting from the root counts; empty, ".", a bare name and a backslash-relative path
// are all refused.
TEST_F(ControlPanel, OnlyAbsoluteFoldersCount) {
    EXPECT_TRUE(IsAbsoluteFolder("/usr/lib"));
    EXPECT_FALSE(IsAbsoluteFolder(""));
    EXPECT_FALSE(IsAbsoluteFolder("."));
    EXPECT_FALSE(IsAbsoluteFolder("lib"));
    EXPECT_FALSE(IsAbsoluteFolder("..\\windows"));
}

}  // namespace
}  // namespace kq::asio
