// Two real processes on one shared device state: a child streams two joined
// units and ends without cleaning up (it exits, or it is killed); the parent,
// in the settings program's place, sees the device in use, reads the child's
// join information and clock figures, and once the child has ended finds the
// device free.
#include <sys/wait.h>

#include "MiniHost.h"
#include "SimTestSupport.h"
#include "simulated-device/SharedDeviceView.h"
#include "tests/support/ChildProcess.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;
using kq::test::ChildProcess;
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

// Runs only in a child started by the test below.
TEST(HostProcess, DISABLED_StreamThenEnd) {
    if (const auto parent = kq::test::ThisChildRole(); parent && parent->arguments.size() == 1) {
        StreamThenEnd(parent->arguments[0], *parent);
    }
}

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

}  // namespace
