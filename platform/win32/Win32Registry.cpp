// The registry through the Reg*A / Reg*W calls.
#include "platform/Registry.h"

#include <windows.h>

namespace kq::plat {

namespace {
// Converts a RegKey back to HKEY; the three root functions below convert the other way.
HKEY H(RegKey key) { return static_cast<HKEY>(key); }
}  // namespace

RegKey RegClassesRoot() { return HKEY_CLASSES_ROOT; }
RegKey RegLocalMachine() { return HKEY_LOCAL_MACHINE; }
RegKey RegCurrentUser() { return HKEY_CURRENT_USER; }

// Each wrapper returns the Win32 status, ERROR_SUCCESS (0) on success.
long RegOpenKeyA(RegKey parent, const char* subKey, uint32_t access, RegKey* result) {
    return ::RegOpenKeyExA(H(parent), subKey, 0, access, reinterpret_cast<PHKEY>(result));
}

long RegOpenKeyW(RegKey parent, const WChar* subKey, uint32_t access, RegKey* result) {
    return ::RegOpenKeyExW(H(parent), subKey, 0, access, reinterpret_cast<PHKEY>(result));
}

long RegCreateKeyA(RegKey parent, const char* subKey, uint32_t access, RegKey* result) {
    DWORD disposition = 0;
    // Opens the key if it exists or else creates it; whether it was new lands in disposition and
    // is dropped. REG_OPTION_NON_VOLATILE keeps a created key across restarts.
    return ::RegCreateKeyExA(H(parent), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                             reinterpret_cast<PHKEY>(result), &disposition);
}

long RegSetValueA(RegKey key, const char* name, uint32_t type, const void* data, uint32_t bytes) {
    return ::RegSetValueExA(H(key), name, 0, type, static_cast<const BYTE*>(data), bytes);
}

long RegQueryValueA(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* bytes) {
    DWORD t = 0;
    // bytes is in-out: the buffer size goes in and the value's size comes out, also when
    // ERROR_MORE_DATA reports a buffer that is too small; a null bytes passes no size.
    DWORD size = bytes != nullptr ? *bytes : 0;
    const LONG result = ::RegQueryValueExA(H(key), name, nullptr, &t, static_cast<BYTE*>(data),
                                           bytes != nullptr ? &size : nullptr);
    if (type != nullptr) {
        *type = t;
    }
    if (bytes != nullptr) {
        *bytes = size;
    }
    return result;
}

// Like RegQueryValueA, but the name is wide and string data comes back as UTF-16, with sizes still
// counted in bytes.
long RegQueryValueW(RegKey key, const WChar* name, uint32_t* type, void* data, uint32_t* bytes) {
    DWORD t = 0;
    DWORD size = bytes != nullptr ? *bytes : 0;
    const LONG result = ::RegQueryValueExW(H(key), name, nullptr, &t, static_cast<BYTE*>(data),
                                           bytes != nullptr ? &size : nullptr);
    if (type != nullptr) {
        *type = t;
    }
    if (bytes != nullptr) {
        *bytes = size;
    }
    return result;
}

long RegEnumKeyA(RegKey key, uint32_t index, char* name, uint32_t* nameChars) {
    // nameChars is in-out, in characters: capacity goes in, and the name's length without its
    // terminator comes out; past the last subkey the result is ERROR_NO_MORE_ITEMS.
    DWORD chars = nameChars != nullptr ? *nameChars : 0;
    const LONG result = ::RegEnumKeyExA(H(key), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (nameChars != nullptr) {
        *nameChars = chars;
    }
    return result;
}

// Fails on a key that still has subkeys.
long RegDeleteKeyA(RegKey parent, const char* subKey) { return ::RegDeleteKeyA(H(parent), subKey); }

long RegCloseKey(RegKey key) { return ::RegCloseKey(H(key)); }

}  // namespace kq::plat
