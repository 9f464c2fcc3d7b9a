// The install information in the registry and the README below the install
// folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "settings-program/core/InstallInfo.h"
#include "settings-program/core/ResourceIds.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace kq::settings {
namespace {

namespace reg = plat::fake_registry;

// The registry key whose default value holds the install folder and whose named values hold items
// such as the version. Tests write raw values under it.
const std::string kKey = "CLSID\\{9E3F0B61-47C2-4D85-A1F9-6C2B08D4E7A3}\\KQINFO";

// Encodes each character as two bytes, low byte first, the layout of a wide string value. For
// example, '1' (0x0031) gives 0x31, 0x00. Raw bytes let tests store values with or without the
// terminating zero, and with odd lengths.
std::vector<uint8_t> Utf16Bytes(const WString& text) {
    std::vector<uint8_t> bytes;
    for (WChar c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
    return bytes;
}

class InstallInfo : public ::testing::Test {
protected:
    void SetUp() override { reg::Clear(); }
    void TearDown() override {
        // A key that ReadInstallFolder, ReadInstallValue or ReadmePath opened and did not close
        // fails the test.
        EXPECT_EQ(reg::OpenKeyCount(), 0) << "a registry key was left open";
        reg::Clear();
    }
    // The empty value name stores the folder as the key's default value.
    void PutFolder(const WString& folder) { reg::PutStringW(plat::RegClassesRoot(), kKey, "", folder); }
    void PutFolder(const std::string& folder) { PutFolder(Widen(folder)); }

    test::FakeStringTable strings;
    test::FakeShell shell;
};

// ---- reading values ------------------------------------------------------------

TEST_F(InstallInfo, FolderFromTheDefaultValue) {
    PutFolder(WString(KQ_W("C:\\Pkg")));
    EXPECT_EQ(ReadInstallFolder(), WString(KQ_W("C:\\Pkg")));
    // The README path is the folder plus "\Readme\" plus the file name from the string table, with
    // the two pieces joined as they are.
    EXPECT_EQ(ReadmePath(strings), WString(KQ_W("C:\\Pkg\\Readme\\Readme_EN.htm")));
}

struct SizeCase {
    const char* name;
    std::size_t characters;
    bool terminated;
    bool accepted;
};

class InstallValueSizes : public InstallInfo, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(InstallValueSizes, AreAcceptedBelow360Bytes) {
    const SizeCase& c = GetParam();
    // "C:\" plus characters-3 'f's makes the folder exactly characters long. For example, 178
    // gives 3 + 175.
    const WString folder = KQ_W("C:\\") + WString(c.characters - 3, static_cast<WChar>('f'));
    WString stored = folder;
    // The limit is on the raw byte count, terminator included. With the zero, the size is
    // 2*(characters+1): 178 gives 358 (accepted) and 179 gives 360 (refused). Without the zero it
    // is 2*characters: 179 gives 358 and 180 gives 360.
    if (c.terminated) {
        stored.push_back(0);
    }
    reg::PutValue(plat::RegClassesRoot(), kKey, "", plat::kRegSz, Utf16Bytes(stored));
    // A refused value reads as an empty folder, and an empty folder yields no README path.
    EXPECT_EQ(ReadInstallFolder(), c.accepted ? folder : WString());
    EXPECT_EQ(ReadmePath(strings).empty(), !c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallValueSizes,
                         ::testing::Values(SizeCase{"Chars178WithZero_358Bytes", 178, true, true},
                                           SizeCase{"Chars179WithZero_360Bytes", 179, true, false},
                                           SizeCase{"Chars200WithZero", 200, true, false},
                                           SizeCase{"Chars179WithoutZero_358Bytes", 179, false, true},
                                           SizeCase{"Chars180WithoutZero_360Bytes", 180, false, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(InstallInfo, AValueWithoutItsZeroEndsWithItsBytes) {
    // No terminating zero is stored. The read still succeeds and takes every byte of the value as
    // text.
    reg::PutValue(plat::RegClassesRoot(), kKey, "version", plat::kRegSz, Utf16Bytes(KQ_W("1.2.3")));
    WString version;
    ASSERT_TRUE(ReadInstallValue(kVersionValueName, version));
    EXPECT_EQ(version, WString(KQ_W("1.2.3")));
}

TEST_F(InstallInfo, AValueEndsAtItsFirstZeroAndAnOddByteIsDropped) {
    // The bytes after the first zero character are ignored, so "junk" never reaches the result.
    std::vector<uint8_t> bytes = Utf16Bytes(WString(KQ_W("1.0")) + WChar(0) + KQ_W("junk"));
    reg::PutValue(plat::RegClassesRoot(), kKey, "version", plat::kRegSz, bytes);
    WString version;
    ASSERT_TRUE(ReadInstallValue(kVersionValueName, version));
    EXPECT_EQ(version, WString(KQ_W("1.0")));

    // Five bytes: four for "ab" and a stray 'c'. The trailing odd byte cannot form a character and
    // is dropped.
    bytes = Utf16Bytes(KQ_W("ab"));
    bytes.push_back('c');
    reg::PutValue(plat::RegClassesRoot(), kKey, "version", plat::kRegSz, bytes);
    ASSERT_TRUE(ReadInstallValue(kVersionValueName, version));
    EXPECT_EQ(version, WString(KQ_W("ab")));
}

TEST_F(InstallInfo, MissingKeyValueOrAccessGivesNothing) {
    // A failed read also empties the output, so the prior contents "left over" must not survive.
    WString text = KQ_W("left over");
    EXPECT_FALSE(ReadInstallValue(kVersionValueName, text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(ReadInstallFolder(), WString());

    reg::PutStringA(plat::RegClassesRoot(), kKey, "copyright", "(C)");
    EXPECT_FALSE(ReadInstallValue(kVersionValueName, text));
    EXPECT_EQ(ReadInstallFolder(), WString());

    PutFolder(std::string("C:\\Pkg"));
    // The folder is present but access is denied. The folder read and the README path both come
    // back empty.
    reg::SetDenied(plat::RegClassesRoot(), kKey, true);
    EXPECT_EQ(ReadInstallFolder(), WString());
    EXPECT_EQ(ReadmePath(strings), WString());
}

TEST_F(InstallInfo, AnEmptyFolderOrAMissingNameGivesNoReadme) {
    // An empty folder must give no README path at all, not a relative "\Readme\..." path.
    PutFolder(std::string(""));
    EXPECT_EQ(ReadmePath(strings), WString());
    PutFolder(std::string("C:\\Pkg"));
    // Without the file name string, no path is built and ReadmeExists is false, even though the
    // folder is present.
    strings.Remove(IDS_README_NAME);
    EXPECT_EQ(ReadmePath(strings), WString());
    EXPECT_FALSE(ReadmeExists(strings));
}

// ---- the README on disk ----------------------------------------------------------

class Readme : public InstallInfo {
protected:
    // The install folder is <temp>/Pkg; the README path built below it is one
    // entry of <temp> on POSIX, named with its backslashes.
    std::string Folder() const { return temp.Path() + "/Pkg"; }
    // Builds the name of the single entry created in temp. The separator after "Pkg" varies so
    // that a folder stored with a trailing backslash still matches.
    static std::string EntryName(const std::string& separator) {
        return "Pkg" + separator + "Readme\\Readme_EN.htm";
    }

    test::TempFolder temp;
};

TEST_F(Readme, AnExistingFileIsOpenedWithTheShell) {
    PutFolder(Folder());
    temp.CreateFile(EntryName("\\"));
    EXPECT_TRUE(ReadmeExists(strings));
    OnShowReadme(strings, shell);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], Widen(Folder() + "\\Readme\\Readme_EN.htm"));
}

TEST_F(Readme, AMissingFileIsNotOpened) {
    PutFolder(Folder());
    EXPECT_FALSE(ReadmeExists(strings));
    OnShowReadme(strings, shell);
    EXPECT_TRUE(shell.opened.empty());
}

TEST_F(Readme, AFolderNamedLikeTheReadmeIsNoReadme) {
    PutFolder(Folder());
    // A directory at the README path does not count: ReadmeExists requires a regular file.
    temp.CreateFolder(EntryName("\\"));
    EXPECT_FALSE(ReadmeExists(strings));
    OnShowReadme(strings, shell);
    EXPECT_TRUE(shell.opened.empty());
}

TEST_F(Readme, ATrailingBackslashGivesTwoInARow) {
    // A trailing backslash is not trimmed, so joining gives "\\" twice in a row, and the file is
    // created under exactly that name.
    PutFolder(Folder() + "\\");
    const WString expected = Widen(Folder() + "\\\\Readme\\Readme_EN.htm");
    EXPECT_EQ(ReadmePath(strings), expected);
    temp.CreateFile(EntryName("\\\\"));
    EXPECT_TRUE(ReadmeExists(strings));
    OnShowReadme(strings, shell);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], expected);
}

TEST_F(Readme, AReadmeGoneSinceTheDialogOpenedIsNotOpened) {
    PutFolder(Folder());
    temp.CreateFile(EntryName("\\"));
    ASSERT_TRUE(ReadmeExists(strings));
    // OnShowReadme looks the path up again when it is called. With the registry cleared after the
    // check, it finds no folder and opens nothing.
    reg::Clear();
    OnShowReadme(strings, shell);
    EXPECT_TRUE(shell.opened.empty());
}

}  // namespace
}  // namespace kq::settings
