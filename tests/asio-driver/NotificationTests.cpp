// What the notification thread does on the reset event and on unit events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using kqwdm::IOCTL_KQWDM_CANCEL_BUFFER_MAP;
using kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT;
using test::Eventually;
using test::InstalledDevice;
using test::ShapedScenario;
using test::StreamDelivers;

using Messages = std::vector<std::pair<int32_t, int32_t>>;

Messages MessagesOf(const test::TestHost& host) {
    Messages messages;
    for (int i = 0; i < host.Messages(); ++i) {
        messages.emplace_back(host.Message(i).selector, host.Message(i).value);
    }
    return messages;
}

struct ResetCase {
    const char* what;
    bool buffers;
    int32_t supported;
    Messages messages;
};

class ResetRequest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetRequest, ReachesOnlyAHostWithCallbacks) {
    const ResetCase& c = GetParam();
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    host.resetSupported = c.supported;
    if (c.buffers) {
        ASSERT_EQ(driver.createBuffers(nullptr, 0, 64, host.Callbacks()), ASE_OK);
    }
    driver.OnResetRequest();
    EXPECT_EQ(MessagesOf(host), c.messages) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Notification, ResetRequest,
    ::testing::Values(ResetCase{"no buffers: dropped", false, 1, {}},
                      ResetCase{"a host that supports it", true, 1, {{kAsioSelectorSupported, kAsioResetRequest},
                                                                      {kAsioResetRequest, 0}}},
                      ResetCase{"a host that does not", true, 0, {{kAsioSelectorSupported, kAsioResetRequest}}}));

TEST(Notification, ResetEventAsksTheHost) {
    InstalledDevice installed(ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 96, host.Callbacks()), ASE_OK);
    ASSERT_TRUE(installed.Device().RequestReset());
    ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
    EXPECT_EQ(MessagesOf(host), (Messages{{kAsioSelectorSupported, kAsioResetRequest}, {kAsioResetRequest, 0}}));
}

// ---- the host's callbacks and disposeBuffers ---------------------------------

// A host whose callbacks live on the heap and go when it has disposed of its
// buffers, as hosts do. Its asioMessage can be held at the first call.
struct FreeingHost {
    static std::atomic<FreeingHost*> current;
    std::atomic<AsioOurs*> driver{nullptr};
    std::atomic<bool> holdFirstMessage{false};
    std::atomic<bool> freed{false};
    std::atomic<int> messages{0};
    std::atomic<int> messagesReturned{0};
    std::atomic<int> lateMessages{0};  // through callbacks the host has freed

    static int32_t KQ_ASIO_CDECL Message(int32_t /*selector*/, int32_t /*value*/, void*, double*) {
        FreeingHost& host = *current.load();
        if (host.messages.fetch_add(1) == 0 && host.holdFirstMessage.load()) {
            // Held until the host's thread, in disposeBuffers, has withdrawn
            // the callbacks; then, while a driver that does not wait for this
            // call would have let the host free them, a little longer.
            test::Eventually([&] { return host.driver.load()->m_callbacks.load() == nullptr; });
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (!host.freed.load() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
        }
        host.messagesReturned.fetch_add(1);
        return 1;
    }
    static int32_t KQ_ASIO_CDECL LateMessage(int32_t, int32_t, void*, double*) {
        current.load()->lateMessages.fetch_add(1);
        return 0;
    }
    static void KQ_ASIO_CDECL Switch(int32_t, ASIOBool) {}

    // New callbacks for one createBuffers.
    static std::unique_ptr<ASIOCallbacks> NewCallbacks() {
        auto callbacks = std::make_unique<ASIOCallbacks>();
        *callbacks = ASIOCallbacks{};
        callbacks->bufferSwitch = Switch;
        callbacks->asioMessage = Message;
        return callbacks;
    }
    // What freeing leaves: any call through them is counted as late.
    void Free(std::unique_ptr<ASIOCallbacks> callbacks) {
        callbacks->asioMessage = LateMessage;
        freed = true;
        callbacks.reset();
    }
};
std::atomic<FreeingHost*> FreeingHost::current{nullptr};

// disposeBuffers returns only after a message in progress has finished: the
// host's asioMessage is held inside the reset request until the callbacks
// have been withdrawn, and the host frees them as soon as disposeBuffers
// returns.
TEST(Notification, DisposeWaitsForAMessageInProgress) {
    FreeingHost host;  // outlives the driver
    FreeingHost::current = &host;
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    host.driver = &driver;
    host.holdFirstMessage = true;
    std::unique_ptr<ASIOCallbacks> callbacks = FreeingHost::NewCallbacks();
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 64, callbacks.get()), ASE_OK);
    ASSERT_TRUE(installed.Device().RequestReset());
    ASSERT_TRUE(Eventually([&] { return host.messages.load() == 1; }));
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    // The message in progress has returned before disposeBuffers did.
    EXPECT_EQ(host.messagesReturned.load(), 1);
    host.Free(std::move(callbacks));
    // The driver withdrew the callbacks during the first call: no second.
    EXPECT_EQ(host.messages.load(), 1);
    EXPECT_EQ(host.lateMessages.load(), 0);
}

// Reset requests racing with disposeBuffers, the host freeing its callbacks
// each time (meant for the sanitizer builds).
TEST(Notification, ResetRequestsRacingWithDispose) {
    FreeingHost host;  // outlives the driver
    FreeingHost::current = &host;
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    host.driver = &driver;
    for (int round = 0; round < 500; ++round) {
        std::unique_ptr<ASIOCallbacks> callbacks = FreeingHost::NewCallbacks();
        ASSERT_EQ(driver.createBuffers(nullptr, 0, 64, callbacks.get()), ASE_OK);
        ASSERT_TRUE(installed.Device().RequestReset());
        if (round % 2 == 0) {
            std::this_thread::yield();
        }
        ASSERT_EQ(driver.disposeBuffers(), ASE_OK);
        host.Free(std::move(callbacks));
    }
    EXPECT_EQ(host.lateMessages.load(), 0);
}

// A host that answers the reset request inside its asioMessage, on the
// notification thread: it stops and disposes of its buffers there, as a
// simple host does. Neither call may wait for the message it is made from.
struct DisposingHost {
    static constexpr ASIOError kNotYet = 1;
    static std::atomic<AsioOurs*> driver;
    static std::atomic<ASIOError> stopped;
    static std::atomic<ASIOError> disposed;

    static int32_t KQ_ASIO_CDECL Message(int32_t selector, int32_t, void*, double*) {
        if (selector == kAsioResetRequest) {
            stopped = driver.load()->stop();
            disposed = driver.load()->disposeBuffers();
        }
        return 1;
    }
    static void KQ_ASIO_CDECL Switch(int32_t, ASIOBool) {}
};
std::atomic<AsioOurs*> DisposingHost::driver{nullptr};
std::atomic<ASIOError> DisposingHost::stopped{DisposingHost::kNotYet};
std::atomic<ASIOError> DisposingHost::disposed{DisposingHost::kNotYet};

TEST(Notification, HostMayStopAndDisposeInsideTheResetRequest) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    DisposingHost::driver = &driver;
    DisposingHost::stopped = DisposingHost::disposed = DisposingHost::kNotYet;
    ASIOCallbacks callbacks{};
    callbacks.bufferSwitch = DisposingHost::Switch;
    callbacks.asioMessage = DisposingHost::Message;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 64, &callbacks), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(installed.Device().RequestReset());
    ASSERT_TRUE(Eventually([] { return DisposingHost::disposed.load() != DisposingHost::kNotYet; }));
    EXPECT_EQ(DisposingHost::stopped.load(), ASE_OK);
    EXPECT_EQ(DisposingHost::disposed.load(), ASE_OK);
    // The host then makes its buffers again and streams, as after any reset.
    test::TestHost host;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 64, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_TRUE(StreamDelivers([&] { return host.Switches() >= 4; }));
    EXPECT_EQ(driver.stop(), ASE_OK);
}

class UnitEvent : public ::testing::TestWithParam<bool> {};

// With buffers, the unit's mapping request is cancelled and completed before
// the unregistration; the unit stays open, joined and counted, and keeps its
// block until the buffers are disposed.
TEST_P(UnitEvent, CancelsTheMappingBeforeTheUnregistration) {
    const bool buffers = GetParam();
    InstalledDevice installed(ShapedScenario({0, 2}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    if (buffers) {
        ASSERT_EQ(driver.createBuffers(nullptr, 0, 96, host.Callbacks()), ASE_OK);
    }
    ASSERT_TRUE(installed.Device().UnplugUnit(2));
    // With buffers the host is asked for a reset, after the unregistration.
    ASSERT_TRUE(Eventually([&] {
        return buffers ? host.ResetRequests() == 1 : installed.Count(2, IOCTL_KQWDM_UNREGISTER_UNIT) == 1;
    }));

    std::vector<uint32_t> order;
    for (const auto& entry : installed.Device().RequestLog()) {
        if (entry.position == 2 && (entry.code == IOCTL_KQWDM_CANCEL_BUFFER_MAP || entry.code == IOCTL_KQWDM_UNREGISTER_UNIT)) {
            order.push_back(entry.code);
        }
    }
    if (buffers) {
        EXPECT_EQ(order, (std::vector<uint32_t>{IOCTL_KQWDM_CANCEL_BUFFER_MAP, IOCTL_KQWDM_UNREGISTER_UNIT}));
    } else {
        EXPECT_EQ(order, (std::vector<uint32_t>{IOCTL_KQWDM_UNREGISTER_UNIT}));
    }
    UnitRecord& unit = driver.m_thread.m_units[2];
    EXPECT_FALSE(unit.MappingOutstanding());
    EXPECT_FALSE(installed.Device().Unit(2).mappingPending);
    EXPECT_EQ(unit.HoldsSharedBlock(), buffers);
    EXPECT_TRUE(unit.IsOpen());
    EXPECT_EQ(driver.m_thread.m_joined[2], 1);
    EXPECT_EQ(driver.m_thread.m_unitCount, 2);
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_UNREGISTER_UNIT), 0u);
    EXPECT_EQ(installed.Count(2, IOCTL_KQWDM_UNREGISTER_UNIT), 1u);

    if (buffers) {
        EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
        EXPECT_FALSE(unit.HoldsSharedBlock());
        EXPECT_EQ(installed.Count(2, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);  // not cancelled twice
    }
}

INSTANTIATE_TEST_SUITE_P(Notification, UnitEvent, ::testing::Bool());

// The buffer and reset events were given to the master alone: when it drops
// out, the host is asked for a reset, once; the master keeps its role and no
// unregistration is sent twice.
TEST(Notification, MasterDroppingOutAsksTheHostForAReset) {
    InstalledDevice installed(ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(installed.Device().UnplugUnit(0));
    ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_UNREGISTER_UNIT), 1u);
    EXPECT_EQ(driver.m_thread.m_pMaster, &driver.m_thread.m_units[0]);
    EXPECT_EQ(driver.m_thread.m_units[0].m_registration.masterFlag, 0u);
    // A second event for the same unit sends and asks nothing more. (The
    // thread takes the unit event before the reset event signalled after it.)
    plat::SetEvent(driver.m_thread.DeviceEvent(0));
    plat::SetEvent(driver.m_thread.DeviceEvent(kResetEventIndex));
    ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 2; }));
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_UNREGISTER_UNIT), 1u);
    // The host reacts as hosts do.
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    EXPECT_EQ(host.ResetRequests(), 2);
    for (int p = 0; p < 2; ++p) {
        EXPECT_FALSE(installed.Device().Unit(p).mappingPending);
    }
    // The set cannot stream again.
    EXPECT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()),
              ASE_NoMemory);
}

// The stream stops serving the host without a word from the kernel driver:
// the host is asked for a reset, once, and never left waiting for callbacks.
struct SilentStop {
    const char* name;
    std::vector<sim::Fault> faults;  // on the buffer-state request
    int resets;
};

void PrintTo(const SilentStop& c, std::ostream* out) { *out << c.name; }

class StreamGoesSilent : public ::testing::TestWithParam<SilentStop> {};

TEST_P(StreamGoesSilent, AsksTheHostForAResetOnlyWhenItLasts) {
    sim::Scenario scenario = ShapedScenario({0, 1});
    scenario.faults = GetParam().faults;
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 96, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    // Well past the failures: the device has polls answered again, or the
    // host has been told.
    ASSERT_TRUE(StreamDelivers([&] {
        return installed.Count(0, kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE) >= 20 && host.ResetRequests() >= GetParam().resets;
    }));
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(host.ResetRequests(), GetParam().resets);
    if (GetParam().resets == 0) {
        EXPECT_GT(host.Switches(), 5);
    }
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Notification, StreamGoesSilent,
    ::testing::Values(SilentStop{"OneFailedPoll", {test::FailNth(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, 0, 3)}, 0},
                      SilentStop{"ThreeFailedPollsInARow",
                                 {test::FailNth(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, 0, 2),
                                  test::FailNth(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, 0, 3),
                                  test::FailNth(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, 0, 4)},
                                 0},
                      SilentStop{"EveryPollFails", {test::FailAlways(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, 0)}, 1}),
    [](const ::testing::TestParamInfo<SilentStop>& info) { return std::string(info.param.name); });

// ---- runs of failed buffer-state polls, one buffer event at a time ----------

// A kernel driver that fails this many buffer-state requests in a row has
// stopped serving the stream (the driver's limit, stated here as the host
// sees it).
constexpr int kFailedPollsBeforeReset = 4;

// A stream whose buffer events the test gives one at a time: the clock ticks
// once at each start and then not for a minute, and the stall watch is off,
// so every poll is one the test asked for and every reset request comes from
// the polls.
class PollByPoll : public ::testing::Test {
protected:
    PollByPoll() : installed(OneTickAtStart()) {
        EXPECT_EQ(driver.createBuffers(nullptr, 0, 96, host.Callbacks()), ASE_OK);
    }
    static sim::Scenario OneTickAtStart() {
        sim::Scenario scenario = ShapedScenario({0});
        scenario.clockSpeed = 1e-6;
        return scenario;
    }
    uint64_t Polls() const { return installed.Count(0, kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE); }
    // Starts and waits for the clock's one poll.
    void Start() {
        const uint64_t before = Polls();
        ASSERT_EQ(driver.start(), ASE_OK);
        driver.m_stallTimeoutMs = plat::kInfinite;
        driver.m_thread.WakeThread();
        ASSERT_TRUE(StreamDelivers([&] { return Polls() == before + 1; }));
    }
    // One buffer event, and its poll. The thread takes an event only after
    // it has finished with the one before (its reset request included).
    void Poll() {
        const uint64_t before = Polls();
        plat::SetEvent(driver.m_thread.DeviceEvent(kBufferEventIndex));
        ASSERT_TRUE(StreamDelivers([&] { return Polls() == before + 1; }));
    }
    // The next `count` polls fail, each with a poll of its own.
    void FailedPolls(int count) {
        installed.Device().ClearFaults();
        for (int n = 1; n <= count; ++n) {
            ASSERT_TRUE(installed.Device().AddFault(
                test::FailNth(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, 0, static_cast<uint32_t>(n))));
        }
        for (int n = 0; n < count; ++n) {
            ASSERT_NO_FATAL_FAILURE(Poll());
        }
    }
    // A good poll: after it, every reset request of the polls before it has
    // reached the host.
    void GoodPoll() { Poll(); }

    InstalledDevice installed;
    test::TestHost host;
    AsioOurs driver{nullptr};
};

struct FailedRun {
    const char* name;
    int failures;  // in a row
    int resets;
};

void PrintTo(const FailedRun& c, std::ostream* out) { *out << c.name; }

class FailedPollRun : public PollByPoll, public ::testing::WithParamInterface<FailedRun> {};

// The run ends the stream exactly at the limit, and once however long it lasts.
TEST_P(FailedPollRun, AsksForOneResetAtTheLimit) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(FailedPolls(GetParam().failures));
    ASSERT_NO_FATAL_FAILURE(GoodPoll());
    EXPECT_EQ(host.ResetRequests(), GetParam().resets);
    EXPECT_EQ(installed.Device().FailureCount(0, kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE),
              static_cast<uint64_t>(GetParam().failures));
    EXPECT_EQ(driver.stop(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(Notification, FailedPollRun,
                         ::testing::Values(FailedRun{"OneShortOfTheLimit", kFailedPollsBeforeReset - 1, 0},
                                           FailedRun{"ExactlyTheLimit", kFailedPollsBeforeReset, 1},
                                           FailedRun{"TwiceTheLimitAndMore", 2 * kFailedPollsBeforeReset + 1, 1}),
                         [](const ::testing::TestParamInfo<FailedRun>& info) { return std::string(info.param.name); });

// Failures spread over a long stream, single ones and runs one short of the
// limit, each ended by a good poll: they never add up to a reset request.
TEST_F(PollByPoll, FailuresBetweenGoodPollsNeverAddUp) {
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int round = 0; round < 4; ++round) {
        for (const int run : {1, kFailedPollsBeforeReset - 1}) {
            ASSERT_NO_FATAL_FAILURE(FailedPolls(run));
            ASSERT_NO_FATAL_FAILURE(GoodPoll());
        }
    }
    EXPECT_EQ(host.ResetRequests(), 0);
    EXPECT_EQ(driver.stop(), ASE_OK);
}

// A stream stopped in the middle of a run of failures: the next start counts
// afresh, its own run one short of the limit asks for nothing.
TEST_F(PollByPoll, EveryStartCountsFailuresAfresh) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(FailedPolls(kFailedPollsBeforeReset - 1));
    ASSERT_EQ(driver.stop(), ASE_OK);
    installed.Device().ClearFaults();
    // The clock's poll at the start fails, and the rest of its run after it.
    ASSERT_TRUE(installed.Device().AddFault(test::FailNth(kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, 0, 1)));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(FailedPolls(kFailedPollsBeforeReset - 2));
    ASSERT_NO_FATAL_FAILURE(GoodPoll());
    EXPECT_EQ(host.ResetRequests(), 0);
    EXPECT_EQ(installed.Device().FailureCount(0, kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE),
              static_cast<uint64_t>(2 * (kFailedPollsBeforeReset - 1)));
    EXPECT_EQ(driver.stop(), ASE_OK);
}

// No buffer event at all for the stall time while streaming (the clock went
// away without a unit event): the host is asked for a reset, once.
TEST(Notification, StalledStreamAsksTheHostForAReset) {
    sim::Scenario scenario = ShapedScenario({0});
    scenario.clockSpeed = 1e-4;  // one tick, then none for as long as the test runs
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 96, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_NE(driver.StallTimeoutMs(), plat::kInfinite);
    driver.m_stallTimeoutMs = 20;  // the time limit shortened for the test
    driver.m_thread.WakeThread();
    ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(driver.StallTimeoutMs(), plat::kInfinite);
    EXPECT_EQ(host.ResetRequests(), 1);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

// A stall that ends without a restart (the buffer events come again and the
// device moves on): a later stall is reported again.
TEST(Notification, EveryStallAfterARecoveryIsReported) {
    sim::Scenario scenario = ShapedScenario({0});
    scenario.clockSpeed = 1e-6;  // one tick, then only the events the test gives
    std::atomic<uint32_t> polls{0};
    InstalledDevice installed(scenario);
    // Every poll finds the device at work on the half the host got last:
    // every poll is a switch.
    installed.Device().SetReplyFilter([&polls](int, uint32_t code, uint8_t* reply, uint32_t) {
        if (code == kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE) {
            reinterpret_cast<kqwdm::KQWDM_BUFFER_STATE*>(reply)->currentHalf = polls++ % 2;
        }
    });
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 96, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(StreamDelivers([&] { return host.Switches() == 2; }));  // the clock's one tick
    driver.m_stallTimeoutMs = 20;  // the time limit shortened for the test
    driver.m_thread.WakeThread();
    ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
    plat::SetEvent(driver.m_thread.DeviceEvent(kBufferEventIndex));
    ASSERT_TRUE(StreamDelivers([&] { return host.Switches() == 3; }));
    EXPECT_TRUE(Eventually([&] { return host.ResetRequests() == 2; })) << "the second stall went unreported";
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

// A kernel driver that accepts the master's start but never signals the
// buffer event it was given (its clock signals an event of this port's own).
class SilentBufferEvent final : public plat::DevicePort {
public:
    explicit SilentBufferEvent(sim::SimulatedDevice& device)
        : m_device(device), m_decoy(plat::NewEvent(false)) {
        plat::SetDevicePort(this);
    }
    ~SilentBufferEvent() override {
        plat::SetDevicePort(&m_device);
        plat::CloseHandle(m_decoy);
    }
    SilentBufferEvent(const SilentBufferEvent&) = delete;
    SilentBufferEvent& operator=(const SilentBufferEvent&) = delete;

    plat::Handle Open(const char* path) override { return m_device.Open(path); }
    plat::Handle OpenW(const WChar* path) override { return m_device.OpenW(path); }
    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override {
        if (code == kqwdm::IOCTL_KQWDM_START_STREAM && inBytes >= sizeof(kqwdm::KQWDM_START_STREAM)) {
            auto* request = static_cast<kqwdm::KQWDM_START_STREAM*>(in);
            if (request->masterFlag != 0) {
                request->bufferEvent = kqwdm::EncodeHandle(m_decoy);
            }
        }
        return m_device.Control(device, code, in, inBytes, out, outBytes, returned, overlapped);
    }
    bool Close(plat::Handle device) override { return m_device.Close(device); }

private:
    sim::SimulatedDevice& m_device;
    const plat::Handle m_decoy;
};

// Nothing but the driver's own stall time limit notices such a stream: no
// buffer event ever wakes the notification thread, and the test does not.
TEST(Notification, StartThatNeverSignalsIsNoticedByTheStallTimeout) {
    InstalledDevice installed(ShapedScenario({0}));
    SilentBufferEvent port(installed.Device());
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 96, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_TRUE(Eventually([&] { return host.ResetRequests() == 1; })) << "the stalled start went unnoticed";
    EXPECT_TRUE(installed.Device().Clock().running);
    EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE), 0u);
    EXPECT_EQ(host.Switches(), 1);
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

// A further unit drops out while streaming: its inputs read silence from
// then on, not the last halves it recorded; the host is asked for a reset.
TEST(Notification, DroppedUnitInputsReadSilence) {
    InstalledDevice installed(ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(StreamDelivers([&] { return installed.Device().Unit(1).halvesWritten >= 4; }));
    ASSERT_TRUE(installed.Device().UnplugUnit(1));
    ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
    const std::size_t halfBytes = 96 * 4;
    for (const ASIOBufferInfo& info : infos) {
        if (info.isInput == ASIOFalse || info.channelNum < 2) {
            continue;  // unit 1 holds input channels 2 and 3
        }
        for (int half = 0; half < 2; ++half) {
            const auto* bytes = static_cast<const uint8_t*>(info.buffers[half]);
            EXPECT_EQ(std::count(bytes, bytes + halfBytes, uint8_t{0}), static_cast<std::ptrdiff_t>(halfBytes))
                << "input " << info.channelNum << ", half " << half;
        }
    }
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

}  // namespace
}  // namespace kq::asio
