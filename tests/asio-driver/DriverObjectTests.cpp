// The driver object's describing methods and its COM face, with and without
// a device set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asio-driver/com/Guid.h"
#include "asio-driver/driver/AsioOurs.h"
#include "platform/posix/PosixRecorder.h"
#include "support/SimulatedUnits.h"
#include "support/TempFolder.h"

namespace kq::asio {
namespace {

class DriverObject : public ::testing::Test {
protected:
    void SetUp() override { plat::posix_recorder::Reset(); }
    void TearDown() override { plat::posix_recorder::Reset(); }
};

TEST_F(DriverObject, NameVersionAndEmptyErrorMessageWithDeviceSet) {
    test::InstalledDevice installed(test::ScenarioOf({{0}}));
    AsioOurs driver(nullptr);
    ASSERT_EQ(driver.init(nullptr), ASIOTrue);
    // A second init, with a non-null argument, still answers ASIOTrue because the device set was
    // found when the object was built.
    EXPECT_EQ(driver.init(reinterpret_cast<void*>(0x1234)), ASIOTrue);  // the same answer every time

    char name[32];
    // Filling with 'x' shows exactly which bytes each call writes; any byte still 'x' was left
    // untouched.
    std::memset(name, 'x', sizeof name);
    driver.getDriverName(name);
    // "KQ-51 53" is eight characters, so its terminating zero makes nine bytes: indices 0 to 8 are
    // compared, and index 9 must still be 'x'.
    EXPECT_EQ(std::memcmp(name, "KQ-51 53", 9), 0);
    EXPECT_EQ(name[9], 'x');  // nine bytes written, no more
    // A null buffer must be accepted and ignored; the test passes only if this call returns.
    driver.getDriverName(nullptr);
    EXPECT_EQ(driver.getDriverVersion(), 1);

    char message[200];
    std::memset(message, 'x', sizeof message);
    driver.getErrorMessage(message);
    // With a device set the stored message is empty, yet the whole 124-byte host area is zeroed
    // rather than just its first byte.
    for (int i = 0; i < 124; ++i) {
        EXPECT_EQ(message[i], '\0') << "byte " << i;
    }
    EXPECT_EQ(message[124], 'x');
}

TEST_F(DriverObject, ErrorMessageWithoutDeviceIsPaddedTo124Bytes) {
    test::InstalledDevice installed(sim::Scenario{});
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.init(nullptr), ASIOFalse);
    char message[200];
    std::memset(message, 'x', sizeof message);
    driver.getErrorMessage(message);
    EXPECT_STREQ(message, "Can not found a device. Please connect the device.");
    // After the text, every byte up to 123 is zero padding; byte 124 stays 'x'.
    for (std::size_t i = std::strlen(message); i < 124; ++i) {
        EXPECT_EQ(message[i], '\0') << "byte " << i;
    }
    EXPECT_EQ(message[124], 'x');
    driver.getErrorMessage(nullptr);
}

// However long the stored text, the host's 124 bytes end in a zero and
// nothing beyond them is written.
TEST_F(DriverObject, ErrorMessageCopyAlwaysEndsInAZero) {
    test::InstalledDevice installed(sim::Scenario{});
    AsioOurs driver(nullptr);
    // Two stored forms: 123 'e' followed by a zero, and the whole array filled with 'e' and no
    // zero at all.
    for (const std::size_t length : {std::size_t{123}, sizeof driver.m_errorMessage}) {
        std::memset(driver.m_errorMessage, 'e', sizeof driver.m_errorMessage);
        // Only the shorter form gets a terminator. In the full form the copy must cut the text at
        // 123 bytes and add the zero itself.
        if (length < sizeof driver.m_errorMessage) {
            driver.m_errorMessage[length] = '\0';
        }
        char message[200];
        std::memset(message, 'x', sizeof message);
        driver.getErrorMessage(message);
        EXPECT_EQ(std::string(message, 123), std::string(123, 'e')) << "stored " << length;
        EXPECT_EQ(message[123], '\0') << "stored " << length;
        EXPECT_EQ(message[124], 'x') << "stored " << length;
    }
}

// Without a device set, every IASIO call that needs a unit answers ASE_NotPresent; outputReady
// answers ASE_OK even so.
TEST_F(DriverObject, MethodsThatNeedAUnitAnswerNotPresentWithoutOne) {
    test::InstalledDevice installed(sim::Scenario{});
    AsioOurs driver(nullptr);
    // The calls go through the IASIO face, so these are the answers a host sees.
    IASIO* asio = driver.AsIasio();
    int32_t a = 0, b = 0, c = 0, d = 0;
    ASIOSampleRate rate = 0;
    ASIOClockSource clocks[2] = {};
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASIOChannelInfo info{};
    ASIOBufferInfo buffers[1] = {};
    ASIOCallbacks callbacks{};
    EXPECT_EQ(asio->start(), ASE_NotPresent);
    EXPECT_EQ(asio->stop(), ASE_NotPresent);
    EXPECT_EQ(asio->getChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(asio->getLatencies(&a, &b), ASE_NotPresent);
    EXPECT_EQ(asio->getBufferSize(&a, &b, &c, &d), ASE_NotPresent);
    EXPECT_EQ(asio->canSampleRate(44100.0), ASE_NotPresent);
    EXPECT_EQ(asio->getSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(asio->setSampleRate(44100.0), ASE_NotPresent);
    EXPECT_EQ(asio->getClockSources(clocks, &a), ASE_NotPresent);
    EXPECT_EQ(asio->setClockSource(0), ASE_NotPresent);
    EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_NotPresent);
    EXPECT_EQ(asio->getChannelInfo(&info), ASE_NotPresent);
    EXPECT_EQ(asio->createBuffers(buffers, 1, 256, &callbacks), ASE_NotPresent);
    EXPECT_EQ(asio->disposeBuffers(), ASE_NotPresent);
    EXPECT_EQ(asio->outputReady(), ASE_OK);
}

TEST_F(DriverObject, FutureAnswersBySelector) {
    test::InstalledDevice installed(sim::Scenario{});
    AsioOurs driver(nullptr);
    struct Case {
        int32_t selector;
        ASIOError result;
    };
    // Selectors 3 and 9 succeed; 1, 2, 4, 8, 10 and 16 are not present; 0, 17, -1 and 0x23111961
    // are invalid parameters. The null argument is accepted with each of them.
    const Case cases[] = {{0, ASE_InvalidParameter},   {17, ASE_InvalidParameter}, {-1, ASE_InvalidParameter},
                          {0x23111961, ASE_InvalidParameter}, {3, ASE_SUCCESS}, {9, ASE_SUCCESS},
                          {1, ASE_NotPresent},         {2, ASE_NotPresent},       {4, ASE_NotPresent},
                          {8, ASE_NotPresent},         {10, ASE_NotPresent},      {16, ASE_NotPresent}};
    for (const Case& c : cases) {
        EXPECT_EQ(driver.future(c.selector, nullptr), c.result) << "selector " << c.selector;
    }
}

TEST_F(DriverObject, ControlPanelStartsTheSettingsProgramWithoutADevice) {
    test::InstalledDevice installed(sim::Scenario{});
    test::TempFolder folder;
    // The system folder is pointed at the temporary folder. The settings program is then found
    // there under the name for this build, and no message box is needed.
    plat::posix_recorder::Folders().system = folder.Path();
    test::TempFolder::MakeFile(folder.Path(), kIs32BitBuild ? "Kqlaunch.dat" : "Kqsetup.exe");
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.controlPanel(), ASE_OK);
    const auto starts = plat::posix_recorder::ProgramStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].applicationPath, folder.Path() + (kIs32BitBuild ? "/Kqlaunch.dat" : "/Kqsetup.exe"));
    EXPECT_TRUE(plat::posix_recorder::MessageBoxes().empty());
}

TEST_F(DriverObject, QueryForTheClassIdGivesTheIasioFace) {
    test::InstalledDevice installed(sim::Scenario{});
    // The object starts with no references, so its first InnerAddRef returns 1.
    auto* object = new AsioOurs(nullptr);
    com::INonDelegatingUnknown* inner = object;
    EXPECT_EQ(inner->InnerAddRef(), 1u);

    void* face = nullptr;
    // A successful query adds a reference, taking the count to 2; AddRef then gives 3 and Release
    // brings it back to 2.
    ASSERT_EQ(inner->InnerQueryInterface(kAsioClassId, &face), S_OK);
    EXPECT_EQ(face, static_cast<IASIO*>(object));
    IASIO* asio = static_cast<IASIO*>(face);
    EXPECT_EQ(asio->AddRef(), 3u);
    EXPECT_EQ(asio->Release(), 2u);

    void* unknown = nullptr;
    // Asking the IASIO face for IUnknown hands back the non-delegating inner object, and adds a
    // reference that the following Release returns.
    ASSERT_EQ(asio->QueryInterface(com::kIidUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(inner));
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 2u);

    // Pre-filling the out pointer with a non-null value shows that a failed query clears it.
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(asio->QueryInterface(com::kIidClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // A null out pointer is refused with E_POINTER, and no reference is added.
    EXPECT_EQ(inner->InnerQueryInterface(kAsioClassId, nullptr), E_POINTER);

    // Releasing through both faces brings the count from 2 back to 0.
    EXPECT_EQ(asio->Release(), 1u);
    EXPECT_EQ(inner->InnerRelease(), 0u);
}

TEST_F(DriverObject, ClassIdTextIsTheRegisteredOne) {
    EXPECT_EQ(com::GuidText(kAsioClassId), "{5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}");
    EXPECT_EQ(com::GuidText(com::kIidClassFactory), "{00000001-0000-0000-C000-000000000046}");
}

}  // namespace
}  // namespace kq::asio
