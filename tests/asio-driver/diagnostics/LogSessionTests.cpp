// The driver's log as a host meets it: a whole session gives its lines in
// order; without the switch file nothing is written or started; a log that
// cannot be written changes nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asio-driver/diagnostics/Log.h"
#include "asio-driver/driver/AsioOurs.h"
#include "diagnostics/LogHome.h"
#include "kernel-interface/KqwdmInterface.h"
#include "platform/posix/PosixHandles.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using plat::posix_handles::HandleCounts;
using plat::posix_handles::LiveHandles;
using test::Eventually;
using test::InstalledDevice;
using test::LogHome;
using test::ShapedScenario;
using test::StreamDelivers;

// Whether `expected` appear in `events` in this order, each as the start of
// an event (other events may come between them). Names the first missing.
::testing::AssertionResult InOrder(const std::vector<std::string>& events, const std::vector<std::string>& expected) {
    std::size_t next = 0;
    for (const std::string& event : events) {
        if (next < expected.size() && event.rfind(expected[next], 0) == 0) {
            ++next;
        }
    }
    if (next == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    std::string all;
    for (const std::string& event : events) {
        all += "\n  " + event;
    }
    return ::testing::AssertionFailure() << "missing in order: \"" << expected[next] << "\"; the log:" << all;
}

// Creates buffers for every channel, streams until the host has had a few
// halves, and stops. Whether each step answered as it does without a log.
bool StreamBriefly(AsioOurs& driver, test::TestHost& host) {
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    const int before = host.Switches();
    return driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()) == ASE_OK &&
           driver.start() == ASE_OK && StreamDelivers([&] { return host.Switches() >= before + 4; }) &&
           driver.stop() == ASE_OK && driver.disposeBuffers() == ASE_OK;
}

TEST(DiagnosticLog, ASessionGivesItsLinesInOrder) {
    LogHome home;
    home.SwitchOn();
    const HandleCounts before = LiveHandles();
    {
        InstalledDevice installed(ShapedScenario({0, 1}));
        auto driver = std::make_unique<AsioOurs>(nullptr);
        ASSERT_TRUE(diag::On());
        test::TestHost host;
        EXPECT_EQ(driver->init(nullptr), ASIOTrue);
        int32_t inputs = 0;
        int32_t outputs = 0;
        EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
        std::vector<ASIOBufferInfo> infos = test::AllChannels(*driver);
        ASSERT_EQ(driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()),
                  ASE_OK);
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(StreamDelivers([&] { return host.Switches() >= 4; }));
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
        EXPECT_EQ(driver->outputReady(), ASE_OK);
        // A failed request, a reset asked for by the kernel driver, a unit
        // dropping out.
        ASSERT_TRUE(installed.Device().AddFault(test::FailAlways(kqwdm::IOCTL_KQWDM_GET_LATENCIES, 0)));
        int32_t inputLatency = 0;
        int32_t outputLatency = 0;
        EXPECT_EQ(driver->getLatencies(&inputLatency, &outputLatency), ASE_OK);
        ASSERT_TRUE(installed.Device().RequestReset());
        EXPECT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
        ASSERT_TRUE(installed.Device().UnplugUnit(1));
        EXPECT_TRUE(Eventually([&] { return host.ResetRequests() == 2; }));
        EXPECT_EQ(driver->stop(), ASE_OK);
        EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        driver.reset();
        EXPECT_FALSE(diag::On());
    }
    EXPECT_EQ(LiveHandles(), before);  // the writer has ended with the last object

    const std::string fail = kqwdm::ControlCodeName(kqwdm::IOCTL_KQWDM_GET_LATENCIES);
    EXPECT_TRUE(InOrder(LogHome::Events(home.LogPath()),
                        {"load: driver loaded by process \"kq_asio_diagnostics_tests\"",
                         "unit 0 tried: flag 1, opened",
                         "unit 0 answered: identity \"KQ-51 53\", 48000 Hz, 2 inputs, 2 outputs, 4-byte samples",
                         "unit 0 joined: the master",
                         "unit 1 tried: flag 1, opened",
                         "unit 1 answered: identity \"KQ-51 53\"",
                         "unit 1 joined: the master's identity",
                         "unit 2 tried: flag 0",
                         "call init(",
                         "call getChannels() = ASE_OK, 4 inputs, 4 outputs",
                         "call createBuffers(8 channels, 96 frames, callbacks given) = ASE_OK",
                         "first bufferSwitch (to the host) since start",
                         "call start() = ASE_OK",
                         "first getSamplePosition since start = ASE_OK",
                         "first outputReady since start = ASE_OK",
                         "request failed: " + fail,
                         "call getLatencies() = ASE_OK",
                         "reset cause: the kernel driver signalled the reset event",
                         "message to host: kAsioResetRequest, host answered 1",
                         "unit 1 dropped out",
                         "message to host: kAsioResetRequest, host answered 1",
                         "call stop() = ASE_OK",
                         "stop summary: ",
                         "call disposeBuffers() = ASE_OK",
                         "unload: last driver object released"}));
}

// Stops and disposals the driver makes on its own account (a start or
// createBuffers while running, buffers disposed while running, a release
// with the stream running) are logged as what they are, each stop with its
// summary: the log shows no stop() or disposeBuffers() the host did not call.
TEST(DiagnosticLog, StopsTheHostDidNotCallAreNamedForWhatMadeThem) {
    LogHome home;
    home.SwitchOn();
    {
        InstalledDevice installed(ShapedScenario({0}));
        auto driver = std::make_unique<AsioOurs>(nullptr);
        test::TestHost host;
        std::vector<ASIOBufferInfo> infos = test::AllChannels(*driver);
        const auto create = [&] {
            return driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks());
        };
        const auto startAndStream = [&] {
            const int before = host.Switches();
            return driver->start() == ASE_OK && StreamDelivers([&] { return host.Switches() >= before + 3; });
        };
        ASSERT_EQ(create(), ASE_OK);
        ASSERT_TRUE(startAndStream());
        ASSERT_TRUE(startAndStream());  // finds the stream running
        ASSERT_EQ(create(), ASE_OK);    // finds it running again
        ASSERT_TRUE(startAndStream());
        EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        ASSERT_EQ(create(), ASE_OK);
        ASSERT_TRUE(startAndStream());
        driver.reset();
    }
    const std::vector<std::string> events = LogHome::Events(home.LogPath());
    EXPECT_TRUE(InOrder(events, {"call start() = ASE_OK",
                                 "call start: the stream was running; stopped first",
                                 "stop summary: ",
                                 "call start() = ASE_OK",
                                 "call createBuffers: the stream was running; stopped first",
                                 "stop summary: ",
                                 "call createBuffers: buffers of an earlier call; disposed first",
                                 "call createBuffers(",
                                 "call start() = ASE_OK",
                                 "call disposeBuffers: the stream was running; stopped first",
                                 "stop summary: ",
                                 "call disposeBuffers() = ASE_OK",
                                 "call createBuffers(",
                                 "call start() = ASE_OK",
                                 "call release: the host left the stream running; stopped",
                                 "stop summary: ",
                                 "call release: the host left its buffers; disposed"}));
    int disposals = 0;
    for (const std::string& event : events) {
        EXPECT_EQ(event.rfind("call stop(", 0), std::string::npos) << event;
        disposals += event.rfind("call disposeBuffers(", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(disposals, 1) << "only the host's own";
}

// The threads alive while a driver streams, with the log on or off.
std::size_t ThreadsWhileStreaming(const LogHome& home, bool on) {
    if (on) {
        home.SwitchOn();
    }
    diag::ForgetSwitchForTesting();
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    EXPECT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()), ASE_OK);
    EXPECT_EQ(driver.start(), ASE_OK);
    EXPECT_TRUE(StreamDelivers([&] { return host.Switches() >= 4; }));
    EXPECT_EQ(diag::On(), on);
    const std::size_t threads = LiveHandles().threads;
    EXPECT_EQ(driver.stop(), ASE_OK);
    return threads;
}

TEST(DiagnosticLog, WithoutTheFileNothingIsWrittenOrStarted) {
    LogHome home;
    const HandleCounts before = LiveHandles();
    const std::size_t off = ThreadsWhileStreaming(home, false);
    EXPECT_EQ(::access(home.LogPath().c_str(), F_OK), -1) << "no file is made";
    EXPECT_EQ(LiveHandles(), before);
    // The same session with the log on has exactly one thread more: the
    // writer; it ends with the driver object.
    EXPECT_EQ(ThreadsWhileStreaming(home, true), off + 1);
    EXPECT_EQ(LiveHandles(), before);
}

// A log that cannot be written: the driver streams as without a log, and
// leaves no thread behind.
struct Unwritable {
    const char* what;
    void (*make)(const std::string& path);
    void (*undo)(const std::string& path);  // before the folder is removed
    bool logOn;  // whether the log turns on at all (it cannot open a folder or a file refusing writes)
};

// Read-only for every user: without write permission, and immutable where
// the file system and this user allow it (permissions do not stop root).
void SetImmutable(const std::string& path, bool immutable) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}
void MakeRefusingFile(const std::string& path) {
    std::ofstream(path).flush();
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    SetImmutable(path, true);
    if (::access(path.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "this user may write into any file here";
    }
}
void UndoRefusingFile(const std::string& path) { SetImmutable(path, false); }
void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }
void MakeFullDisk(const std::string& path) { ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0); }
void MakePipe(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }
void UndoNothing(const std::string&) {}

class DiagnosticLogUnwritable : public ::testing::TestWithParam<Unwritable> {};

TEST_P(DiagnosticLogUnwritable, ChangesNothingElse) {
    const Unwritable& c = GetParam();
    LogHome home;
    c.make(home.LogPath());
    if (::testing::Test::IsSkipped()) {
        c.undo(home.LogPath());
        return;
    }
    const HandleCounts before = LiveHandles();
    {
        InstalledDevice installed(ShapedScenario({0}));
        AsioOurs driver(nullptr);
        EXPECT_EQ(diag::On(), c.logOn) << c.what;
        test::TestHost host;
        EXPECT_TRUE(StreamBriefly(driver, host)) << c.what;
    }
    EXPECT_EQ(LiveHandles(), before) << c.what;
    c.undo(home.LogPath());
}

INSTANTIATE_TEST_SUITE_P(DiagnosticLog, DiagnosticLogUnwritable,
                         ::testing::Values(Unwritable{"a read-only file", MakeRefusingFile, UndoRefusingFile, false},
                                           Unwritable{"a folder of that name", MakeFolder, UndoNothing, false},
                                           Unwritable{"a full disk", MakeFullDisk, UndoNothing, true},
                                           Unwritable{"a pipe nobody reads", MakePipe, UndoNothing, false}));

}  // namespace
}  // namespace kq::asio
