// asiotesthost: loads an ASIO driver the way a host does and checks what it
// answers.
//
//   asiotesthost [--entry NAME] [--expect-device | --expect-no-device] [--cycles N] [--control-panel]
//
// It enumerates HKLM\SOFTWARE\ASIO, reads the entry's CLSID value, creates
// the driver with CoCreateInstance passing the class id also as the
// interface id, and compares the driver's answers with the expected state.
// With --cycles N it first loads and unloads the driver N times in this
// process (create, init, release, then COM frees the unused DLL at once), as
// a host that probes its drivers now and then does. With --control-panel it
// last calls controlPanel, as a host's settings button does (what that
// starts is for the caller to see).
// Exit code 0 when every check passed.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asio-driver/asio/IAsio.h"

namespace {

constexpr char kDefaultEntry[] = "KQ-51 53";
constexpr char kNoDeviceMessage[] = "Can not found a device. Please connect the device.";

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const char* what, const std::string& detail) {
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", what, detail.c_str());
    ++(ok ? g_passed : g_failed);
}

std::string Number(long value) { return std::to_string(value); }

// The entry's class id text, or empty when the entry or the value is missing.
std::string FindClassId(const std::string& entryName) {
    HKEY list = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &list) != ERROR_SUCCESS) {
        return std::string();
    }
    std::string classId;
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        DWORD chars = sizeof name;
        if (::RegEnumKeyExA(list, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        std::printf("list entry: %s\n", name);
        if (entryName != name) {
            continue;
        }
        HKEY entry = nullptr;
        if (::RegOpenKeyExA(list, name, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
            char text[128] = {};
            DWORD bytes = sizeof text - 1;  // room for a terminator the registry may not store
            DWORD type = 0;
            if (::RegQueryValueExA(entry, "CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
                    ERROR_SUCCESS &&
                type == REG_SZ) {
                text[bytes < sizeof text ? bytes : sizeof text - 1] = '\0';
                classId = text;
            }
            ::RegCloseKey(entry);
        }
    }
    ::RegCloseKey(list);
    return classId;
}

void CheckDriver(IASIO* driver, bool expectDevice) {
    const ASIOBool initialised = driver->init(nullptr);
    Check(initialised == (expectDevice ? ASIOTrue : ASIOFalse), "init", Number(initialised));

    char name[64];
    std::memset(name, 0, sizeof name);
    driver->getDriverName(name);
    Check(std::strcmp(name, kDefaultEntry) == 0, "getDriverName", name);
    const long version = driver->getDriverVersion();
    Check(version == 1, "getDriverVersion", Number(version));

    char message[124 + 8];
    std::memset(message, 'x', sizeof message);
    driver->getErrorMessage(message);
    const bool terminated = message[123] == '\0' && message[124] == 'x';
    Check(terminated && std::strcmp(message, expectDevice ? "" : kNoDeviceMessage) == 0, "getErrorMessage",
          std::string("\"") + (terminated ? message : "<not terminated at byte 123>") + "\"");

    int32_t inputs = -1;
    int32_t outputs = -1;
    const ASIOError channels = driver->getChannels(&inputs, &outputs);
    if (!expectDevice) {
        Check(channels == ASE_NotPresent, "getChannels", Number(channels));
        const ASIOError started = driver->start();
        Check(started == ASE_NotPresent, "start", Number(started));
        ASIOSampleRate rate = 0;
        const ASIOError sampleRate = driver->getSampleRate(&rate);
        Check(sampleRate == ASE_NotPresent, "getSampleRate", Number(sampleRate));
    }
    const ASIOError monitor = driver->future(kAsioCanInputMonitor, nullptr);
    Check(monitor == ASE_SUCCESS, "future(kAsioCanInputMonitor)", Number(monitor));
    const ASIOError ready = driver->outputReady();
    Check(ready == ASE_OK, "outputReady", Number(ready));
}

}  // namespace

int main(int argc, char** argv) {
    std::string entryName = kDefaultEntry;
    bool expectDevice = false;
    int cycles = 0;
    bool controlPanel = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--entry" && i + 1 < argc) {
            entryName = argv[++i];
        } else if (argument == "--expect-device") {
            expectDevice = true;
        } else if (argument == "--expect-no-device") {
            expectDevice = false;
        } else if (argument == "--cycles" && i + 1 < argc) {
            cycles = std::atoi(argv[++i]);
        } else if (argument == "--control-panel") {
            controlPanel = true;
        } else {
            std::fprintf(stderr,
                         "usage: asiotesthost [--entry NAME] [--expect-device | --expect-no-device] [--cycles N]\n"
                         "       [--control-panel]\n");
            return 2;
        }
    }

    const std::string classIdText = FindClassId(entryName);
    Check(!classIdText.empty(), "ASIO list entry", entryName + " -> " + classIdText);
    if (classIdText.empty()) {
        std::printf("%d passed, %d failed\n", g_passed, g_failed);
        return 1;
    }
    wchar_t wide[64] = {};
    ::MultiByteToWideChar(CP_ACP, 0, classIdText.c_str(), -1, wide, 64);
    CLSID classId = {};
    const HRESULT parsed = ::CLSIDFromString(wide, &classId);
    Check(SUCCEEDED(parsed), "CLSID value", classIdText);

    const HRESULT started = ::CoInitialize(nullptr);
    int cycled = 0;
    for (int i = 0; i < cycles && SUCCEEDED(parsed); ++i) {
        void* probe = nullptr;
        if (::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &probe) != S_OK || probe == nullptr) {
            break;
        }
        auto* driver = static_cast<IASIO*>(probe);
        const bool same = driver->init(nullptr) == (expectDevice ? ASIOTrue : ASIOFalse);
        driver->Release();
        ::CoFreeUnusedLibrariesEx(0, 0);
        if (!same) {
            break;
        }
        ++cycled;
    }
    if (cycles > 0) {
        Check(cycled == cycles, "load, init and unload cycles", Number(cycled));
    }
    void* object = nullptr;
    const HRESULT created =
        SUCCEEDED(parsed) ? ::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &object) : E_FAIL;
    char hresult[32];
    std::snprintf(hresult, sizeof hresult, "0x%08lX", static_cast<unsigned long>(created));
    Check(created == S_OK && object != nullptr, "CoCreateInstance(class id as interface id)", hresult);
    if (created == S_OK && object != nullptr) {
        auto* driver = static_cast<IASIO*>(object);
        CheckDriver(driver, expectDevice);
        if (controlPanel) {
            const ASIOError answer = driver->controlPanel();
            Check(answer == ASE_OK, "controlPanel", Number(answer));
        }
        const ULONG left = driver->Release();
        Check(left == 0, "Release", Number(static_cast<long>(left)));
    }
    if (SUCCEEDED(started)) {
        ::CoUninitialize();
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
