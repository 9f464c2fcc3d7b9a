// Finding and creating the driver as a host does: the ASIO list in the
// registry view of this process, then COM.
#include <objbase.h>

#include "tools/thiscallhost/HostParts.h"
#include "tools/thiscallhost/HostReport.h"

namespace kq::thiscallhost {

namespace {
// Read with KEY_READ and no view flag, so a 32-bit build on 64-bit Windows sees the redirected
// 32-bit view and each build finds only its own list.
constexpr char kAsioList[] = "SOFTWARE\\ASIO";

// A braced class id is 38 characters and fits the 64-wide buffer; malformed text makes
// CLSIDFromString fail, and CreateDriver reports that as E_INVALIDARG.
bool ParseClassId(const std::string& text, CLSID* classId) {
    wchar_t wide[64] = {};
    ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, 64);
    return SUCCEEDED(::CLSIDFromString(wide, classId));
}
}  // namespace

std::string FindClassId(const std::string& entryName) {
    HKEY entry = nullptr;
    const std::string path = std::string(kAsioList) + "\\" + entryName;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &entry) != ERROR_SUCCESS) {
        return std::string();
    }
    char text[128] = {};
    // One byte is held back so that a 127-character value stored without a terminator can still be
    // terminated.
    DWORD bytes = sizeof text - 1;  // room for a terminator the registry may not store
    DWORD type = 0;
    std::string classId;
    if (::RegQueryValueExA(entry, "CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // `bytes` may or may not count a stored terminator; the index is clamped so the write
        // stays inside the buffer.
        text[bytes < sizeof text ? bytes : sizeof text - 1] = '\0';
        classId = text;
    }
    ::RegCloseKey(entry);
    return classId;
}

AsioObject* CreateDriver(const std::string& classIdText, HRESULT* result) {
    CLSID classId = {};
    if (!ParseClassId(classIdText, &classId)) {
        *result = E_INVALIDARG;
        return nullptr;
    }
    void* object = nullptr;
    *result = ::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &object);
    return SUCCEEDED(*result) ? static_cast<AsioObject*>(object) : nullptr;
}

void CheckUnregistered(const std::string& entryName, const std::string& classIdText) {
    Check(FindClassId(entryName).empty(), "no ASIO list entry in this view", entryName);
    HRESULT created = S_OK;
    AsioObject* driver = CreateDriver(classIdText, &created);
    // Both must hold: no object and exactly REGDB_E_CLASSNOTREG. Any other failure code, or a
    // created object, fails the check.
    Check(driver == nullptr && created == REGDB_E_CLASSNOTREG, "the class is not registered in this view",
          Hex(static_cast<unsigned long>(created)));
    // An object created against expectation is still released.
    if (driver != nullptr) {
        driver->vtable->Release(driver);
    }
}

}  // namespace kq::thiscallhost
