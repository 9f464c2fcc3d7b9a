// The module's five exported entry points. They only forward to the COM
// server; the names are exported by the .def file on Windows and by default
// visibility elsewhere.
#include "asio-driver/com/ComTypes.h"
#include "asio-driver/com/ServerEntry.h"
#include "platform/DeviceIo.h"

#if defined(_WIN32)

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* ppv) {
    return kq::asio::com::GetClassObject(classId, riid, ppv);
}

STDAPI DllCanUnloadNow() { return kq::asio::com::CanUnloadNow(); }

STDAPI DllRegisterServer() { return kq::asio::com::RegisterServer(); }

STDAPI DllUnregisterServer() { return kq::asio::com::UnregisterServer(); }

// Exported as DllEntryPoint by the .def file. It has a name of its own so that
// the run-time library's start-up code, which calls a routine of that name
// when the module loads, keeps calling its own empty one: this entry point
// runs only when a caller invokes the export.
extern "C" BOOL WINAPI KqDllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved) {
    return kq::asio::com::EntryPoint(module, reason, reserved);
}

// Called by the run-time library's start-up code on load and unload. When the
// module is unloaded (not when the process ends: reserved is then set), the
// device port lets go of what it shares with other processes.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        kq::plat::ReleaseDefaultDevicePort();
    }
    return TRUE;
}

#else

#define KQ_EXPORT extern "C" __attribute__((visibility("default")))

KQ_EXPORT HRESULT DllGetClassObject(REFCLSID classId, REFIID riid, void** ppv) {
    return kq::asio::com::GetClassObject(classId, riid, ppv);
}

KQ_EXPORT HRESULT DllCanUnloadNow() { return kq::asio::com::CanUnloadNow(); }

KQ_EXPORT HRESULT DllRegisterServer() { return kq::asio::com::RegisterServer(); }

KQ_EXPORT HRESULT DllUnregisterServer() { return kq::asio::com::UnregisterServer(); }

KQ_EXPORT BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved) {
    return kq::asio::com::EntryPoint(module, reason, reserved);
}

#endif
