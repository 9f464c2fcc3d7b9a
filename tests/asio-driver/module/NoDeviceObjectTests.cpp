// The driver created through the module with no unit connected: it exists,
// says why it cannot work, and still answers what needs no unit.
#include <gtest/gtest.h>

#include <cstring>

#include "module/ModuleFixture.h"
#include "platform/posix/PosixRecorder.h"

namespace kq::asio::test {
namespace {

namespace rec = plat::posix_recorder;

// Adds nothing to ModuleTest: SetUp has already installed a device with no unit present.
class NoDeviceObject : public ModuleTest {};

TEST_F(NoDeviceObject, ExistsAndExplains) {
    IASIO* driver = CreateDriver();
    ASSERT_NE(driver, nullptr);
    // Calling init a second time gives the same answer, so a failed init can be repeated.
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);

    char message[124];
    // Prefilled with 'x' so that a missing terminator or an unwritten tail shows up.
    std::memset(message, 'x', sizeof message);
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "Can not found a device. Please connect the device.");
    // The last byte must be zero too, so the driver clears the buffer up to its 124th byte.
    EXPECT_EQ(message[123], '\0');

    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(name, "KQ-51 53");
    EXPECT_EQ(driver->getDriverVersion(), 1);

    int32_t inputs = -1, outputs = -1;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_NotPresent);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    // This query succeeds even without a unit.
    EXPECT_EQ(driver->future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS);
    // Zero shows that the reference from CreateDriver was the only one.
    EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(NoDeviceObject, ControlPanelStillStartsTheSettingsProgram) {
    // With the system and Windows folders pointing nowhere, the module folder is the one place the
    // program can be found.
    rec::Folders().system = "/nonexistent";
    rec::Folders().windows = "/nonexistent";
    rec::Folders().module = ::testing::TempDir();
    // A 32-bit build looks for a different file than a 64-bit build. Its command line also gains
    // Kqsetup.exe as an argument (see the expected text below).
    const char* file = sizeof(void*) == 4 ? "Kqlaunch.dat" : "Kqsetup.exe";
    std::string folder = rec::Folders().module;
    // TempDir may end in '/'; it is stripped so the expected path has no doubled separator.
    if (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    const std::string path = folder + "/" + file;
    std::FILE* program = std::fopen(path.c_str(), "w");
    ASSERT_NE(program, nullptr);
    std::fclose(program);

    IASIO* driver = CreateDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    const auto starts = rec::ProgramStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].applicationPath, path);
    EXPECT_EQ(starts[0].commandLine,
              "\"" + path + "\" " + (sizeof(void*) == 4 ? "Kqsetup.exe DrvConfig 0" : "DrvConfig 0"));
    EXPECT_TRUE(rec::MessageBoxes().empty());

    // Without the program anywhere trusted: the command line in a message box.
    std::remove(path.c_str());
    // With the file gone, no second start is recorded. The command line, without the folder, goes
    // to one message box instead.
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(rec::ProgramStarts().size(), 1u);
    ASSERT_EQ(rec::MessageBoxes().size(), 1u);
    EXPECT_EQ(rec::MessageBoxes()[0].text,
              sizeof(void*) == 4 ? "Kqlaunch.dat Kqsetup.exe DrvConfig 0" : "Kqsetup.exe DrvConfig 0");
    driver->Release();
}

}  // namespace
}  // namespace kq::asio::test
