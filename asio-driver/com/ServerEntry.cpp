/*
 * Implements the DLL's COM server entry points: handing out class factories, deciding whether the
 * module may unload, registering and unregistering, and handling load and unload notifications.
 * The class table drives both GetClassObject and EntryPoint. Registration passes the system
 * directory, the driver's class id as registry text, the DLL name, and the model name as both list
 * entry and description.
 */
#include "asio-driver/com/ServerEntry.h"

#include <cstdio>
#include <new>

#include "asio-driver/com/ClassFactory.h"
#include "asio-driver/com/Guid.h"
#include "asio-driver/com/Registration.h"
#include "asio-driver/driver/DriverConstants.h"
#include "platform/Platform.h"

namespace kq::asio::com {

namespace {

void DisableThreadNotifications(void* module) {
#if defined(_WIN32)
    ::DisableThreadLibraryCalls(static_cast<HMODULE>(module));
#else
    (void)module;  // a shared object gets no thread notifications
#endif
}

HRESULT ReportRegistrationFailure(const char* format) {
    char text[64] = {};
    // The message is cut to 63 characters, and the format's %d is filled with 0.
    std::snprintf(text, sizeof text, format, 0);
    plat::MessageBoxA(text, kModelName, plat::kMbOk);
    return kRegistrationFailed;
}

}  // namespace

HRESULT GetClassObject(REFCLSID classId, REFIID riid, void** ppv) {
    // An unsupported interface is rejected before any class is looked up.
    if (!SameGuid(riid, kIidUnknown) && !SameGuid(riid, kIidClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int32_t i = 0; i < g_classTemplateCount; ++i) {
        const ClassTemplate& entry = g_classTemplates[i];
        if (!SameGuid(*entry.classId, classId)) {
            continue;
        }
        // ppv is checked only once a class matches, so an unknown class reports
        // CLASS_E_CLASSNOTAVAILABLE even with a null ppv.
        if (ppv == nullptr) {
            return E_POINTER;
        }
        // The nothrow new turns a failed allocation into E_OUTOFMEMORY instead of an exception
        // leaving the entry point.
        auto* factory = new (std::nothrow) CClassFactory(&entry);
        if (factory == nullptr) {
            *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        *ppv = static_cast<IClassFactory*>(factory);
        // The new factory's count goes from 0 to 1, the one reference the caller owns.
        factory->AddRef();
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
    // The module may unload only when there are no server locks and no live objects.
    if (ServerLockCount() > 0) {
        return S_FALSE;
    }
    return LiveObjectCount() != 0 ? S_FALSE : S_OK;
}

HRESULT RegisterServer() {
    if (!WriteRegistration(plat::SystemDirectory(), GuidText(kAsioClassId), kDllFileName, kModelName,
                           kModelName)) {
        return ReportRegistrationFailure("Register Server failed ! (%d)");
    }
    return S_OK;
}

HRESULT UnregisterServer() {
    if (!RemoveRegistration(plat::SystemDirectory(), GuidText(kAsioClassId), kDllFileName, kModelName)) {
        return ReportRegistrationFailure("Unregister Server failed ! (%d)");
    }
    return S_OK;
}

BOOL EntryPoint(void* module, uint32_t reason, void* /*reserved*/) {
    // Thread attach and detach notifications are ignored. Each init routine gets true on process
    // attach and false on detach.
    if (reason == kProcessAttach || reason == kProcessDetach) {
        if (reason == kProcessAttach) {
            DisableThreadNotifications(module);
        }
        for (int32_t i = 0; i < g_classTemplateCount; ++i) {
            if (g_classTemplates[i].init != nullptr) {
                g_classTemplates[i].init(reason == kProcessAttach, g_classTemplates[i].classId);
            }
        }
    }
    // TRUE is returned for every reason, so loading the DLL is never refused here.
    return TRUE;
}

}  // namespace kq::asio::com
