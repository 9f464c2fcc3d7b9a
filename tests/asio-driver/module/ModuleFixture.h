// The driver's shared library, loaded the way a host loads the DLL: dlopen
// and the five exports by name. Each test starts with an empty registry
// (apart from the keys every Windows installation has), no recorded program
// starts and no units.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asio-driver/asio/IAsio.h"
#include "asio-driver/com/ComTypes.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::asio::test {

struct ModuleExports {
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    BOOL (*entryPoint)(HINSTANCE, DWORD, LPVOID) = nullptr;
};

// {00000000-0000-0000-C000-000000000046} and {00000001-...}, as a host spells them.
extern const GUID kIidIUnknown;
extern const GUID kIidIClassFactory;
// The driver's class id, as a host reads it from the list entry.
extern const GUID kClassId;

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs a simulated device with these units present (positions).
    void InstallDevice(std::initializer_list<int> positions);
    // A new driver object through the class factory (null on failure).
    IASIO* CreateDriver();

    ModuleExports exports;

private:
    void* m_library = nullptr;
    std::unique_ptr<sim::SimulatedDevice> m_device;
};

}  // namespace kq::asio::test
