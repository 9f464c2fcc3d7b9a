// Key names the A-suffixed registry calls cannot spell. A key whose name
// holds a zero character (the native registry interface can make one) is
// enumerated with a name that stops at that zero; a name that stops at once
// is empty, and opening "" opens the parent itself. Deleting a tree that
// holds such a key must stop with an error instead of descending into the
// same key for ever.
#include <gtest/gtest.h>

#include <string>

#include "asio-driver/com/Guid.h"
#include "asio-driver/com/Registration.h"
#include "asio-driver/com/RegistryTree.h"
#include "asio-driver/driver/DriverConstants.h"
#include "platform/Registry.h"

namespace kq::asio::com {
namespace {

namespace reg = plat::fake_registry;

const char kSystemFolder[] = "C:\\Windows\\system32";

struct OddName {
    const char* name;
    std::string keyName;
};

const OddName kOddNames[] = {
    {"ZeroFirst", std::string("\0hidden", 7)},
    {"ZeroInside", std::string("hid\0den", 7)},
    {"OnlyZero", std::string("\0", 1)},
};

void PrintTo(const OddName& odd, std::ostream* out) { *out << odd.name; }

class RegistryNames : public ::testing::TestWithParam<OddName> {
protected:
    void SetUp() override {
        reg::Clear();
        // The keys every Windows registry has.
        reg::SetDenied(plat::RegClassesRoot(), kClassesKey, false);
        reg::SetDenied(plat::RegLocalMachine(), kSoftwareKey, false);
    }
    void TearDown() override { reg::Clear(); }

    const std::string classId = GuidText(kAsioClassId);
    const std::string classKey = std::string(kClassesKey) + "\\" + classId;
    const std::string entryKey = std::string(kAsioListKey) + "\\" + kModelName;
};

TEST_P(RegistryNames, DeletingATreeWithAnUnspellableKeyStopsWithAnError) {
    reg::PutStringA(plat::RegLocalMachine(), entryKey + "\\" + GetParam().keyName, "", "x");

    EXPECT_EQ(DeleteSubkeyTree(plat::RegLocalMachine(), kAsioListKey, kModelName), 0);
    EXPECT_TRUE(reg::KeyExists(plat::RegLocalMachine(), entryKey));
    EXPECT_EQ(reg::OpenKeyCount(), 0);
}

TEST_P(RegistryNames, RegistrationAndUnregistrationReportTheKeyTheyCannotRemove) {
    ASSERT_TRUE(WriteRegistration(kSystemFolder, classId, kDllFileName, kModelName, kModelName));
    reg::PutStringA(plat::RegClassesRoot(), classKey + "\\" + GetParam().keyName, "", "x");
    reg::PutStringA(plat::RegLocalMachine(), entryKey + "\\" + GetParam().keyName, "", "x");

    EXPECT_FALSE(WriteRegistration(kSystemFolder, classId, kDllFileName, kModelName, kModelName));
    EXPECT_FALSE(RemoveRegistration(kSystemFolder, classId, kDllFileName, kModelName));
    EXPECT_TRUE(reg::KeyExists(plat::RegClassesRoot(), classKey));
    EXPECT_TRUE(reg::KeyExists(plat::RegLocalMachine(), entryKey));
    EXPECT_EQ(reg::OpenKeyCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, RegistryNames, ::testing::ValuesIn(kOddNames),
                         [](const ::testing::TestParamInfo<OddName>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::asio::com
