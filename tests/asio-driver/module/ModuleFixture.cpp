/*
 * Loads the driver's shared library for each test, much as a host loads the DLL, and resets the
 * fake platform around it. SetUp opens the library and looks up the five exports into `exports`.
 * It then rebuilds the fake registry with only its two root keys, clears the recorder, sets the
 * system folder and installs a device with no units. TearDown first checks that the module could
 * unload and that no registry key is open. It then detaches the device port before freeing the
 * device, resets the fakes and closes the library. CreateDriver reaches the driver through
 * DllGetClassObject and the class factory.
 */
#include "module/ModuleFixture.h"

#include <dlfcn.h>

#include "platform/DeviceIo.h"
#include "platform/Registry.h"
#include "platform/posix/PosixRecorder.h"

namespace kq::asio::test {

const GUID kIidIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidIClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Must stay equal to the braced class id that the registration tests expect in the registry.
const GUID kClassId = {0x5B1D7E42, 0x93A0, 0x4C6F, {0xB2, 0xD8, 0x1E, 0x04, 0xA9, 0xC3, 0x7F, 0x65}};

namespace {
// A failed ASSERT here returns only from Find, not from SetUp, so SetUp goes on to look up the
// next name.
template <typename Function>
void Find(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    ASSERT_NE(*function, nullptr) << name << " is not exported";
}
}  // namespace

void ModuleTest::SetUp() {
    // RTLD_NOW resolves every symbol at load, so a missing import fails here rather than at the
    // first call. RTLD_LOCAL keeps the module's symbols out of the global namespace.
    m_library = dlopen(KQ_ASIO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    Find(m_library, "DllGetClassObject", &exports.getClassObject);
    Find(m_library, "DllCanUnloadNow", &exports.canUnloadNow);
    Find(m_library, "DllRegisterServer", &exports.registerServer);
    Find(m_library, "DllUnregisterServer", &exports.unregisterServer);
    Find(m_library, "DllEntryPoint", &exports.entryPoint);

    // The registry is emptied, then given back CLSID and SOFTWARE, the keys every installation
    // has; the tests compare key lists against this state.
    plat::fake_registry::Clear();
    plat::RegKeyOwner key;
    plat::RegCreateKeyA(plat::RegClassesRoot(), "CLSID", plat::kKeyAllAccess, key.Receive());
    plat::RegCreateKeyA(plat::RegLocalMachine(), "SOFTWARE", plat::kKeyAllAccess, key.Receive());
    key.Reset();
    plat::posix_recorder::Reset();
    // Registration tests build their expected server path from this folder, e.g.
    // "C:\\Windows\\system32\\Kqasio64.dll".
    plat::posix_recorder::Folders().system = "C:\\Windows\\system32";
    // No positions, so every unit is absent until a test installs another device.
    InstallDevice({});
}

void ModuleTest::TearDown() {
    // S_OK requires that each driver a test created has been Released.
    EXPECT_EQ(exports.canUnloadNow(), S_OK) << "an object or a server lock is left";
    EXPECT_EQ(plat::fake_registry::OpenKeyCount(), 0) << "a registry key was left open";
    // The port is cleared before m_device is reset, so the module is never left pointing at a
    // freed device.
    plat::SetDevicePort(nullptr);
    m_device.reset();
    plat::posix_recorder::Reset();
    plat::fake_registry::Clear();
    if (m_library != nullptr) {
        dlclose(m_library);
    }
}

// Each listed position indexes scenario.units and is marked present. The port switches to the new
// device before the move frees the previous one.
void ModuleTest::InstallDevice(std::initializer_list<int> positions) {
    sim::Scenario scenario;
    for (int p : positions) {
        scenario.units[p].present = true;
    }
    auto device = std::make_unique<sim::SimulatedDevice>(scenario);
    plat::SetDevicePort(device.get());
    m_device = std::move(device);
}

// The factory reference is dropped right after CreateInstance. The caller owns the returned
// reference and must Release it, or TearDown's unload check fails.
IASIO* ModuleTest::CreateDriver() {
    IClassFactory* factory = nullptr;
    if (exports.getClassObject(kClassId, kIidIClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
        return nullptr;
    }
    void* object = nullptr;
    const HRESULT result = factory->CreateInstance(nullptr, kClassId, &object);
    factory->Release();
    return result == S_OK ? static_cast<IASIO*>(object) : nullptr;
}

}  // namespace kq::asio::test
