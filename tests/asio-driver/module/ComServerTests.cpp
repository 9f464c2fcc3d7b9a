// The COM server through the library's exports: class objects, the class
// factory, aggregation, object counts and unloading.
#include <gtest/gtest.h>

#include <atomic>

#include "module/ModuleFixture.h"

namespace kq::asio::test {
namespace {

const GUID kOtherId = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class ComServer : public ModuleTest {};

void* const kUntouched = reinterpret_cast<void*>(0x5A5A);

struct ClassObjectCase {
    const char* name;
    const GUID* classId;
    const GUID* riid;
    HRESULT result;
};

class ClassObjectAnswers : public ComServer, public ::testing::WithParamInterface<ClassObjectCase> {};

TEST_P(ClassObjectAnswers, AnswerAndOutPointer) {
    const ClassObjectCase& c = GetParam();
    void* out = kUntouched;
    EXPECT_EQ(exports.getClassObject(*c.classId, *c.riid, &out), c.result);
    if (c.result == S_OK) {
        ASSERT_NE(out, nullptr);
        ASSERT_NE(out, kUntouched);
        EXPECT_EQ(static_cast<IClassFactory*>(out)->Release(), 0u);  // handed out with count 1
    } else {
        EXPECT_EQ(out, kUntouched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ComServer, ClassObjectAnswers,
    ::testing::Values(ClassObjectCase{"ClassFactoryOfOurClass", &kClassId, &kIidIClassFactory, S_OK},
                      ClassObjectCase{"UnknownOfOurClass", &kClassId, &kIidIUnknown, S_OK},
                      ClassObjectCase{"ClassIdAsInterface", &kClassId, &kClassId, E_NOINTERFACE},
                      ClassObjectCase{"OtherInterface", &kClassId, &kOtherId, E_NOINTERFACE},
                      // The interface is looked at before the class.
                      ClassObjectCase{"OtherInterfaceOfOtherClass", &kOtherId, &kOtherId, E_NOINTERFACE},
                      ClassObjectCase{"ClassFactoryOfOtherClass", &kOtherId, &kIidIClassFactory,
                                      CLASS_E_CLASSNOTAVAILABLE},
                      ClassObjectCase{"UnknownOfOtherClass", &kOtherId, &kIidIUnknown, CLASS_E_CLASSNOTAVAILABLE}),
    [](const ::testing::TestParamInfo<ClassObjectCase>& info) { return std::string(info.param.name); });

TEST_F(ComServer, ClassObjectWithoutOutPointer) {
    EXPECT_EQ(exports.getClassObject(kClassId, kIidIClassFactory, nullptr), E_POINTER);
}

TEST_F(ComServer, FactoryInterfacesAndCounts) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(exports.getClassObject(kClassId, kIidIClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);

    void* face = nullptr;
    ASSERT_EQ(factory->QueryInterface(kIidIUnknown, &face), S_OK);
    EXPECT_EQ(face, factory);
    ASSERT_EQ(factory->QueryInterface(kIidIClassFactory, &face), S_OK);
    EXPECT_EQ(face, factory);
    face = kUntouched;
    EXPECT_EQ(factory->QueryInterface(kClassId, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(factory->QueryInterface(kIidIUnknown, nullptr), E_POINTER);
    EXPECT_EQ(factory->Release(), 2u);
    EXPECT_EQ(factory->Release(), 1u);

    void* object = kUntouched;
    EXPECT_EQ(factory->CreateInstance(nullptr, kClassId, nullptr), E_POINTER);
    // A factory alone does not keep the module loaded.
    EXPECT_EQ(exports.canUnloadNow(), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(object, kUntouched);
}

TEST_F(ComServer, CreateInstanceWithoutOuter) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(exports.getClassObject(kClassId, kIidIClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

    // The class id as interface id gives IASIO; the object is then counted.
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kClassId, &object), S_OK);
    auto* asio = static_cast<IASIO*>(object);
    EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
    // Handed out with a count of 1.
    EXPECT_EQ(asio->AddRef(), 2u);
    EXPECT_EQ(asio->Release(), 1u);
    EXPECT_EQ(asio->getDriverVersion(), 1);

    // IUnknown gives the object's own unknown, a different face.
    void* unknown = nullptr;
    ASSERT_EQ(asio->QueryInterface(kIidIUnknown, &unknown), S_OK);
    EXPECT_NE(unknown, object);
    void* again = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(unknown)->QueryInterface(kClassId, &again), S_OK);
    EXPECT_EQ(again, object);
    EXPECT_EQ(asio->Release(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);

    // An interface the object does not have: nothing is left behind.
    void* none = kUntouched;
    EXPECT_EQ(factory->CreateInstance(nullptr, kOtherId, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(asio->Release(), 0u);
    EXPECT_EQ(exports.canUnloadNow(), S_OK);
    factory->Release();
}

// An outer object that counts the references its inner object hands it.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++count); }
    ULONG Release() override { return static_cast<ULONG>(--count); }
    std::atomic<int> count{1};
};

TEST_F(ComServer, AggregationHandsOutTheInnerFaceAndDelegates) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(exports.getClassObject(kClassId, kIidIClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    Outer outer;

    // An aggregating creator must ask for IUnknown: nothing is created.
    void* refused = kUntouched;
    EXPECT_EQ(factory->CreateInstance(&outer, kClassId, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, kUntouched);
    EXPECT_EQ(exports.canUnloadNow(), S_OK);

    void* innerPointer = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, kIidIUnknown, &innerPointer), S_OK);
    auto* inner = static_cast<IUnknown*>(innerPointer);
    EXPECT_EQ(outer.count.load(), 1);

    // The inner face answers for itself ...
    void* face = nullptr;
    ASSERT_EQ(inner->QueryInterface(kClassId, &face), S_OK);
    auto* asio = static_cast<IASIO*>(face);
    EXPECT_EQ(outer.count.load(), 2);  // the face's reference went to the outer object
    // ... while the IASIO face's IUnknown calls go to the outer object.
    EXPECT_EQ(asio->AddRef(), 3u);
    EXPECT_EQ(outer.count.load(), 3);
    EXPECT_EQ(asio->Release(), 2u);
    EXPECT_EQ(asio->Release(), 1u);
    void* viaOuter = kUntouched;
    EXPECT_EQ(asio->QueryInterface(kClassId, &viaOuter), E_NOINTERFACE);  // the outer object's answer
    EXPECT_EQ(viaOuter, nullptr);

    char name[16] = {};
    asio->getDriverName(name);
    EXPECT_STREQ(name, "KQ-51 53");

    EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
    EXPECT_EQ(inner->Release(), 0u);  // the outer object releases its inner one
    EXPECT_EQ(exports.canUnloadNow(), S_OK);
    EXPECT_EQ(outer.count.load(), 1);
    factory->Release();
}

TEST_F(ComServer, ServerLocksKeepTheModuleLoaded) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(exports.getClassObject(kClassId, kIidIClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(exports.canUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(exports.canUnloadNow(), S_OK);
    // A surplus unlock takes the count below zero; that does not hold the module.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(exports.canUnloadNow(), S_OK);
    IASIO* driver = CreateDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(exports.canUnloadNow(), S_FALSE);
    driver->Release();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);  // back to zero
    EXPECT_EQ(exports.canUnloadNow(), S_OK);
    factory->Release();
}

TEST_F(ComServer, EntryPointAnswersTrueForEveryReason) {
    for (DWORD reason : {1u, 2u, 3u, 0u, 7u}) {
        EXPECT_EQ(exports.entryPoint(nullptr, reason, nullptr), TRUE) << "reason " << reason;
    }
}

TEST_F(ComServer, DriverWithADeviceSetThroughTheModule) {
    InstallDevice({0, 1});
    IASIO* driver = CreateDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    char message[124];
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(driver->Release(), 0u);
}

}  // namespace
}  // namespace kq::asio::test
