// Two real processes on one shared device state: a child streams two joined
// units and ends without cleaning up (it exits, or it is killed); the parent,
// in the settings program's place, sees the device in use, reads the child's
// join information and clock figures, and once the child has ended finds the
// device free.
#include <dirent.h>
#include <sys/wait.h>

#include "MiniHost.h"
#include "SimTestSupport.h"
#include "simulated-device/SharedDeviceView.h"
#include "tests/asio-driver/support/Eventually.h"
#include "tests/support/ChildProcess.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;
using kq::test::ChildProcess;
using kq::asio::test::Eventually;
using kq::test::ChildRole;

namespace {

constexpr int32_t kFrames = 64;
constexpr uint32_t kJoinRate = 48000;
constexpr char kReady = 'r';
constexpr char kFailed = 'f';
constexpr char kExit = 'x';
constexpr uint32_t kProgressWaitMs = 5000;

Scenario SharedUnits(const std::string& name) { return Units(2, "shared-state = " + name + "\n"); }

// The child: a host that joins and streams two units, reports, and ends as
// the parent says (or when the parent has gone), leaving everything as it is.
[[noreturn]] void StreamThenEnd(const std::string& name, const ChildRole& parent) {
    auto* device = new SimulatedDevice(SharedUnits(name));
    auto* buffer = new Event();
    bool ok = true;
    plat::Handle units[2] = {};
    for (int p = 0; p < 2; ++p) {
        units[p] = device->Open(DevicePathA(p).c_str());
        KQWDM_REGISTRATION registration{};
        registration.masterFlag = p == 0 ? 1 : 0;
        KQWDM_JOIN_INFO join{};
        join.unitCount = 2;
        join.sampleRate = kJoinRate;
        ok = ok && units[p] != plat::kInvalidHandle && Send(*device, units[p], IOCTL_KQWDM_REGISTER_UNIT, registration) &&
             Send(*device, units[p], IOCTL_KQWDM_SET_JOIN_INFO, join);
        ok = ok && (new PendingMap(*device, units[p], kFrames, BlockBytes(kFrames, 4, 2, 2)))->Pending();
        KQWDM_START_STREAM start{};
        ok = ok && Send(*device, units[p], IOCTL_KQWDM_START_STREAM, start);
    }
    KQWDM_START_STREAM master{};
    master.masterFlag = 1;
    master.bufferEvent = EncodeHandle(buffer->get());
    ok = ok && Send(*device, units[0], IOCTL_KQWDM_START_STREAM, master);
    const bool written = parent.WriteLine(std::string(1, ok ? kReady : kFailed));
    parent.WaitFor(kExit);
    ::_exit(written ? 0 : 1);  // no destructor, no close, no stop
}

// Plays a role, given the shared-state name, in a child a test started.
void PlayRole(void (*role)(const std::string& name, const ChildRole& parent)) {
    if (const auto parent = kq::test::ThisChildRole(); parent && parent->arguments.size() == 1) {
        role(parent->arguments[0], *parent);
    }
}

// Runs only in a child started by the test below.
TEST(HostProcess, DISABLED_StreamThenEnd) { PlayRole(StreamThenEnd); }

struct Ending {
    const char* name;
    bool killed;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class AHostProcessThatEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(AHostProcessThatEnds, LeavesTheDeviceFreeForTheNext) {
    const std::string name = UniqueStateName("process");
    ChildProcess child("HostProcess.DISABLED_StreamThenEnd", {name});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.ReadLine(), std::string(1, kReady)) << "the child could not start streaming";

    SimulatedDevice setup(SharedUnits(name));
    SettingsRecord record = ReadOnce(setup, 0);
    record.bufferLevel = 1;
    EXPECT_EQ(WriteOnce(setup, 0, record), 1) << "in use while the other process streams";
    const KQWDM_JOIN_INFO join = JoinOnce(setup, 1);
    EXPECT_EQ(join.unitCount, 2);
    EXPECT_EQ(join.sampleRate, kJoinRate);
    EXPECT_EQ(setup.OwnerProcessId(setup.PersistentState(0).streamingOwner), static_cast<uint32_t>(child.Pid()));

    const auto view = SharedDeviceView::OpenName(name);
    ASSERT_NE(view, nullptr);
    SharedClockFigures figures = view->Clock();
    for (uint32_t waited = 0; figures.signalSequence < 2 && waited < kProgressWaitMs; waited += 5) {
        plat::Sleep(5);
        figures = view->Clock();
    }
    EXPECT_GE(figures.signalSequence, 2u) << "the child's clock signals";
    EXPECT_GT(figures.lastSignalNs, 0);
    EXPECT_GE(view->LastSignal().sequence, 2u) << "the stamp read without the lock, across processes";
    EXPECT_EQ(figures.running, 1u);
    EXPECT_EQ(figures.ownerProcessId, static_cast<uint32_t>(child.Pid()));
    EXPECT_EQ(view->Unit(0).streaming, 1u);

    if (GetParam().killed) {
        child.Kill();
    } else {
        child.Tell(kExit);
    }
    const int status = child.Reap();
    EXPECT_EQ(WIFSIGNALED(status) != 0, GetParam().killed);
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, !GetParam().killed);

    EXPECT_EQ(view->Clock().running, 0u);
    EXPECT_EQ(view->Unit(0).streaming, 0u);
    EXPECT_EQ(WriteOnce(setup, 0, record), 0) << "an ended process does not keep the device in use";
    EXPECT_EQ(ReadOnce(setup, 0).bufferLevel, 1);
    EXPECT_EQ(JoinOnce(setup, 1).unitCount, 0);
    EXPECT_EQ(setup.PersistentState(0).registered, 0u);

    MiniHost next(setup, 2, kFrames);
    ASSERT_TRUE(next.Start(nullptr)) << "a new host can start the clock";
    EXPECT_TRUE(next.Step(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Endings, AHostProcessThatEnds,
                         ::testing::Values(Ending{"ExitsWithoutCleaningUp", false}, Ending{"IsKilled", true}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });


// The child: a driver that registers two units (unit 0 as the master, with
// the reset event) and then only waits on its events, sending no request, as
// a driver's notification thread does. It reports each event it hears.
constexpr char kUnplugHeard = 'u';
constexpr char kResetHeard = 'R';
constexpr uint32_t kHearWaitMs = 10000;

[[noreturn]] void RegisterThenHear(const std::string& name, const ChildRole& parent) {
    auto* device = new SimulatedDevice(SharedUnits(name));
    auto* reset = new Event();
    auto* unitEvent = new Event();
    bool ok = true;
    for (int p = 0; p < 2; ++p) {
        const plat::Handle unit = device->Open(DevicePathA(p).c_str());
        KQWDM_REGISTRATION registration{};
        registration.masterFlag = p == 0 ? 1 : 0;
        registration.resetEvent = p == 0 ? EncodeHandle(reset->get()) : 0;
        registration.unitEvent = p == 1 ? EncodeHandle(unitEvent->get()) : 0;
        ok = ok && unit != plat::kInvalidHandle && Send(*device, unit, IOCTL_KQWDM_REGISTER_UNIT, registration);
    }
    parent.WriteLine(std::string(1, ok ? kReady : kFailed));
    parent.WriteLine(std::string(1, unitEvent->Signalled(kHearWaitMs) ? kUnplugHeard : kFailed));
    parent.WriteLine(std::string(1, reset->Signalled(kHearWaitMs) ? kResetHeard : kFailed));
    parent.WaitFor(kExit);
    ::_exit(0);
}

// Runs only in a child started by the test below.
TEST(HostProcess, DISABLED_RegisterThenHear) { PlayRole(RegisterThenHear); }

TEST(AnotherProcess, UnplugsAndReplugsAUnitThatTheDriversProcessHears) {
    const std::string name = UniqueStateName("plug");
    ChildProcess child("HostProcess.DISABLED_RegisterThenHear", {name});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.ReadLine(), std::string(1, kReady)) << "the child could not register";

    SimulatedDevice tool(SharedUnits(name));
    ASSERT_TRUE(tool.UnplugUnit(1));
    EXPECT_EQ(child.ReadLine(), std::string(1, kUnplugHeard)) << "the unit event of the other process";
    ASSERT_TRUE(tool.ReplugUnit(1));
    EXPECT_EQ(child.ReadLine(), std::string(1, kResetHeard)) << "the reset event of the other process's master";

    // the child's registration of the replugged unit is gone; its master's stays
    const plat::Handle unit1 = tool.Open(DevicePathA(1).c_str());
    KQWDM_REGISTRATION registration{};
    EXPECT_TRUE(Send(tool, unit1, IOCTL_KQWDM_REGISTER_UNIT, registration));
    EXPECT_EQ(tool.OwnerProcessId(tool.PersistentState(0).registrationOwner), static_cast<uint32_t>(child.Pid()));
    EXPECT_TRUE(tool.Close(unit1));
    child.Tell(kExit);
    const int status = child.Reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The threads of this process.
int Threads() {
    DIR* tasks = ::opendir("/proc/self/task");
    int count = 0;
    while (tasks != nullptr && ::readdir(tasks) != nullptr) {
        ++count;
    }
    if (tasks != nullptr) {
        ::closedir(tasks);
    }
    return count - 2;  // . and ..
}

// A device watches for other processes' unplugs and replugs only while a
// unit is registered through it, on a shared device; the watch ends (joined)
// with the request or close that drops the last registration.
TEST(UnitWatch, RunsOnlyWhileAUnitIsRegisteredOnASharedDevice) {
    struct Case {
        const char* what;
        std::string deviceLines;
        int watching;  // threads while registered
    };
    for (const Case& c : {Case{"shared", "shared-state = " + UniqueStateName("watch") + "\n", 1},
                          Case{"private", "", 0}}) {
        SimulatedDevice device(Units(1, c.deviceLines));
        const int before = Threads();
        Event reset;
        Event unitEvent;
        KQWDM_REGISTRATION registration{};
        registration.masterFlag = 1;
        registration.resetEvent = EncodeHandle(reset.get());
        registration.unitEvent = EncodeHandle(unitEvent.get());
        const plat::Handle unit = device.Open(DevicePathA(0).c_str());
        ASSERT_TRUE(Send(device, unit, IOCTL_KQWDM_REGISTER_UNIT, registration)) << c.what;
        EXPECT_EQ(Threads(), before + c.watching) << c.what;
        KQWDM_REGISTRATION unregistration{};
        ASSERT_TRUE(Send(device, unit, IOCTL_KQWDM_UNREGISTER_UNIT, unregistration));
        EXPECT_TRUE(Eventually([&] { return Threads() == before; })) << c.what << ": unregistered";
        ASSERT_TRUE(Send(device, unit, IOCTL_KQWDM_REGISTER_UNIT, registration));
        EXPECT_EQ(Threads(), before + c.watching) << c.what;
        EXPECT_TRUE(device.Close(unit));
        EXPECT_TRUE(Eventually([&] { return Threads() == before; })) << c.what << ": closed";
    }
}
}  // namespace
