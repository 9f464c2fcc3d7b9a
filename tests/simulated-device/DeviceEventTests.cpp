// The events the device sets on its own: unit events on unplug, the reset
// event on request, the buffer event from the hardware clock.
#include "MiniHost.h"
#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

bool Register(SimulatedDevice& device, plat::Handle h, bool master, plat::Handle resetEvent, plat::Handle unitEvent) {
    KQWDM_REGISTRATION record{};
    record.masterFlag = master ? 1 : 0;
    // The reset event travels only in a master's record. For a non-master it stays 0 even if a
    // handle is passed in.
    record.resetEvent = master ? EncodeHandle(resetEvent) : 0;
    record.unitEvent = EncodeHandle(unitEvent);
    return Send(device, h, IOCTL_KQWDM_REGISTER_UNIT, record);
}

// The fixture gives unit 0 a master registration carrying both the reset event and its unit event,
// and gives unit 1 a plain registration carrying only its unit event. The events are declared
// before the device. This means they are constructed before the constructor body hands them out,
// and they are destroyed only after the device is gone.
class DeviceEvents : public ::testing::Test {
protected:
    DeviceEvents() : device(Units(2)) {
        unit0 = device.Open(DevicePathA(0).c_str());
        unit1 = device.Open(DevicePathA(1).c_str());
        EXPECT_TRUE(Register(device, unit0, true, reset.get(), unitEvents[0].get()));
        EXPECT_TRUE(Register(device, unit1, false, nullptr, unitEvents[1].get()));
    }
    Event reset;
    Event unitEvents[2];
    SimulatedDevice device;
    plat::Handle unit0;
    plat::Handle unit1;
};

// Unplugging a registered unit signals that unit's own event and no other event. A second unplug
// of the same position returns false because the unit is already absent.
TEST_F(DeviceEvents, UnplugSignalsThatUnitsEventAndTheUnitIsGone) {
    EXPECT_TRUE(device.UnplugUnit(1));
    EXPECT_TRUE(unitEvents[1].Signalled());
    EXPECT_FALSE(unitEvents[0].Signalled());
    EXPECT_FALSE(reset.Signalled());
    EXPECT_EQ(device.PersistentState(1).present, 0u);
    EXPECT_FALSE(device.UnplugUnit(1)) << "already gone";

    // While the unit is gone, opening it by path fails as if the file did not exist.
    EXPECT_EQ(device.Open(DevicePathA(1).c_str()), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);

    KQWDM_SAMPLE_RATE rate{};
    // A handle opened before the unplug still reaches the device, but a data request on it fails
    // with kErrorDevNotExist.
    EXPECT_FALSE(Send(device, unit1, IOCTL_KQWDM_GET_SAMPLE_RATE, rate));
    EXPECT_EQ(plat::GetLastError(), kErrorDevNotExist);
    // what lets a driver let go still works
    KQWDM_STOP_STREAM stop{};
    // Stop, unregister and close still succeed on the orphaned handle. A driver can therefore tear
    // down its state without special cases.
    EXPECT_TRUE(Send(device, unit1, IOCTL_KQWDM_STOP_STREAM, stop));
    KQWDM_REGISTRATION registration{};
    EXPECT_TRUE(Send(device, unit1, IOCTL_KQWDM_UNREGISTER_UNIT, registration));
    EXPECT_EQ(device.PersistentState(1).registered, 0u);
    EXPECT_TRUE(device.Close(unit1));

    EXPECT_TRUE(Send(device, unit0, IOCTL_KQWDM_GET_SAMPLE_RATE, rate)) << "the other unit carries on";
}

// Replug applies only to a position the scenario defines whose unit is absent. Bringing a unit
// back signals the master's reset event and leaves the unit with no registration, join
// information, unit event or mapping.
TEST_F(DeviceEvents, ReplugSignalsTheMastersResetEventAndTheUnitIsFresh) {
    // A mapping left pending on unit 1 lets the test check what the replug does to it.
    PendingMap map(device, unit1, 64, BlockBytes(64, 4, 2, 2));
    ASSERT_TRUE(map.Pending());
    KQWDM_JOIN_INFO join{};
    join.unitCount = 2;
    join.sampleRate = 48000;
    // Join information is set here so the test can check that the replug clears it: joinUnitCount
    // reads back as 0.
    ASSERT_TRUE(Send(device, unit1, IOCTL_KQWDM_SET_JOIN_INFO, join));
    struct Refused {
        int position;
        const char* why;
    };
    // Positions -1 and 4 are out of range for this device. Position 2 is in range, but the
    // two-unit scenario has nothing there. Unit 1 is still present, so it cannot be replugged.
    // None of these refusals may signal the reset event.
    for (const Refused refused : {Refused{-1, "no such position"}, Refused{4, "no such position"},
                                  Refused{2, "the scenario has no unit there"}, Refused{1, "not gone"}}) {
        EXPECT_FALSE(device.ReplugUnit(refused.position)) << refused.position << ": " << refused.why;
    }
    EXPECT_FALSE(reset.Signalled());

    // A plain unplug, without asking for completion, leaves the mapping pending.
    ASSERT_TRUE(device.UnplugUnit(1));
    EXPECT_TRUE(unitEvents[1].Signalled());
    EXPECT_FALSE(map.event.Signalled()) << "the mapping waits for its cancel while the unit is gone";
    ASSERT_TRUE(device.ReplugUnit(1));
    EXPECT_TRUE(reset.Signalled()) << "the master hears that the set of units changed";
    EXPECT_FALSE(unitEvents[1].Signalled());
    EXPECT_FALSE(device.ReplugUnit(1)) << "present again";

    // The pending mapping is completed only at the replug, with kStatusDeviceNotConnected.
    EXPECT_TRUE(map.event.Signalled()) << "the old mapping went with the old unit";
    EXPECT_EQ(map.overlapped.Internal, kStatusDeviceNotConnected);
    const UnitPersistentState state = device.PersistentState(1);
    EXPECT_EQ(state.present, 1u);
    EXPECT_EQ(state.registered, 0u);
    EXPECT_EQ(state.registrationOwner, 0u);
    EXPECT_EQ(state.joinUnitCount, 0);
    EXPECT_EQ(device.Unit(1).unitEvent, nullptr);
    EXPECT_FALSE(device.Unit(1).mappingPending);
    EXPECT_EQ(device.PersistentState(0).registered, 1u) << "the other unit keeps its registration";
}

// A master that is unplugged and replugged mid-stream stops the shared clock and completes its
// mapping. A fresh host on the same device object can then open, register, map and start again.
TEST(Replug, ARepluggedMasterStreamsAgainForANewHost) {
    constexpr int32_t kFrames = 64;
    // This scenario line is passed to every unit that Units builds.
    SimulatedDevice device(Units(2, "clock-speed = 8"));
    {
        MiniHost old(device, 2, kFrames);
        ASSERT_TRUE(old.Start(nullptr));
        ASSERT_TRUE(old.Step(nullptr));
        ASSERT_TRUE(device.UnplugUnit(0));
        ASSERT_TRUE(device.ReplugUnit(0));
        EXPECT_FALSE(device.Clock().running) << "the old stream went with the unplugged master";
        EXPECT_TRUE(old.Map(0).event.Signalled());
    }  // the old host lets go as a driver that was asked for a reset
    // The old host was destroyed at the end of the scope above, so its handles are closed before
    // this host opens its own.
    MiniHost next(device, 2, kFrames);
    ASSERT_TRUE(next.Start(nullptr)) << "opened, registered, mapped and started again";
    uint64_t written = 0;
    // The loop steps up to 200 times until unit 0 reports a written half. The bound keeps a device
    // that never records from hanging the test.
    for (int i = 0; i < 200 && written == 0; ++i) {
        ASSERT_TRUE(next.Step(nullptr));
        written = device.Unit(0).halvesWritten;
    }
    EXPECT_GT(written, 0u) << "the replugged master records again";
}

// A reset request needs a registered master and signals only that master's reset event. Once the
// master unregisters, the request returns false and nothing is signalled.
TEST_F(DeviceEvents, ResetRequestSignalsTheMastersResetEvent) {
    EXPECT_TRUE(device.RequestReset());
    EXPECT_TRUE(reset.Signalled());
    EXPECT_FALSE(unitEvents[0].Signalled());
    EXPECT_FALSE(unitEvents[1].Signalled());

    KQWDM_REGISTRATION registration{};
    EXPECT_TRUE(Send(device, unit0, IOCTL_KQWDM_UNREGISTER_UNIT, registration));
    EXPECT_FALSE(device.RequestReset()) << "no master registered";
    EXPECT_FALSE(reset.Signalled());
}

// Unregistering drops the unit event the registration carried, so a later unplug has nothing to
// signal.
TEST_F(DeviceEvents, AnUnregisteredUnitIsUnpluggedSilently) {
    KQWDM_REGISTRATION registration{};
    EXPECT_TRUE(Send(device, unit1, IOCTL_KQWDM_UNREGISTER_UNIT, registration));
    EXPECT_TRUE(device.UnplugUnit(1));
    EXPECT_FALSE(unitEvents[1].Signalled());
}

// A registration belongs to the handle that made it. Closing a second handle on the same unit
// leaves it in place. Closing unit0 drops it, and then neither a reset request nor an unplug
// signals anything.
TEST_F(DeviceEvents, ClosingTheRegisteringHandleDropsTheRegistration) {
    plat::Handle flagQuery = device.Open(DevicePathA(0).c_str());
    device.Close(flagQuery);
    EXPECT_EQ(device.PersistentState(0).registered, 1u) << "another handle's close leaves it";
    device.Close(unit0);
    EXPECT_EQ(device.PersistentState(0).registered, 0u);
    EXPECT_FALSE(device.RequestReset());
    EXPECT_TRUE(device.UnplugUnit(0));
    EXPECT_FALSE(unitEvents[0].Signalled());
}

// A master start signals the buffer event at once, without waiting for a clock period. The wait
// limit of 5000 leaves room for a slow machine.
TEST_F(DeviceEvents, TheMastersStartSignalsTheBufferEventAtOnce) {
    Event buffer;
    // The mapping has to exist first. The request log test shows that a master start without one
    // fails with kErrorNotReady.
    PendingMap map(device, unit0, 64, BlockBytes(64, 4, 2, 2));
    KQWDM_START_STREAM start{};
    start.masterFlag = 1;
    start.bufferEvent = EncodeHandle(buffer.get());
    ASSERT_TRUE(Send(device, unit0, IOCTL_KQWDM_START_STREAM, start));
    EXPECT_TRUE(buffer.Signalled(5000)) << "tick 0 comes with the start";
    KQWDM_STOP_STREAM stop{};
    stop.masterFlag = 1;
    // A stop with the master flag also stops the shared clock.
    EXPECT_TRUE(Send(device, unit0, IOCTL_KQWDM_STOP_STREAM, stop));
    EXPECT_FALSE(device.Clock().running);
}

}  // namespace
