// The launcher's rules: it takes only the bare name Kqsetup.exe, looks for it
// in the 64-bit system folder and the Windows folder only, and passes the
// other arguments on unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/launcher/CommandLine.h"
#include "package/launcher/LaunchPlan.h"
#include "package/launcher/LauncherTexts.h"

namespace kq::launcher {
namespace {

using Arguments = std::vector<std::wstring>;

// A launcher command line with its expected outcome: whether it is accepted, the first argument
// after the launcher's own name, and the arguments passed on.
struct RequestCase {
    const wchar_t* line;
    bool accepted;
    const wchar_t* first;  // nullptr: no first argument
    Arguments passedOn;
};

// Shows the case's line in gtest's output.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::wstring(c.line)); }

class FirstArgument : public ::testing::TestWithParam<RequestCase> {};

// The first argument and the passed-on arguments are checked for refused lines too, so a refusal
// still reports what was given.
TEST_P(FirstArgument, OnlyTheBareSettingsProgramNameIsTaken) {
    const RequestCase& c = GetParam();
    const Request request = ReadRequest(c.line);
    EXPECT_EQ(request.accepted, c.accepted) << c.line;
    EXPECT_EQ(request.hasFirst, c.first != nullptr) << c.line;
    EXPECT_EQ(request.first, std::wstring(c.first != nullptr ? c.first : L"")) << c.line;
    EXPECT_EQ(request.passedOn, c.passedOn) << c.line;
}

// The name is matched without regard to ASCII case, but must be exactly that name. A path, a drive
// prefix, a trailing dot or blank, a stream suffix or another extension is refused. An empty first
// argument is refused, and a Kqsetup.exe after it is only passed on. With no argument, hasFirst is
// false.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstArgument,
    ::testing::Values(
        RequestCase{LR"("C:\Windows\system32\Kqlaunch.dat" Kqsetup.exe DrvConfig 0)", true, L"Kqsetup.exe",
                    {L"DrvConfig", L"0"}},
        RequestCase{L"Kqlaunch.dat KQSETUP.EXE DrvConfig 0", true, L"KQSETUP.EXE", {L"DrvConfig", L"0"}},
        RequestCase{L"Kqlaunch.dat kqSetup.Exe", true, L"kqSetup.Exe", {}},
        RequestCase{LR"(Kqlaunch.dat "Kqsetup.exe" "two words" a\"b "")", true, L"Kqsetup.exe",
                    {L"two words", LR"(a"b)", L""}},
        // Anything else is refused: a path, another program, another name.
        RequestCase{LR"(Kqlaunch.dat C:\x\Kqsetup.exe DrvConfig 0)", false, LR"(C:\x\Kqsetup.exe)",
                    {L"DrvConfig", L"0"}},
        RequestCase{LR"(Kqlaunch.dat ..\Kqsetup.exe)", false, LR"(..\Kqsetup.exe)", {}},
        RequestCase{LR"(Kqlaunch.dat .\Kqsetup.exe)", false, LR"(.\Kqsetup.exe)", {}},
        RequestCase{L"Kqlaunch.dat C:Kqsetup.exe", false, L"C:Kqsetup.exe", {}},
        RequestCase{L"Kqlaunch.dat calc.exe", false, L"calc.exe", {}},
        RequestCase{L"Kqlaunch.dat Kqsetup.exe.bat", false, L"Kqsetup.exe.bat", {}},
        RequestCase{L"Kqlaunch.dat Kqsetup", false, L"Kqsetup", {}},
        RequestCase{L"Kqlaunch.dat Kqsetup.exe.", false, L"Kqsetup.exe.", {}},
        RequestCase{L"Kqlaunch.dat \"Kqsetup.exe \"", false, L"Kqsetup.exe ", {}},
        RequestCase{L"Kqlaunch.dat Kqsetup.exe:x", false, L"Kqsetup.exe:x", {}},
        // The Kelvin sign is a K only to a Unicode-wide lower-casing.
        RequestCase{L"Kqlaunch.dat \u212Aqsetup.exe", false, L"\u212Aqsetup.exe", {}},
        RequestCase{L"Kqlaunch.dat \"\" Kqsetup.exe", false, L"", {L"Kqsetup.exe"}},
        RequestCase{L"Kqlaunch.dat", false, nullptr, {}},
        RequestCase{L"", false, nullptr, {}}));

// SystemFolders here holds the system folder, the Windows folder and a flag that the case names
// tie to a 32-bit process under WOW64.
struct FolderCase {
    const char* name;
    SystemFolders folders;
    std::vector<Candidate> expected;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class Folders : public ::testing::TestWithParam<FolderCase> {};

// Each Candidate's path and ownPath are checked in order; as the later tests show, the command
// line and the messages use ownPath.
TEST_P(Folders, OnlyThe64BitSystemFolderAndTheWindowsFolder) {
    const std::vector<Candidate> candidates = SettingsProgramCandidates(GetParam().folders);
    ASSERT_EQ(candidates.size(), GetParam().expected.size()) << GetParam().name;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_EQ(candidates[i].path, GetParam().expected[i].path) << GetParam().name << " " << i;
        EXPECT_EQ(candidates[i].ownPath, GetParam().expected[i].ownPath) << GetParam().name << " " << i;
    }
}

// Under WOW64 both paths are built on the Windows folder, even with no system folder given. D:\Win
// gives D:\Win\Sysnative\Kqsetup.exe to start and D:\Win\System32\Kqsetup.exe as its own path;
// with no Windows folder there is nothing. A trailing backslash is not doubled. Relative or
// drive-relative folders such as C: and C:Windows are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Folders,
    ::testing::Values(
        FolderCase{"64-bit process",
                   {LR"(C:\Windows\System32)", LR"(C:\Windows)", false},
                   {{LR"(C:\Windows\System32\Kqsetup.exe)", LR"(C:\Windows\System32\Kqsetup.exe)"},
                    {LR"(C:\Windows\Kqsetup.exe)", LR"(C:\Windows\Kqsetup.exe)"}}},
        // The system folder of a 32-bit process leads to SysWOW64: the
        // 64-bit folder is reached through its alias.
        FolderCase{"32-bit process under WOW64",
                   {LR"(D:\Win\system32)", LR"(D:\Win)", true},
                   {{LR"(D:\Win\Sysnative\Kqsetup.exe)", LR"(D:\Win\System32\Kqsetup.exe)"},
                    {LR"(D:\Win\Kqsetup.exe)", LR"(D:\Win\Kqsetup.exe)"}}},
        FolderCase{"folders ending in a backslash",
                   {LR"(C:\)", LR"(C:\)", false},
                   {{LR"(C:\Kqsetup.exe)", LR"(C:\Kqsetup.exe)"}, {LR"(C:\Kqsetup.exe)", LR"(C:\Kqsetup.exe)"}}},
        FolderCase{"network Windows folder under WOW64",
                   {L"", LR"(\\server\win)", true},
                   {{LR"(\\server\win\Sysnative\Kqsetup.exe)", LR"(\\server\win\System32\Kqsetup.exe)"},
                    {LR"(\\server\win\Kqsetup.exe)", LR"(\\server\win\Kqsetup.exe)"}}},
        // A folder the system did not give, or a relative one (the current
        // folder), is never used.
        FolderCase{"no system folder", {L"", LR"(C:\Windows)", false},
                   {{LR"(C:\Windows\Kqsetup.exe)", LR"(C:\Windows\Kqsetup.exe)"}}},
        FolderCase{"relative folders", {L"System32", LR"(Windows)", false}, {}},
        FolderCase{"no Windows folder under WOW64", {LR"(C:\Windows\system32)", L"", true}, {}},
        FolderCase{"drive without a backslash", {L"C:", L"C:Windows", false}, {}}));

// The settings program gets its own path and exactly the arguments the
// launcher was given after the first, however they were quoted.
TEST(SettingsCommandLine, NamesTheProgramAndPassesTheArgumentsOn) {
    // Started through Sysnative, but named by its System32 path.
    const Candidate program = {LR"(C:\Win\Sysnative\Kqsetup.exe)", LR"(C:\Win\System32\Kqsetup.exe)"};
    // The own path is quoted even without a blank in it, while plain arguments are left bare.
    EXPECT_EQ(SettingsCommandLine(program, {L"DrvConfig", L"0"}), LR"("C:\Win\System32\Kqsetup.exe" DrvConfig 0)");
    EXPECT_EQ(SettingsCommandLine(program, {}), LR"("C:\Win\System32\Kqsetup.exe")");

    const Request request = ReadRequest(LR"(Kqlaunch.dat Kqsetup.exe "two words" a\"b "" "x\" & calc.exe" \\s\)");
    ASSERT_TRUE(request.accepted);
    Arguments expected = {program.ownPath};
    expected.insert(expected.end(), request.passedOn.begin(), request.passedOn.end());
    // Splitting the built line must give the own path, then the same arguments, whatever quoting
    // they needed.
    EXPECT_EQ(SplitCommandLine(SettingsCommandLine(program, request.passedOn)), expected);
    EXPECT_EQ(expected.size(), 6u);
}

TEST(Texts, TheRefusalSaysWhatWasGivenAndWhatToDo) {
    // The refusal quotes the given argument, names the program it takes, and points to the Start
    // menu and to reinstalling.
    const std::wstring text = RefusedText(ReadRequest(LR"(Kqlaunch.dat "C:\x y\calc.exe" DrvConfig 0)"));
    EXPECT_NE(text.find(LR"("C:\x y\calc.exe")"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Kqsetup.exe"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Start menu"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Reinstall"), std::wstring::npos) << text;

    const std::wstring none = RefusedText(ReadRequest(L"Kqlaunch.dat"));
    // With no argument at all, the text says so instead of quoting one.
    EXPECT_NE(none.find(L"without the name of a program"), std::wstring::npos) << none;

    // A long argument is shown in part.
    const std::wstring shown(kShownArgumentLength, L'a');
    // An argument three characters longer than kShownArgumentLength is cut. The text shows its
    // first kShownArgumentLength characters and "..." inside the quotes, and the b after them
    // never appears.
    const std::wstring longText = RefusedText(ReadRequest(L"Kqlaunch.dat " + shown + L"bcd"));
    EXPECT_NE(longText.find(L"\"" + shown + L"...\""), std::wstring::npos);
    EXPECT_EQ(longText.find(shown + L"b"), std::wstring::npos);
}

TEST(Texts, FailuresNameThePathsTheProgramHasForItselfAndTheError) {
    // Under WOW64 the candidates are started through Sysnative. The not-found text lists their own
    // paths one to a line and never mentions Sysnative.
    const std::vector<Candidate> candidates =
        SettingsProgramCandidates({LR"(C:\Windows\system32)", LR"(C:\Windows)", true});
    const std::wstring notFound = NotFoundText(candidates);
    EXPECT_NE(notFound.find(L"\n" + candidates[0].ownPath + L"\n" + candidates[1].ownPath + L"\n"), std::wstring::npos)
        << notFound;
    EXPECT_EQ(notFound.find(L"Sysnative"), std::wstring::npos) << notFound;
    EXPECT_NE(notFound.find(L"Reinstall"), std::wstring::npos) << notFound;

    // The error number appears in the text as given, after the word error.
    const std::wstring failed = StartFailedText(candidates[0], 193);
    EXPECT_NE(failed.find(candidates[0].ownPath), std::wstring::npos) << failed;
    EXPECT_NE(failed.find(L"error 193"), std::wstring::npos) << failed;
    EXPECT_NE(failed.find(L"Reinstall"), std::wstring::npos) << failed;
}

}  // namespace
}  // namespace kq::launcher
