// The in-memory registry must answer like the Windows registry does for the
// calls the product makes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Platform.h"
#include "platform/Registry.h"

using namespace kq::plat;
using kq::WChar;

// Clears the fake registry before each test and afterwards expects every opened key to be closed.
// The tests never close keys themselves, so this depends on RegKeyOwner closing its key.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { fake_registry::Clear(); }
    void TearDown() override { EXPECT_EQ(fake_registry::OpenKeyCount(), 0) << "a key was left open"; }
};

TEST_F(Registry, CreateSetQueryRoundTripWithSizes) {
    RegKeyOwner key;
    ASSERT_EQ(RegCreateKeyA(RegLocalMachine(), "SOFTWARE\\ASIO\\KQ-51 53", kKeyAllAccess, key.Receive()), 0);
    const char text[] = "KQ-51 53";
    ASSERT_EQ(RegSetValueA(key.Get(), "Description", kRegSz, text, sizeof text), 0);
    uint32_t type = 0, bytes = 0;
    // A query with a null buffer returns only the type and the needed size, and the value name
    // matches regardless of case.
    EXPECT_EQ(RegQueryValueA(key.Get(), "description", &type, nullptr, &bytes), 0) << "names ignore case";
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(bytes, sizeof text);
    char small[4];
    bytes = sizeof small;
    // A buffer that is too small gives kErrorMoreData and writes back the size needed, sizeof
    // text.
    EXPECT_EQ(RegQueryValueA(key.Get(), "Description", nullptr, small, &bytes), kErrorMoreData);
    EXPECT_EQ(bytes, sizeof text);
    char out[32] = {};
    bytes = sizeof out;
    EXPECT_EQ(RegQueryValueA(key.Get(), "Description", nullptr, out, &bytes), 0);
    EXPECT_STREQ(out, "KQ-51 53");
    WChar wide[32] = {};
    bytes = sizeof wide;
    EXPECT_EQ(RegQueryValueW(key.Get(), KQ_W("Description"), nullptr, wide, &bytes), 0);
    // The nine stored bytes, terminator included, are returned as nine UTF-16 units, which is 18
    // bytes.
    EXPECT_EQ(bytes, 2 * sizeof text) << "wide sizes count UTF-16 bytes";
    EXPECT_EQ(kq::WString(wide), KQ_W("KQ-51 53"));
    EXPECT_EQ(RegQueryValueA(key.Get(), "Missing", nullptr, nullptr, &bytes), kErrorFileNotFound);
}

// A key opened with kKeyRead refuses both setting a value and creating a subkey. SetDenied makes
// the open itself fail with access denied, while a missing key gives kErrorFileNotFound.
TEST_F(Registry, AccessMasksAreEnforced) {
    fake_registry::PutStringA(RegClassesRoot(), "CLSID\\{X}", "", "value");
    RegKeyOwner readOnly;
    ASSERT_EQ(RegOpenKeyA(RegClassesRoot(), "CLSID\\{X}", kKeyRead, readOnly.Receive()), 0);
    EXPECT_EQ(RegSetValueA(readOnly.Get(), "", kRegSz, "a", 2), kErrorAccessDenied);
    RegKeyOwner child;
    EXPECT_EQ(RegCreateKeyA(readOnly.Get(), "Sub", kKeyAllAccess, child.Receive()), kErrorAccessDenied);
    fake_registry::SetDenied(RegClassesRoot(), "CLSID\\{X}", true);
    RegKeyOwner denied;
    EXPECT_EQ(RegOpenKeyA(RegClassesRoot(), "CLSID\\{X}", kKeyRead, denied.Receive()), kErrorAccessDenied);
    EXPECT_EQ(RegOpenKeyA(RegClassesRoot(), "CLSID\\{Y}", kKeyRead, denied.Receive()), kErrorFileNotFound);
}

TEST_F(Registry, KeysWithSubkeysAreNotDeletedAndEnumerationEnds) {
    fake_registry::PutStringA(RegLocalMachine(), "SOFTWARE\\ASIO\\A", "CLSID", "{A}");
    fake_registry::PutStringA(RegLocalMachine(), "SOFTWARE\\ASIO\\B", "CLSID", "{B}");
    RegKeyOwner asio;
    ASSERT_EQ(RegOpenKeyA(RegLocalMachine(), "SOFTWARE\\ASIO", kKeyRead, asio.Receive()), 0);
    char name[16];
    uint32_t chars = sizeof name;
    // chars goes in as the buffer size and comes back as the name's length without its terminator,
    // 1 for "A". Index 2 is past the last of the two subkeys.
    EXPECT_EQ(RegEnumKeyA(asio.Get(), 0, name, &chars), 0);
    EXPECT_STREQ(name, "A");
    EXPECT_EQ(chars, 1u);
    chars = sizeof name;
    EXPECT_EQ(RegEnumKeyA(asio.Get(), 2, name, &chars), kErrorNoMoreItems);
    // A key that still has subkeys is refused with access denied, while the leaf A can be deleted
    // through the opened parent.
    EXPECT_EQ(RegDeleteKeyA(RegLocalMachine(), "SOFTWARE\\ASIO"), kErrorAccessDenied);
    EXPECT_EQ(RegDeleteKeyA(asio.Get(), "A"), 0);
    EXPECT_FALSE(fake_registry::KeyExists(RegLocalMachine(), "SOFTWARE\\ASIO\\A"));
    EXPECT_TRUE(fake_registry::KeyExists(RegLocalMachine(), "SOFTWARE\\ASIO\\B"));
}

TEST_F(Registry, WideValuesWithoutTerminatorAreReturnedAsStored) {
    // the registry does not promise a terminating zero
    std::vector<uint8_t> raw = {'a', 0, 'b', 0};
    // Stores four bytes, "a" and "b" in UTF-16, with no terminator, under the default value "",
    // which the query names with nullptr.
    fake_registry::PutValue(RegClassesRoot(), "K", "", kRegSz, raw);
    RegKeyOwner key;
    ASSERT_EQ(RegOpenKeyW(RegClassesRoot(), KQ_W("K"), kKeyRead, key.Receive()), 0);
    WChar out[8];
    std::memset(out, 0x55, sizeof out);
    uint32_t bytes = sizeof out;
    EXPECT_EQ(RegQueryValueW(key.Get(), nullptr, nullptr, out, &bytes), 0);
    EXPECT_EQ(bytes, 4u);
    // The 0x55 fill shows the query wrote exactly the four stored bytes and added no terminator.
    EXPECT_EQ(out[2], static_cast<WChar>(0x5555)) << "nothing written past the stored bytes";
}
