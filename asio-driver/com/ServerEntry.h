// What the module's exported entry points do. The exports themselves (the
// .def file on Windows, default visibility elsewhere) only forward here.
#pragma once

#include <cstdint>

#include "asio-driver/com/ComTypes.h"

namespace kq::asio::com {

constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;
// What the registration exports return when their routine failed.
constexpr HRESULT kRegistrationFailed = static_cast<HRESULT>(0xFFFFFFFFu);

HRESULT GetClassObject(REFCLSID classId, REFIID riid, void** ppv);
HRESULT CanUnloadNow();
HRESULT RegisterServer();
HRESULT UnregisterServer();
BOOL EntryPoint(void* module, uint32_t reason, void* reserved);

}  // namespace kq::asio::com
