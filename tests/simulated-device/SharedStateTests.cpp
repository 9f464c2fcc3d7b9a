// The persistent state shared between processes. Two devices on one shared
// name stand for two processes (a streaming host and the settings program);
// ActAsProcess makes one of them look like a process that has ended.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "MiniHost.h"
#include "SimTestSupport.h"
#include "simulated-device/SharedDeviceView.h"
#include "simulated-device/SharedStateName.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

// Checks the state that SimulatedDevice objects share when their scenarios name the same
// shared-state region. Settings, registration, join info, streaming ownership and open handles set
// through one device must be seen through the other. Each test gets a fresh region name from
// UniqueStateName. ActAsProcess lets one device pose as an ended process, so the test can check
// that what it held is released. SharedDeviceView reads the same region from outside any device,
// by name or through a scenario file.
constexpr int32_t kFrames = 64;
constexpr std::size_t kBytes = BlockBytes(kFrames, 4, 2, 2);

// Builds count units plus a device line naming the region, with any extra device lines placed
// after it.
Scenario SharedUnits(int count, const std::string& name, const std::string& deviceLines = "") {
    return Units(count, "shared-state = " + name + "\n" + deviceLines);
}

// Nanoseconds on the steady clock, the scale that lastSignalNs is compared against.
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the host's driver announces once it has joined its units.
void Announce(SimulatedDevice& device, plat::Handle unit, int32_t units, uint32_t rate) {
    KQWDM_JOIN_INFO join{};
    join.unitCount = units;
    join.sampleRate = rate;
    EXPECT_TRUE(Send(device, unit, IOCTL_KQWDM_SET_JOIN_INFO, join));
}

// Registers the unit with masterFlag 1 for the master and 0 otherwise, and returns whether the
// request succeeded.
bool Register(SimulatedDevice& device, plat::Handle unit, bool master) {
    KQWDM_REGISTRATION registration{};
    registration.masterFlag = master ? 1 : 0;
    return Send(device, unit, IOCTL_KQWDM_REGISTER_UNIT, registration);
}

// Sends two starts on the unit: first one with zeroed arguments, which is only expected to
// succeed, then one with masterFlag and the encoded buffer-event handle, whose result is returned.
bool StartMaster(SimulatedDevice& device, plat::Handle unit, const Event& bufferEvent) {
    KQWDM_START_STREAM start{};
    EXPECT_TRUE(Send(device, unit, IOCTL_KQWDM_START_STREAM, start));
    start.masterFlag = 1;
    start.bufferEvent = EncodeHandle(bufferEvent.get());
    return Send(device, unit, IOCTL_KQWDM_START_STREAM, start);
}

// Settings written through setup must be read back through host. Host then registers both units,
// announces 2 units at 48000, sets the mixed flag on unit 1 and the rate on unit 0, and setup must
// see all of it. registrationOwner must resolve to this process's id. Closing host's handles
// unregisters the units and clears the join info.
TEST(SharedState, WhatOneProcessStoresTheOtherReads) {
    const std::string name = UniqueStateName("device");
    SimulatedDevice host(SharedUnits(2, name));
    SimulatedDevice setup(SharedUnits(2, name));
    EXPECT_TRUE(host.SharesState());
    EXPECT_EQ(setup.SharedStateName(), name);

    SettingsRecord record = ReadOnce(setup, 0);
    record.bufferLevel = 3;
    record.optionD = 9;
    EXPECT_EQ(WriteOnce(setup, 0, record), 0);
    EXPECT_EQ(ReadOnce(host, 0).bufferLevel, 3) << "the settings program's write is what the driver reads";
    EXPECT_EQ(ReadOnce(host, 0).optionD, 9);

    plat::Handle units[2] = {host.Open(DevicePathA(0).c_str()), host.Open(DevicePathA(1).c_str())};
    for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(Register(host, units[p], p == 0));
        Announce(host, units[p], 2, 48000);
    }
    KQWDM_MIXED_FLAG mixed{};
    mixed.mixedFlag = 1;
    EXPECT_TRUE(Send(host, units[1], IOCTL_KQWDM_SET_MIXED_FLAG, mixed));
    KQWDM_SET_SAMPLE_RATE rate{};
    rate.sampleRate = 48000;
    EXPECT_TRUE(Send(host, units[0], IOCTL_KQWDM_SET_SAMPLE_RATE, rate));

    for (int p = 0; p < 2; ++p) {
        const KQWDM_JOIN_INFO join = JoinOnce(setup, p);
        EXPECT_EQ(join.unitCount, 2) << "unit " << p;
        EXPECT_EQ(join.sampleRate, 48000u);
    }
    const UnitPersistentState master = setup.PersistentState(0);
    EXPECT_EQ(master.registered, 1u);
    EXPECT_EQ(master.masterRegistered, 1u);
    EXPECT_EQ(master.confirmedSampleRate, 48000u);
    EXPECT_EQ(setup.OwnerProcessId(master.registrationOwner), plat::CurrentProcessId());
    EXPECT_EQ(setup.PersistentState(1).mixedFlag, 1u);

    host.Close(units[0]);
    host.Close(units[1]);
    EXPECT_EQ(JoinOnce(setup, 0).unitCount, 0) << "the driver let go of its set";
    EXPECT_EQ(setup.PersistentState(0).registered, 0u);
}

// While MiniHost streams both of host's units, setup's write is answered 1 and not stored. Setup
// can neither lend memory to nor start the clock on a unit that host streams, and both attempts
// fail with kErrorBusy. After Stop the same write is stored.
TEST(SharedState, AWriteWhileTheOtherProcessStreamsIsAnsweredInUse) {
    const std::string name = UniqueStateName("device");
    SimulatedDevice host(SharedUnits(2, name));
    SimulatedDevice setup(SharedUnits(2, name));
    MiniHost streaming(host, 2, kFrames);
    ASSERT_TRUE(streaming.Start(nullptr));
    ASSERT_TRUE(streaming.Step(nullptr));

    SettingsRecord record = ReadOnce(setup, 1);
    record.bufferLevel = 1;
    EXPECT_EQ(WriteOnce(setup, 1, record), 1);
    EXPECT_EQ(ReadOnce(host, 1).bufferLevel, 5) << "nothing stored";
    {
        plat::Handle other = setup.Open(DevicePathA(1).c_str());
        // The unit is the other process's: no memory lent, no start.
        PendingMap map(setup, other, kFrames, kBytes);
        EXPECT_FALSE(map.Pending());
        EXPECT_EQ(map.error, kErrorBusy);
        Event buffer;
        KQWDM_START_STREAM start{};
        start.masterFlag = 1;
        start.bufferEvent = EncodeHandle(buffer.get());
        EXPECT_FALSE(Send(setup, other, IOCTL_KQWDM_START_STREAM, start)) << "the clock runs in the other process";
        EXPECT_EQ(plat::GetLastError(), kErrorBusy);
        setup.Close(other);
    }

    streaming.Stop();
    EXPECT_EQ(WriteOnce(setup, 1, record), 0);
    EXPECT_EQ(ReadOnce(host, 1).bufferLevel, 1);
}

// Host registers both units, lends memory to each, starts unit 1 and then unit 0 as master, so
// setup's write is answered as in use. ActAsProcess then hands everything host holds to an ended
// process. Every owner field, streaming flag and registration flag must reset even though host
// never sent a stop or an unregistration.
TEST(SharedState, WhatAProcessThatEndedHeldIsLetGo) {
    const std::string name = UniqueStateName("device");
    SimulatedDevice host(SharedUnits(2, name));
    SimulatedDevice setup(SharedUnits(2, name));
    plat::Handle units[2] = {host.Open(DevicePathA(0).c_str()), host.Open(DevicePathA(1).c_str())};
    std::unique_ptr<PendingMap> maps[2];
    for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(Register(host, units[p], p == 0));
        Announce(host, units[p], 2, 48000);
        maps[p] = std::make_unique<PendingMap>(host, units[p], kFrames, kBytes);
    }
    KQWDM_START_STREAM start{};
    ASSERT_TRUE(Send(host, units[1], IOCTL_KQWDM_START_STREAM, start));
    Event buffer;
    ASSERT_TRUE(StartMaster(host, units[0], buffer));
    const SettingsRecord record = ReadOnce(setup, 0);
    ASSERT_EQ(WriteOnce(setup, 0, record), 1);

    // The host's process ends without a word: no stop, no unregistration.
    host.ActAsProcess(kEndedProcessId);
    EXPECT_EQ(WriteOnce(setup, 0, record), 0) << "an ended process does not keep the device in use";
    EXPECT_EQ(JoinOnce(setup, 1).unitCount, 0) << "nor its device set";
    for (int p = 0; p < 2; ++p) {
        const UnitPersistentState state = setup.PersistentState(p);
        EXPECT_EQ(state.streaming, 0u) << p;
        EXPECT_EQ(state.registered, 0u) << p;
        EXPECT_EQ(state.streamingOwner, 0u) << p;
        EXPECT_EQ(state.registrationOwner, 0u) << p;
    }

    // The next host (here in the settings program's place) gets the device,
    // and what is left of the old one's handles takes nothing from it.
    MiniHost next(setup, 2, kFrames);
    ASSERT_TRUE(next.Start(nullptr));
    ASSERT_TRUE(next.Step(nullptr));
    host.Close(units[0]);
    host.Close(units[1]);
    // Closing host's old handles completes its pending mappings, yet must leave the streaming and
    // registration that next now holds in place.
    EXPECT_TRUE(maps[0]->event.Signalled()) << "closing its handles completed the old mappings";
    EXPECT_TRUE(maps[1]->event.Signalled());
    EXPECT_EQ(setup.PersistentState(0).streaming, 1u);
    EXPECT_EQ(setup.PersistentState(0).registered, 1u);
    EXPECT_EQ(WriteOnce(setup, 0, record), 1);
    EXPECT_TRUE(next.Step(nullptr)) << "the new host's clock still runs";
}

TEST(SharedState, ASecondOpenIsRefusedAcrossProcesses) {
    const std::string name = UniqueStateName("device");
    // With second-open = no, an open handle in host makes setup's open fail with a sharing
    // violation. The open succeeds again once the handle is closed or once host poses as an ended
    // process.
    SimulatedDevice host(SharedUnits(1, name, "second-open = no\n"));
    SimulatedDevice setup(SharedUnits(1, name, "second-open = no\n"));
    plat::Handle held = host.Open(DevicePathA(0).c_str());
    ASSERT_NE(held, plat::kInvalidHandle);
    EXPECT_EQ(setup.Open(DevicePathA(0).c_str()), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
    host.Close(held);
    plat::Handle free = setup.Open(DevicePathA(0).c_str());
    EXPECT_NE(free, plat::kInvalidHandle);
    setup.Close(free);

    held = host.Open(DevicePathA(0).c_str());
    host.ActAsProcess(kEndedProcessId);
    free = setup.Open(DevicePathA(0).c_str());
    EXPECT_NE(free, plat::kInvalidHandle) << "the handles of an ended process are closed";
    setup.Close(free);
    host.Close(held);
}

TEST(SharedState, TheFirstProcessFillsTheUnitsInUntilEveryUserHasGone) {
    const std::string name = UniqueStateName("device");
    // Each unit section gets the same buffer level, so the level read back shows which scenario
    // filled in the region.
    const auto scenario = [&](int level, int units) {
        std::string text = "[device]\nshared-state = " + name + "\n";
        for (int p = 0; p < units; ++p) {
            text += "[unit " + std::to_string(p) + "]\nbuffer-level = " + std::to_string(level) + "\n";
        }
        return Parse(text);
    };
    // The first device, one unit at level 2, fills in the region. A later device with two units at
    // level 7 sees level 2 and cannot open unit 1. Only after both are destroyed does the next
    // device fill the region from its own scenario.
    auto first = std::make_unique<SimulatedDevice>(scenario(2, 1));
    {
        SimulatedDevice later(scenario(7, 2));
        EXPECT_EQ(ReadOnce(later, 0).bufferLevel, 2) << "the state the first process filled in";
        EXPECT_EQ(later.Open(DevicePathA(1).c_str()), plat::kInvalidHandle) << "its units, too";
    }
    first.reset();
    SimulatedDevice next(scenario(7, 2));
    EXPECT_EQ(ReadOnce(next, 0).bufferLevel, 7) << "a device nobody used any more starts afresh";
}

// A region whose last user marked it retired but did not get to remove its
// name (or whose words were garbled) is filled afresh rather than refused.
TEST(SharedState, AStaleRetiredRegionIsRebuilt) {
    const std::string name = UniqueStateName("stale");
    {
        // Creates the region by hand with retired set and magic overwritten. The scope then closes
        // the mapping, leaving only the name behind.
        plat::SharedMemory memory;
        ASSERT_TRUE(memory.Create(name, sizeof(SharedRegion)));
        auto* const region = static_cast<SharedRegion*>(memory.Address());
        region->magic = 0xDEADBEEF;
        region->retired = 1;
    }
    {
        SimulatedDevice first(SharedUnits(1, name));
        SimulatedDevice second(SharedUnits(1, name));
        EXPECT_TRUE(first.SharesState());
        SettingsRecord record = ReadOnce(first, 0);
        record.bufferLevel = 1;
        EXPECT_EQ(WriteOnce(first, 0, record), 0);
        EXPECT_EQ(ReadOnce(second, 0).bufferLevel, 1) << "the two share again";
    }
}

// A device that lets go of the shared state (its module unloaded) frees its
// attachment: many more such devices than the region has room for still
// share, and a device beside them sees what they hold.
TEST(SharedState, ADetachedDeviceLeavesNoAttachmentBehind) {
    // Each of 3 * kMaxAttachments devices attaches, registers unit 0 and then detaches. The
    // registration must vanish at the detach. Every attach must succeed, which works only if each
    // detach frees its attachment slot.
    const std::string name = UniqueStateName("detach");
    SimulatedDevice beside(SharedUnits(1, name));
    std::vector<std::unique_ptr<SimulatedDevice>> unloaded;  // never destroyed before the end, like a DLL's
    for (int i = 0; i < 3 * kMaxAttachments; ++i) {
        unloaded.push_back(std::make_unique<SimulatedDevice>(SharedUnits(1, name)));
        ASSERT_TRUE(unloaded.back()->SharesState()) << "load " << i;
        plat::Handle unit = unloaded.back()->Open(DevicePathA(0).c_str());
        ASSERT_TRUE(Register(*unloaded.back(), unit, true));
        EXPECT_EQ(beside.PersistentState(0).registered, 1u);
        unloaded.back()->DetachSharedState();
        EXPECT_FALSE(unloaded.back()->SharesState());
        EXPECT_EQ(beside.PersistentState(0).registered, 0u) << "let go with the attachment";
    }
}

TEST(SharedState, DevicesWithoutANameKeepTheirStateToThemselves) {
    // Both an empty shared-state and the name private leave each device with state of its own, so
    // a write through one leaves the other at the default level 5.
    for (const std::string& lines : {std::string(), std::string("shared-state = private\n")}) {
        SimulatedDevice one(Units(1, lines));
        SimulatedDevice two(Units(1, lines));
        EXPECT_FALSE(one.SharesState());
        EXPECT_TRUE(one.SharedStateName().empty());
        SettingsRecord record = ReadOnce(one, 0);
        record.bufferLevel = 1;
        EXPECT_EQ(WriteOnce(one, 0, record), 0);
        EXPECT_EQ(ReadOnce(two, 0).bufferLevel, 5) << lines;
    }
}

TEST(SharedStateName, FollowsTheFileUnlessTheScenarioChose) {
    // SharedStateNameForFile must give the same name for a path that contains "/./" and a
    // different name for another file. ShareStateByFile keeps a name the scenario chose, keeps
    // private as not shared, and gives an unnamed scenario the file's name.
    const std::string folder = ::testing::TempDir();
    const std::string file = folder + "/kq-shared-name-" + std::to_string(plat::CurrentProcessId()) + ".kq";
    std::ofstream(file) << "[unit 0]\n";
    EXPECT_EQ(SharedStateNameForFile(file), SharedStateNameForFile(folder + "/./" + file.substr(folder.size() + 1)));
    EXPECT_NE(SharedStateNameForFile(file), SharedStateNameForFile(file + ".other"));

    Scenario chosen = Parse("[device]\nshared-state = mine\n");
    ShareStateByFile(chosen, file);
    EXPECT_EQ(chosen.sharedState, "mine");
    Scenario closed = Parse("[device]\nshared-state = private\n");
    ShareStateByFile(closed, file);
    EXPECT_FALSE(SharesState(closed));
    Scenario open = Parse("[unit 0]\n");
    ShareStateByFile(open, file);
    EXPECT_EQ(open.sharedState, SharedStateNameForFile(file));
    EXPECT_TRUE(SharesState(open));
    std::remove(file.c_str());
}

// Before streaming, the view reports the clock stopped, masterPosition -1 and no signals. During
// eight steps the signal sequence must keep up with the events seen, and each stamp must fall
// between the start time and now. After Stop, the view's figures must match the device's own
// ClockStats field for field.
TEST(SharedDeviceView, ReadsTheClockOfTheProcessThatStreams) {
    const std::string name = UniqueStateName("device");
    SimulatedDevice device(SharedUnits(1, name));
    const auto view = SharedDeviceView::OpenName(name);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Name(), name);
    SharedClockFigures figures = view->Clock();
    EXPECT_EQ(figures.running, 0u);
    EXPECT_EQ(figures.masterPosition, -1);
    EXPECT_EQ(figures.signalSequence, 0u);

    const int64_t before = SteadyNs();
    {
        MiniHost host(device, 1, kFrames);
        ASSERT_TRUE(host.Start(nullptr));
        uint64_t lastSequence = 0;
        for (uint64_t events = 1; events <= 8; ++events) {
            ASSERT_TRUE(host.Step(nullptr));
            figures = view->Clock();
            // the figures of a tick are in place before its event is signalled
            EXPECT_GE(figures.signalSequence, events);
            EXPECT_GE(figures.signalSequence, lastSequence);
            EXPECT_GE(figures.lastSignalNs, before);
            EXPECT_LE(figures.lastSignalNs, SteadyNs());
            lastSequence = figures.signalSequence;
            // ... and so is the stamp read without the lock, here and through the view
            EXPECT_GE(device.LastSignal().sequence, events);
            EXPECT_GE(view->LastSignal().sequence, events);
        }
        EXPECT_EQ(figures.running, 1u);
        EXPECT_EQ(figures.masterPosition, 0);
        EXPECT_EQ(figures.ownerProcessId, plat::CurrentProcessId());
        EXPECT_EQ(view->Unit(0).streaming, 1u);
        host.Stop();
    }
    const ClockStats stats = device.Clock();
    figures = view->Clock();
    EXPECT_EQ(figures.running, 0u);
    EXPECT_EQ(figures.ticks, stats.ticks);
    EXPECT_EQ(figures.signalSequence, stats.signalSequence);
    EXPECT_EQ(figures.signalSequence, stats.ticks) << "every tick signalled the event";
    EXPECT_EQ(figures.lastSignalNs, stats.lastSignalNs);
    EXPECT_EQ(device.LastSignal().sequence, stats.signalSequence);
    EXPECT_EQ(device.LastSignal().ns, stats.lastSignalNs);
    EXPECT_EQ(view->LastSignal().sequence, stats.signalSequence);
    EXPECT_EQ(view->LastSignal().ns, stats.lastSignalNs);
    EXPECT_EQ(figures.missedHalves, stats.missedHalves);
    EXPECT_EQ(figures.processedHalves, stats.processedHalves);
    EXPECT_EQ(figures.polls, stats.polls);
    EXPECT_EQ(view->Unit(0).streaming, 0u);
    EXPECT_EQ(view->Unit(kUnitPositions).present, 0u);
}

// OpenName of an unused name and Open of a missing file both find nothing. A file whose device
// shares state through that file is found while the device lives, and the file of a private device
// is never found. Once the device is destroyed, the name is gone.
TEST(SharedDeviceView, FindsOnlyADeviceThatSharesItsState) {
    EXPECT_EQ(SharedDeviceView::OpenName(UniqueStateName("nobody")), nullptr);
    const std::string stem = ::testing::TempDir() + "/kq-view-" + std::to_string(plat::CurrentProcessId());
    const std::string shared = stem + "-shared.kq";
    const std::string closed = stem + "-private.kq";
    std::ofstream(shared) << "[unit 0]\n";
    std::ofstream(closed) << "[device]\nshared-state = private\n[unit 0]\n";
    EXPECT_EQ(SharedDeviceView::Open(stem + "-missing.kq"), nullptr);
    {
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(LoadScenarioFile(shared, scenario, error)) << error;
        ShareStateByFile(scenario, shared);
        SimulatedDevice device(scenario);
        SimulatedDevice privately(Parse("[device]\nshared-state = private\n[unit 0]\n"));
        const auto view = SharedDeviceView::Open(shared);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Name(), device.SharedStateName());
        EXPECT_EQ(view->Unit(0).present, 1u);
        EXPECT_EQ(SharedDeviceView::Open(closed), nullptr);
    }
    EXPECT_EQ(SharedDeviceView::Open(shared), nullptr) << "its last user has gone";
    std::remove(shared.c_str());
    std::remove(closed.c_str());
}

}  // namespace
