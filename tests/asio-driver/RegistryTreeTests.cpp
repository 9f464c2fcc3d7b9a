// The registry routines of the self-registration, on the in-memory registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asio-driver/com/Registration.h"
#include "asio-driver/com/RegistryTree.h"
#include "platform/Registry.h"

namespace kq::asio::com {
namespace {

namespace fake = plat::fake_registry;

// Each char becomes one 16-bit unit, low byte first with a zero high byte, so "ab" gives the four
// bytes a,0,b,0; no terminator is added unless the string itself holds a zero character.
std::vector<uint8_t> Utf16(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Every test starts and ends on an empty in-memory registry. The teardown also fails the test if
// any handle opened during it is still open, so each handle a routine opens must be closed on
// every path, failures included.
class RegistryTree : public ::testing::Test {
protected:
    void SetUp() override { fake::Clear(); }
    void TearDown() override {
        EXPECT_EQ(fake::OpenKeyCount(), 0) << "a key was left open";
        fake::Clear();
    }
    const plat::RegKey hkcr = plat::RegClassesRoot();
    const plat::RegKey hklm = plat::RegLocalMachine();
};

TEST_F(RegistryTree, DeleteKeyTreeRemovesEverythingBelow) {
    // Writing a value at a deep path also creates the keys above it, as the key list checked at
    // the end shows.
    for (const char* path : {"A\\B\\C\\D", "A\\B\\E", "A\\F", "Keep\\G"}) {
        fake::PutStringA(hkcr, path, "v", "x");
    }
    plat::RegKeyOwner parent;
    // The empty path opens the root itself, which gives a handle that DeleteKeyTree can take as
    // its parent.
    ASSERT_EQ(plat::RegOpenKeyA(hkcr, "", plat::kKeyAllAccess, parent.Receive()), 0);
    EXPECT_EQ(DeleteKeyTree(parent.Get(), "A"), 0);
    // The handle is closed before the teardown counts open keys.
    parent.Reset();
    // Every key under A, at any depth, is gone with A, while the unrelated Keep subtree stays
    // whole.
    EXPECT_EQ(fake::ListKeys(hkcr), (std::vector<std::string>{"Keep", "Keep\\G"}));
}

TEST_F(RegistryTree, DeleteKeyTreeStopsAtAKeyItCannotDelete) {
    for (const char* path : {"A\\B1", "A\\B2\\C", "A\\B3"}) {
        fake::PutStringA(hkcr, path, "v", "x");
    }
    // With C denied, neither call below can remove the whole tree; the checks after them show how
    // far each got.
    fake::SetDenied(hkcr, "A\\B2\\C", true);
    EXPECT_EQ(DeleteSubkeyTree(hkcr, "A", "B2"), 0);
    EXPECT_EQ(DeleteSubkeyTree(hkcr, "", "A"), 0);
    EXPECT_TRUE(fake::KeyExists(hkcr, "A\\B2\\C"));
    // B1 comes before B2, so it is removed before the walk reaches the denied key.
    EXPECT_FALSE(fake::KeyExists(hkcr, "A\\B1"));  // deleted before the refusal stays deleted
    // DeleteKeyTree gives a status code where 0 means success, as at the first test, so a missing
    // key gives a non-zero code.
    EXPECT_NE(DeleteKeyTree(hkcr, "Missing"), 0);
}

TEST_F(RegistryTree, CreateSubkeyIfMissing) {
    // The routine returns 1 when the subkey exists afterwards and 0 when it cannot be made, here
    // because SOFTWARE does not exist.
    EXPECT_EQ(CreateSubkeyIfMissing(hklm, "SOFTWARE", "ASIO"), 0);  // no parent
    fake::PutStringA(hklm, "SOFTWARE", "v", "x");
    EXPECT_EQ(CreateSubkeyIfMissing(hklm, "SOFTWARE", "ASIO"), 1);
    // A second call on an existing subkey still answers 1, so callers may repeat it.
    EXPECT_EQ(CreateSubkeyIfMissing(hklm, "SOFTWARE", "ASIO"), 1);  // already there
    EXPECT_TRUE(fake::KeyExists(hklm, "SOFTWARE\\ASIO"));
    fake::SetDenied(hklm, "SOFTWARE", true);
    EXPECT_EQ(CreateSubkeyIfMissing(hklm, "SOFTWARE", "Other"), 0);
}

TEST_F(RegistryTree, SetStringValueStoresTheTerminator) {
    fake::PutStringA(hkcr, "K", "v", "x");
    // A null value name writes the key's default value, which the check below reads back under the
    // empty name.
    EXPECT_EQ(SetStringValue(hkcr, "K", nullptr, "Apartment"), 1);
    EXPECT_EQ(SetStringValue(hkcr, "K", "Named", "ab"), 1);
    EXPECT_EQ(SetStringValue(hkcr, "Missing", nullptr, "x"), 0);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(fake::GetValue(hkcr, "K", "", &type, &data));
    EXPECT_EQ(type, plat::kRegSz);
    // "Apartment" is nine UTF-16 units, plus the terminating zero, giving 10 units or 20 bytes.
    EXPECT_EQ(data.size(), 2u * 10u);  // nine characters and the zero
    ASSERT_TRUE(fake::GetValue(hkcr, "K", "Named", &type, &data));
    // std::string("ab", 3) keeps the trailing zero, so six bytes are expected: a,0,b,0,0,0.
    EXPECT_EQ(data, Utf16(std::string("ab", 3)));
}

TEST_F(RegistryTree, ReadStringValueTerminatesWhatTheRegistryHolds) {
    // Stored without its terminating zero.
    fake::PutValue(hkcr, "K", "", plat::kRegSz, Utf16("C:\\x\\Kqasio64.dll"));
    std::string text;
    // The limit of 360 counts characters including the terminator. 359 characters fit with room
    // for the zero, and 360 do not.
    ASSERT_TRUE(ReadStringValue(hkcr, "K", nullptr, 360, &text));
    EXPECT_EQ(text, "C:\\x\\Kqasio64.dll");
    // Just below and at the limit.
    fake::PutValue(hkcr, "K", "", plat::kRegSz, Utf16(std::string(359, 'a')));
    ASSERT_TRUE(ReadStringValue(hkcr, "K", nullptr, 360, &text));
    EXPECT_EQ(text.size(), 359u);
    fake::PutValue(hkcr, "K", "", plat::kRegSz, Utf16(std::string(360, 'a')));
    EXPECT_FALSE(ReadStringValue(hkcr, "K", nullptr, 360, &text));
    // An embedded zero ends the text.
    fake::PutValue(hkcr, "K", "", plat::kRegSz, Utf16(std::string("ab\0cd", 5)));
    ASSERT_TRUE(ReadStringValue(hkcr, "K", nullptr, 360, &text));
    EXPECT_EQ(text, "ab");
    EXPECT_FALSE(ReadStringValue(hkcr, "K", "Missing", 360, &text));
    EXPECT_FALSE(ReadStringValue(hkcr, "Missing", nullptr, 360, &text));
}

TEST_F(RegistryTree, ServerPathHasOneBackslashBeforeTheFileName) {
    // ServerPath adds a backslash only when the directory does not already end in one. An empty
    // directory yields an empty path rather than the bare file name.
    EXPECT_EQ(ServerPath("C:\\Windows\\system32", "Kqasio64.dll"), "C:\\Windows\\system32\\Kqasio64.dll");
    EXPECT_EQ(ServerPath("C:\\Windows\\system32\\", "Kqasio64.dll"), "C:\\Windows\\system32\\Kqasio64.dll");
    EXPECT_EQ(ServerPath("D:\\", "Kqasio32.dll"), "D:\\Kqasio32.dll");
    EXPECT_EQ(ServerPath("", "Kqasio32.dll"), "");
}

TEST_F(RegistryTree, ValueExistsTellsAMissingValueFromAnEmptyOne) {
    fake::PutStringA(hkcr, "Key", "Empty", "");
    EXPECT_TRUE(ValueExists(hkcr, "Key", "Empty"));
    // A null name asks for the key's default value, which was never written although the key
    // exists.
    EXPECT_FALSE(ValueExists(hkcr, "Key", nullptr));
    EXPECT_FALSE(ValueExists(hkcr, "Missing", nullptr));
}

}  // namespace
}  // namespace kq::asio::com
