// Self-registration through DllRegisterServer and DllUnregisterServer, on the
// in-memory registry.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "module/ModuleFixture.h"
#include "platform/Registry.h"
#include "platform/posix/PosixRecorder.h"

namespace kq::asio::test {
namespace {

namespace fake = plat::fake_registry;
namespace rec = plat::posix_recorder;

// Class key under the classes root; the braced text matches kClassId in the fixture.
const std::string kClassKey = "CLSID\\{5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}";
const std::string kServerKey = kClassKey + "\\InprocServer32";
const std::string kEntryKey = "SOFTWARE\\ASIO\\KQ-51 53";
const std::string kClassIdText = "{5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}";
// Which DLL name is registered depends on the pointer width of the build.
const std::string kDllName = sizeof(void*) == 4 ? "Kqasio32.dll" : "Kqasio64.dll";
// The all-ones HRESULT that registration and unregistration answer when a step fails.
const HRESULT kFailed = static_cast<HRESULT>(0xFFFFFFFFu);

// A REG_SZ value as single-byte text, up to its terminator; "<none>" when
// absent, "<type N>" for another type.
std::string Text(plat::RegKey root, const std::string& key, const std::string& value) {
    // Reads the value as UTF-16LE pairs and keeps each low byte. It stops at a zero pair, or when
    // fewer than two bytes remain, so an odd trailing byte is dropped. For example, bytes 41 00 70
    // 00 00 00 give "Ap".
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!fake::GetValue(root, key, value, &type, &data)) {
        return "<none>";
    }
    if (type != plat::kRegSz) {
        return "<type " + std::to_string(type) + ">";
    }
    std::string text;
    for (std::size_t i = 0; i + 1 < data.size() && (data[i] != 0 || data[i + 1] != 0); i += 2) {
        text.push_back(static_cast<char>(data[i]));
    }
    return text;
}

// Widens each char into a low byte plus a zero high byte. No terminator is added unless the string
// holds one, and a byte above 0x7F keeps its value as the low byte.
std::vector<uint8_t> Utf16(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

class Registration : public ModuleTest {
protected:
    const plat::RegKey hkcr = plat::RegClassesRoot();
    const plat::RegKey hklm = plat::RegLocalMachine();

    void ExpectClassKeyFor(const std::string& serverPath) {
        // Exactly these three keys, so stale subkeys such as "\\Stale" must be gone after
        // registration.
        EXPECT_EQ(fake::ListKeys(hkcr), (std::vector<std::string>{"CLSID", kClassKey, kServerKey}));
        EXPECT_EQ(Text(hkcr, kClassKey, ""), "KQ-51 53");
        EXPECT_EQ(Text(hkcr, kServerKey, ""), serverPath);
        EXPECT_EQ(Text(hkcr, kServerKey, "ThreadingModel"), "Apartment");
        // Stored with its terminating zero.
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_TRUE(fake::GetValue(hkcr, kServerKey, "ThreadingModel", &type, &data));
        // The length 10 includes the '\0', so the expected 20 bytes end in a zero pair: the
        // terminator is stored.
        EXPECT_EQ(data, Utf16(std::string("Apartment", 10)));
    }
    void ExpectListEntry() {
        EXPECT_EQ(fake::ListKeys(hklm), (std::vector<std::string>{"SOFTWARE", "SOFTWARE\\ASIO", kEntryKey}));
        EXPECT_EQ(Text(hklm, kEntryKey, "CLSID"), kClassIdText);
        EXPECT_EQ(Text(hklm, kEntryKey, "Description"), "KQ-51 53");
    }
};

TEST_F(Registration, WritesTheLayoutOnAFreshMachine) {
    EXPECT_EQ(exports.registerServer(), S_OK);
    ExpectClassKeyFor("C:\\Windows\\system32\\" + kDllName);
    ExpectListEntry();
    EXPECT_TRUE(rec::MessageBoxes().empty());
}

TEST_F(Registration, RegisteringTwiceLeavesTheSameKeys) {
    ASSERT_EQ(exports.registerServer(), S_OK);
    ASSERT_EQ(exports.registerServer(), S_OK);
    ExpectClassKeyFor("C:\\Windows\\system32\\" + kDllName);
    ExpectListEntry();
}

// The folder already ends in a backslash, so the expected path has a single separator:
// "D:\\Kqasio64.dll" on a 64-bit build.
TEST_F(Registration, RootFolderAsSystemFolder) {
    rec::Folders().system = "D:\\";
    ASSERT_EQ(exports.registerServer(), S_OK);
    ExpectClassKeyFor("D:\\" + kDllName);
}

// An old description, a stale subkey and an upper-case server path stored without a terminator.
// The path still counts as ours, so the whole class key is written anew.
TEST_F(Registration, OurOwnClassKeyIsRewrittenWhateverItsLetterCase) {
    fake::PutStringA(hkcr, kClassKey, "", "old");
    fake::PutStringA(hkcr, kClassKey + "\\Stale", "", "x");
    // Upper case, and stored without a terminating zero.
    std::string stored = "C:\\WINDOWS\\SYSTEM32\\" + kDllName;
    for (char& c : stored) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    fake::PutValue(hkcr, kServerKey, "", plat::kRegSz, Utf16(stored));
    ASSERT_EQ(exports.registerServer(), S_OK);
    ExpectClassKeyFor("C:\\Windows\\system32\\" + kDllName);
}

struct ForeignCase {
    const char* name;
    std::string storedPath;
    HRESULT registered;  // what registration answers
};

// Runs the Registration fixture once per ForeignCase.
class ForeignClassKey : public Registration, public ::testing::WithParamInterface<ForeignCase> {};

// A class key that names another server path (or one that cannot be read) is
// never overwritten or deleted; the list entry is still written and removed.
// Unregistration reports the class key it left.
TEST_P(ForeignClassKey, IsLeftAloneByRegistrationAndUnregistration) {
    // The class key names another server path; its key list is taken as the baseline that both
    // calls must leave unchanged.
    fake::PutStringA(hkcr, kClassKey, "", "Other");
    fake::PutStringA(hkcr, kServerKey, "", GetParam().storedPath);
    const auto keysBefore = fake::ListKeys(hkcr);
    EXPECT_EQ(exports.registerServer(), GetParam().registered);
    EXPECT_EQ(fake::ListKeys(hkcr), keysBefore);
    EXPECT_EQ(Text(hkcr, kClassKey, ""), "Other");
    ExpectListEntry();

    // Unregistration fails because the class key was left in place, yet the list entry under HKLM
    // is still removed.
    EXPECT_EQ(exports.unregisterServer(), kFailed);
    EXPECT_EQ(fake::ListKeys(hkcr), keysBefore);
    EXPECT_EQ(Text(hkcr, kServerKey, ""), GetParam().storedPath);
    EXPECT_FALSE(fake::KeyExists(hklm, kEntryKey));
}

INSTANTIATE_TEST_SUITE_P(
    Registration, ForeignClassKey,
    ::testing::Values(ForeignCase{"OtherFolder", "C:\\Other\\Kqasio64.dll", S_OK},
                      ForeignCase{"OtherFile", "C:\\Windows\\system32\\Other.dll", S_OK},
                      ForeignCase{"TooLongToRead", "C:\\" + std::string(400, 'a'), kFailed}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    bool serverKey;        // InprocServer32 exists
    const char* stored;    // its default value; null: none
};

class DamagedClassKey : public Registration, public ::testing::WithParamInterface<DamageCase> {
protected:
    // The description is always written. A ThreadingModel value creates InprocServer32, and a
    // non-null `stored` sets its default value.
    void PutDamagedClassKey(const DamageCase& c) {
        fake::PutStringA(hkcr, kClassKey, "", "KQ-51 53");
        if (c.serverKey) {
            fake::PutStringA(hkcr, kServerKey, "ThreadingModel", "Apartment");
        }
        if (c.stored != nullptr) {
            fake::PutStringA(hkcr, kServerKey, "", c.stored);
        }
    }
};

// Our class key without a server path to load (left by a registration that
// failed half-way) is written anew, and removed by unregistration.
TEST_P(DamagedClassKey, IsRepairedByRegistration) {
    PutDamagedClassKey(GetParam());
    EXPECT_EQ(exports.registerServer(), S_OK);
    ExpectClassKeyFor("C:\\Windows\\system32\\" + kDllName);
    ExpectListEntry();
}

TEST_P(DamagedClassKey, IsRemovedByUnregistration) {
    PutDamagedClassKey(GetParam());
    EXPECT_EQ(exports.unregisterServer(), S_OK);
    EXPECT_FALSE(fake::KeyExists(hkcr, kClassKey));
}

// No InprocServer32 key at all, one without a default value, and one whose default value is empty:
// each counts as our own damaged key.
INSTANTIATE_TEST_SUITE_P(Registration, DamagedClassKey,
                         ::testing::Values(DamageCase{"NoServerKey", false, nullptr},
                                           DamageCase{"NoServerPath", true, nullptr},
                                           DamageCase{"EmptyServerPath", true, ""}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// longNames maps each short path to the long path the recorder reports for it.
struct SpellingCase {
    const char* name;
    std::string systemFolder;
    std::string stored;
    std::vector<std::pair<std::string, std::string>> longNames;  // as the file system resolves them
};

class OtherSpelling : public Registration, public ::testing::WithParamInterface<SpellingCase> {};

// A class key that names our DLL in another spelling is ours: compared as the
// file system compares paths.
TEST_P(OtherSpelling, IsOursForRegistrationAndUnregistration) {
    // Unregistration runs first and removes the key, so the server path is put back before
    // registration is tried on the same spelling.
    const SpellingCase& c = GetParam();
    rec::Folders().system = c.systemFolder;
    rec::Folders().longNames = c.longNames;
    fake::PutStringA(hkcr, kServerKey, "", c.stored);
    EXPECT_EQ(exports.unregisterServer(), S_OK);
    EXPECT_FALSE(fake::KeyExists(hkcr, kClassKey));

    fake::PutStringA(hkcr, kServerKey, "", c.stored);
    EXPECT_EQ(exports.registerServer(), S_OK);
    ExpectClassKeyFor(c.systemFolder + "\\" + kDllName);
}

// ShortNames: an 8.3 path whose long form differs from the system folder only in letter case.
// AccentedFolderInCapitals: a path that differs in the case of the drive letter, the accented
// letter and the rest.
INSTANTIATE_TEST_SUITE_P(
    Registration, OtherSpelling,
    ::testing::Values(
        SpellingCase{"ShortNames", "C:\\Windows\\system32", "C:\\WINDOWS\\SYSTEM~1\\KQASIO~1.DLL",
                     {{"C:\\WINDOWS\\SYSTEM~1\\KQASIO~1.DLL", "C:\\Windows\\System32\\" + kDllName}}},
        SpellingCase{"AccentedFolderInCapitals", "C:\\M\xfcsik\\system32",
                     "c:\\M\xdcSIK\\SYSTEM32\\" + kDllName, {}}),
    [](const ::testing::TestParamInfo<SpellingCase>& info) { return std::string(info.param.name); });

// An existing entry with a wrong CLSID, an extra value and a subkey is replaced whole, while
// another driver's entry is left as it was.
TEST_F(Registration, ListEntryIsReplacedAsAWhole) {
    fake::PutStringA(hklm, kEntryKey, "CLSID", "{00000000-0000-0000-0000-000000000000}");
    fake::PutStringA(hklm, kEntryKey, "Extra", "x");
    fake::PutStringA(hklm, kEntryKey + "\\Sub", "", "y");
    fake::PutStringA(hklm, "SOFTWARE\\ASIO\\Other Driver", "CLSID", "{x}");
    ASSERT_EQ(exports.registerServer(), S_OK);
    EXPECT_EQ(Text(hklm, kEntryKey, "Extra"), "<none>");
    EXPECT_FALSE(fake::KeyExists(hklm, kEntryKey + "\\Sub"));
    EXPECT_EQ(Text(hklm, kEntryKey, "CLSID"), kClassIdText);
    EXPECT_EQ(Text(hklm, kEntryKey, "Description"), "KQ-51 53");
    EXPECT_EQ(Text(hklm, "SOFTWARE\\ASIO\\Other Driver", "CLSID"), "{x}");
}

// The ASIO list key survives with the other driver in it. A second unregistration finds nothing to
// remove and still answers S_OK.
TEST_F(Registration, UnregistrationRemovesOursAndKeepsTheList) {
    fake::PutStringA(hklm, "SOFTWARE\\ASIO\\Other Driver", "CLSID", "{x}");
    ASSERT_EQ(exports.registerServer(), S_OK);
    ASSERT_EQ(exports.unregisterServer(), S_OK);
    EXPECT_EQ(fake::ListKeys(hkcr), (std::vector<std::string>{"CLSID"}));
    EXPECT_EQ(fake::ListKeys(hklm),
              (std::vector<std::string>{"SOFTWARE", "SOFTWARE\\ASIO", "SOFTWARE\\ASIO\\Other Driver"}));
    // Again: nothing left to remove, still S_OK.
    ASSERT_EQ(exports.unregisterServer(), S_OK);
    EXPECT_EQ(fake::ListKeys(hkcr), (std::vector<std::string>{"CLSID"}));
    EXPECT_TRUE(rec::MessageBoxes().empty());
}

// After the only entry is removed, the SOFTWARE\\ASIO key itself is kept.
TEST_F(Registration, EmptiedListStays) {
    ASSERT_EQ(exports.registerServer(), S_OK);
    ASSERT_EQ(exports.unregisterServer(), S_OK);
    EXPECT_EQ(fake::ListKeys(hklm), (std::vector<std::string>{"SOFTWARE", "SOFTWARE\\ASIO"}));
}

// With nothing registered, unregistration succeeds without creating or deleting any key.
TEST_F(Registration, UnregisteringWhenNothingIsRegisteredChangesNothing) {
    const auto classesBefore = fake::ListKeys(hkcr);
    const auto machineBefore = fake::ListKeys(hklm);
    EXPECT_EQ(exports.unregisterServer(), S_OK);
    EXPECT_EQ(fake::ListKeys(hkcr), classesBefore);
    EXPECT_EQ(fake::ListKeys(hklm), machineBefore);
}

// Denying SOFTWARE makes the list entry unwritable. Registration then shows one box with "(0)" and
// answers kFailed, but the class key is still written.
TEST_F(Registration, AListThatCannotBeWrittenIsReportedAsAFailure) {
    fake::SetDenied(hklm, "SOFTWARE", true);
    EXPECT_EQ(exports.registerServer(), kFailed);
    ASSERT_EQ(rec::MessageBoxes().size(), 1u);
    EXPECT_EQ(rec::MessageBoxes()[0].text, "Register Server failed ! (0)");
    EXPECT_EQ(rec::MessageBoxes()[0].caption, "KQ-51 53");
    EXPECT_EQ(rec::MessageBoxes()[0].flags, plat::kMbOk);
    // The other steps still ran: the class key is in place.
    EXPECT_EQ(Text(hkcr, kServerKey, ""), "C:\\Windows\\system32\\" + kDllName);
    fake::SetDenied(hklm, "SOFTWARE", false);
}

// A denied subkey under the entry blocks its removal. Unregistration reports failure, removes the
// class key anyway and leaves the subkey.
TEST_F(Registration, AnEntryThatCannotBeRemovedIsReportedAsAFailure) {
    ASSERT_EQ(exports.registerServer(), S_OK);
    fake::PutStringA(hklm, kEntryKey + "\\Locked", "", "x");
    fake::SetDenied(hklm, kEntryKey + "\\Locked", true);
    EXPECT_EQ(exports.unregisterServer(), kFailed);
    ASSERT_EQ(rec::MessageBoxes().size(), 1u);
    EXPECT_EQ(rec::MessageBoxes()[0].text, "Unregister Server failed ! (0)");
    EXPECT_FALSE(fake::KeyExists(hkcr, kClassKey));  // the other step still ran
    EXPECT_TRUE(fake::KeyExists(hklm, kEntryKey + "\\Locked"));
}

// With an empty system folder no server path can be built. Nothing is written, not even
// SOFTWARE\\ASIO.
TEST_F(Registration, UnknownSystemFolderWritesNothing) {
    rec::Folders().system = "";
    EXPECT_EQ(exports.registerServer(), kFailed);
    EXPECT_EQ(fake::ListKeys(hkcr), (std::vector<std::string>{"CLSID"}));
    EXPECT_EQ(fake::ListKeys(hklm), (std::vector<std::string>{"SOFTWARE"}));
}

}  // namespace
}  // namespace kq::asio::test
