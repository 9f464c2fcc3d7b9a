// Small registry routines of the self-registration: existence tests, creating
// a missing subkey, storing a string, deleting a key with all it holds.
// Every key a routine opens is closed before it returns, on every path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/Registry.h"

namespace kq::asio::com {

// Opened for tree deletion: KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY.
constexpr uint32_t kKeyTreeDeleteAccess = plat::kKeyRead | plat::kKeySetValue | plat::kKeyCreateSubKey;
static_assert(kKeyTreeDeleteAccess == 0x2001F, "tree deletion access");

// parent + "\" + name.
std::string JoinKeyPath(const std::string& parent, const std::string& name);

// A key exists when it can be opened with KEY_READ.
bool KeyExists(plat::RegKey root, const std::string& path);

// Creates root\parent\name unless it exists. 1 on success (also when it
// existed), 0 on failure.
int CreateSubkeyIfMissing(plat::RegKey root, const std::string& parent, const std::string& name);

// Stores text as REG_SZ (terminating zero included) in root\keyPath under
// valueName (null: the default value). 1 on success, 0 on failure.
int SetStringValue(plat::RegKey root, const std::string& keyPath, const char* valueName, const std::string& text);

// Deletes parent\name with everything below it, depth first. Returns a
// registry error code (0 = done); stops at the first key it cannot delete.
long DeleteKeyTree(plat::RegKey parent, const std::string& name);

// DeleteKeyTree below root\parent. 1 when it returned 0, else 0.
int DeleteSubkeyTree(plat::RegKey root, const std::string& parent, const std::string& name);

// Whether root\keyPath holds the value (null: the default value).
bool ValueExists(plat::RegKey root, const std::string& keyPath, const char* valueName);

// Reads a string value of fewer than capacityBytes bytes (terminator
// included) and returns it cut at its first zero. The registry does not
// promise a terminator, so the text is terminated here in every case. False
// when the key or value cannot be read or the value is not below the limit.
bool ReadStringValue(plat::RegKey root, const std::string& keyPath, const char* valueName,
                     uint32_t capacityBytes, std::string* text);

}  // namespace kq::asio::com
