/*
 * Creates the driver's IASIO object the way a host would. On Windows, the name of an entry under
 * HKLM\SOFTWARE\ASIO leads to a CLSID string, which COM turns into an in-process object.
 * Elsewhere, the shared library is opened and its DllGetClassObject hands back a class factory,
 * which makes the object. Each failure leaves a reason in m_error and returns null. The COM
 * start-up and the loaded library are kept for the loader's lifetime, so Create can be called
 * again, and both are released in the destructor.
 */
#include "tools/kqhost/DriverLoader.h"

#if defined(_WIN32)
#include <objbase.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>

namespace kq::host {

#if defined(_WIN32)

DriverLoader::~DriverLoader() {
    // COM is uninitialised only if this loader's own CoInitialize succeeded.
    if (m_comStarted) {
        ::CoUninitialize();
    }
}

IASIO* DriverLoader::Create(const std::string& entryName, const std::string&) {
    if (!m_comStarted && SUCCEEDED(::CoInitialize(nullptr))) {
        m_comStarted = true;  // once, however many objects are made
    }
    HKEY asio = nullptr;
    // A missing list key fails before any entry is enumerated.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &asio) != ERROR_SUCCESS) {
        m_error = "no ASIO driver list (HKLM\\SOFTWARE\\ASIO)";
        return nullptr;
    }
    IASIO* driver = nullptr;
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD chars = sizeof name;
        // Enumeration runs until RegEnumKeyExA stops succeeding, which is also the "no such entry"
        // case. The name match is case-sensitive.
        if (::RegEnumKeyExA(asio, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            m_error = "no ASIO driver entry named \"" + entryName + "\"";
            break;
        }
        if (entryName != name) {
            continue;
        }
        char text[64] = {};
        DWORD bytes = sizeof text - 1;  // keep room for a terminator the registry may not store
        if (::RegGetValueA(asio, name, "CLSID", RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS) {
            m_error = "the entry has no CLSID value";
            break;
        }
        wchar_t wide[64] = {};
        ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64);
        CLSID clsid;
        if (FAILED(::CLSIDFromString(wide, &clsid))) {
            m_error = std::string("bad CLSID value ") + text;
            break;
        }
        void* object = nullptr;
        // The CLSID is passed both as the class and as the interface id.
        const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object);
        if (FAILED(hr)) {
            char message[64];
            std::snprintf(message, sizeof message, "CoCreateInstance failed: 0x%08lX", static_cast<unsigned long>(hr));
            m_error = message;
            break;
        }
        driver = static_cast<IASIO*>(object);
        break;
    }
    ::RegCloseKey(asio);
    return driver;
}

#else

namespace {
// {5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}, as a host reads it from the list entry.
const GUID kClassId = {0x5B1D7E42, 0x93A0, 0x4C6F, {0xB2, 0xD8, 0x1E, 0x04, 0xA9, 0xC3, 0x7F, 0x65}};
// Interface id asked of DllGetClassObject; the pointer it returns is used as an IClassFactory.
const GUID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
}  // namespace

DriverLoader::~DriverLoader() {
    if (m_library != nullptr) {
        dlclose(m_library);
    }
}

IASIO* DriverLoader::Create(const std::string&, const std::string& libraryPath) {
    if (m_library == nullptr) {
        // A failed dlopen leaves m_library null, so the next Create tries again.
        m_library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);  // once, however many objects are made
    }
    if (m_library == nullptr) {
        const char* why = dlerror();
        m_error = "cannot load " + libraryPath + ": " + (why != nullptr ? why : "?");
        return nullptr;
    }
    auto get = reinterpret_cast<GetClassObject>(dlsym(m_library, "DllGetClassObject"));
    if (get == nullptr) {
        m_error = "the library exports no DllGetClassObject";
        return nullptr;
    }
    IClassFactory* factory = nullptr;
    // Anything but S_OK, or a null factory, counts as refusal.
    if (get(kClassId, kIidClassFactory, reinterpret_cast<void**>(&factory)) != S_OK || factory == nullptr) {
        m_error = "DllGetClassObject refused the class id";
        return nullptr;
    }
    void* object = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, kClassId, &object);
    // The factory is released whether or not CreateInstance succeeded.
    factory->Release();
    if (hr != S_OK || object == nullptr) {
        m_error = "CreateInstance failed";
        return nullptr;
    }
    return static_cast<IASIO*>(object);
}

#endif

}  // namespace kq::host
