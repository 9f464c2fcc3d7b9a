// The registry, shaped like the Win32 calls the product makes.
//
// On Windows these forward to the Reg*A / Reg*W functions. On POSIX they work
// on an in-memory tree with the same error codes and access checks, which tests
// fill and inspect through the functions at the end of this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace kq::plat {

using RegKey = void*;

// The three roots the product uses, with their Win32 values.
RegKey RegClassesRoot();
RegKey RegLocalMachine();
RegKey RegCurrentUser();

constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyAllAccess = 0xF003F;

constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;

// All return a Win32 error code (0 = success).
long RegOpenKeyA(RegKey parent, const char* subKey, uint32_t access, RegKey* result);
long RegOpenKeyW(RegKey parent, const WChar* subKey, uint32_t access, RegKey* result);
// Non-volatile, no class, no security descriptor; opens the key when it exists.
long RegCreateKeyA(RegKey parent, const char* subKey, uint32_t access, RegKey* result);
long RegSetValueA(RegKey key, const char* name, uint32_t type, const void* data, uint32_t bytes);
// RegQueryValueExA/W: data may be null to ask for the size; *bytes is in and out.
// A too-small buffer gives kErrorMoreData with *bytes set to the size needed.
long RegQueryValueA(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* bytes);
long RegQueryValueW(RegKey key, const WChar* name, uint32_t* type, void* data, uint32_t* bytes);
// RegEnumKeyExA: *nameChars is the buffer size in characters on entry and the
// name length without the terminator on return.
long RegEnumKeyA(RegKey key, uint32_t index, char* name, uint32_t* nameChars);
// Deletes a key that has no subkeys.
long RegDeleteKeyA(RegKey parent, const char* subKey);
long RegCloseKey(RegKey key);

// Closes a key on every path.
class RegKeyOwner {
public:
    RegKeyOwner() = default;
    explicit RegKeyOwner(RegKey key) : m_key(key) {}
    ~RegKeyOwner() { Reset(); }
    RegKeyOwner(const RegKeyOwner&) = delete;
    RegKeyOwner& operator=(const RegKeyOwner&) = delete;
    RegKey* Receive() { Reset(); return &m_key; }
    RegKey Get() const { return m_key; }
    void Reset() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
            m_key = nullptr;
        }
    }

private:
    RegKey m_key = nullptr;
};

#if !defined(_WIN32)
// ---- the in-memory registry, for tests (POSIX only) -------------------------
namespace fake_registry {

// Empties the whole tree (the roots stay).
void Clear();
bool KeyExists(RegKey root, const std::string& path);
// Every key below root, as paths relative to it, sorted.
std::vector<std::string> ListKeys(RegKey root);
// Raw value bytes as stored; false when absent. name empty = default value.
bool GetValue(RegKey root, const std::string& path, const std::string& name, uint32_t* type,
              std::vector<uint8_t>* data);
// Stores raw bytes, creating the key path; wide strings are UTF-16LE bytes.
void PutValue(RegKey root, const std::string& path, const std::string& name, uint32_t type,
              const std::vector<uint8_t>& data);
void PutStringA(RegKey root, const std::string& path, const std::string& name, const std::string& text);
void PutStringW(RegKey root, const std::string& path, const std::string& name, const WString& text);
// Makes a key refuse every open with kErrorAccessDenied (or allow it again).
void SetDenied(RegKey root, const std::string& path, bool denied);
// Number of keys currently open; tests check that nothing leaks.
int OpenKeyCount();

}  // namespace fake_registry
#endif

}  // namespace kq::plat
