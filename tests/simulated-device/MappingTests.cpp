// The mapping request: pending until its cancel arrives, and completed by the
// device only when it lets go of the memory.
#include <memory>
#include <thread>

#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

// kBytes is the block size every test in this file maps for kFrames frames.
constexpr int32_t kFrames = 64;
const std::size_t kBytes = BlockBytes(kFrames, 4, 2, 2);

// Sends the cancel with no buffers and no overlapped structure, so the call completes before it
// returns.
bool Cancel(SimulatedDevice& device, plat::Handle h) {
    uint32_t returned = 0;
    return device.Control(h, IOCTL_KQWDM_CANCEL_BUFFER_MAP, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// Neither unit is registered. Mapping and cancelling in this file work on bare open handles.
class Mapping : public ::testing::Test {
protected:
    Mapping() : device(Units(2)) {
        unit0 = device.Open(DevicePathA(0).c_str());
        unit1 = device.Open(DevicePathA(1).c_str());
    }
    SimulatedDevice device;
    plat::Handle unit0;
    plat::Handle unit1;
};

// A mapping request never completes on its own. Other requests on the unit, and a cancel on the
// other unit, leave it outstanding. Only a cancel on its own unit completes it, with
// kStatusCancelled, and clears mappingPending.
TEST_F(Mapping, StaysPendingUntilTheCancelArrives) {
    PendingMap map(device, unit0, kFrames, kBytes);
    EXPECT_FALSE(map.made);
    EXPECT_EQ(map.error, plat::kErrorIoPending);
    EXPECT_EQ(map.overlapped.Internal, 0x103u) << "STATUS_PENDING while outstanding";
    EXPECT_TRUE(device.Unit(0).mappingPending);
    // The unit records the frame count the pending request asked for.
    EXPECT_EQ(device.Unit(0).mappedFrames, kFrames);

    // other requests, on this unit and the other, leave it pending
    KQWDM_UNIT_FLAG flag{};
    EXPECT_TRUE(Send(device, unit0, IOCTL_KQWDM_GET_UNIT_FLAG, flag));
    EXPECT_TRUE(Cancel(device, unit1));
    // The short wait of 20 gives a wrongly completed request time to show up.
    EXPECT_FALSE(map.event.Signalled(20));

    EXPECT_TRUE(Cancel(device, unit0));
    EXPECT_TRUE(map.event.Signalled());
    EXPECT_EQ(map.overlapped.Internal, kStatusCancelled);
    EXPECT_FALSE(device.Unit(0).mappingPending);
}

// A unit has room for one pending mapping, and a second one fails with kErrorBusy without
// signalling its event. Other units are independent. After the cancel, the unit accepts a new
// mapping of a different size, and mappedFrames follows the new request.
TEST_F(Mapping, ASecondMappingWhileOnePendsIsBusyAndAllowedAfterTheCancel) {
    PendingMap first(device, unit0, kFrames, kBytes);
    ASSERT_TRUE(first.Pending());
    PendingMap second(device, unit0, kFrames, kBytes);
    EXPECT_FALSE(second.made);
    EXPECT_EQ(second.error, kErrorBusy);
    EXPECT_FALSE(second.event.Signalled());

    PendingMap otherUnit(device, unit1, kFrames, kBytes);
    EXPECT_TRUE(otherUnit.Pending()) << "each unit has its own mapping";

    ASSERT_TRUE(Cancel(device, unit0));
    ASSERT_TRUE(first.event.Signalled());
    PendingMap again(device, unit0, 2 * kFrames, BlockBytes(2 * kFrames, 4, 2, 2));
    EXPECT_TRUE(again.Pending()) << "a unit can be mapped again with another buffer size";
    EXPECT_EQ(device.Unit(0).mappedFrames, 2 * kFrames);
}

// Any handle on the unit can deliver the cancel that completes the mapping.
TEST_F(Mapping, ACancelOnAnotherHandleOfTheUnitCompletesIt) {
    PendingMap map(device, unit0, kFrames, kBytes);
    plat::Handle other = device.Open(DevicePathA(0).c_str());
    EXPECT_TRUE(Cancel(device, other));
    EXPECT_TRUE(map.event.Signalled());
    device.Close(other);
}

// With completion turned off, the cancel succeeds and the device stops using the memory, so
// mappingActive is false. The request itself stays pending with cancelHeld set and still blocks
// new mappings with kErrorBusy. Repeated cancels succeed without completing it. Turning completion
// back on drops the held request: it is never signalled, and Internal keeps the pending value.
TEST_F(Mapping, NeverCompleteFaultHoldsTheRequestButLeavesTheMemoryAlone) {
    ASSERT_TRUE(device.SetCompleteCancelledMapping(0, false));
    PendingMap map(device, unit0, kFrames, kBytes);
    EXPECT_TRUE(Cancel(device, unit0)) << "the cancel itself succeeds";
    EXPECT_FALSE(map.event.Signalled(20));
    const UnitStats held = device.Unit(0);
    EXPECT_TRUE(held.mappingPending);
    EXPECT_TRUE(held.cancelHeld);
    EXPECT_FALSE(held.mappingActive);
    EXPECT_TRUE(Cancel(device, unit0));
    EXPECT_FALSE(map.event.Signalled());

    PendingMap blocked(device, unit0, kFrames, kBytes);
    EXPECT_EQ(blocked.error, kErrorBusy) << "the held request still occupies the unit";

    // turning completion back on discards the held request without signalling it
    ASSERT_TRUE(device.SetCompleteCancelledMapping(0, true));
    EXPECT_FALSE(device.Unit(0).mappingPending);
    EXPECT_FALSE(map.event.Signalled());
    EXPECT_EQ(map.overlapped.Internal, 0x103u);
}

// complete-cancelled-mapping = no in the scenario has the same effect as the call. Even closing
// the handle that made the request does not complete it.
TEST(MappingScenario, NeverCompleteFaultFromTheScenario) {
    SimulatedDevice device(Parse("[unit 0]\ncomplete-cancelled-mapping = no\n"));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    PendingMap map(device, h, kFrames, kBytes);
    EXPECT_TRUE(Cancel(device, h));
    EXPECT_FALSE(map.event.Signalled(20));
    EXPECT_TRUE(device.Unit(0).cancelHeld);
    device.Close(h);
    EXPECT_FALSE(map.event.Signalled()) << "not even closing the handle completes it";
}

// CompleteMapping completes the request from the device side with kStatusDeviceNotConnected. It
// returns false when nothing is pending, and a later cancel that finds nothing still succeeds.
TEST_F(Mapping, TheDeviceSideCanCompleteIt) {
    PendingMap map(device, unit0, kFrames, kBytes);
    EXPECT_TRUE(device.CompleteMapping(0));
    EXPECT_TRUE(map.event.Signalled());
    EXPECT_EQ(map.overlapped.Internal, kStatusDeviceNotConnected);
    EXPECT_FALSE(device.CompleteMapping(0)) << "nothing left to complete";
    EXPECT_TRUE(Cancel(device, unit0)) << "a late cancel finds nothing and succeeds";
}

// A plain unplug keeps the mapping pending but inactive until a cancel arrives, even though the
// unit is gone. Passing true completes it at once with kStatusDeviceNotConnected.
TEST_F(Mapping, UnplugKeepsItPendingUnlessAskedToComplete) {
    PendingMap kept(device, unit0, kFrames, kBytes);
    PendingMap completed(device, unit1, kFrames, kBytes);
    EXPECT_TRUE(device.UnplugUnit(0));
    EXPECT_TRUE(device.UnplugUnit(1, true));
    EXPECT_FALSE(kept.event.Signalled(20));
    EXPECT_TRUE(device.Unit(0).mappingPending);
    EXPECT_FALSE(device.Unit(0).mappingActive);
    EXPECT_TRUE(completed.event.Signalled());
    EXPECT_EQ(completed.overlapped.Internal, kStatusDeviceNotConnected);
    EXPECT_TRUE(Cancel(device, unit0)) << "the cancel reaches a unit that is gone";
    EXPECT_TRUE(kept.event.Signalled());
}

// Closing a handle completes only the mapping that handle made. The close of unit0 completes it
// with kStatusCancelled.
TEST_F(Mapping, ClosingTheHandleThatMadeItCompletesIt) {
    PendingMap map(device, unit0, kFrames, kBytes);
    plat::Handle other = device.Open(DevicePathA(0).c_str());
    device.Close(other);
    EXPECT_FALSE(map.event.Signalled()) << "another handle of the unit does not own it";
    device.Close(unit0);
    EXPECT_TRUE(map.event.Signalled());
    EXPECT_EQ(map.overlapped.Internal, kStatusCancelled);
}

// The block, event and overlapped structure are declared outside the scope, so they outlive the
// device. Destroying the device completes the still-pending request with kStatusCancelled.
TEST(MappingLifetime, DestroyingTheDeviceCompletesWhatIsPending) {
    Block block(kBytes);
    Event done(true);
    plat::Overlapped overlapped{};
    overlapped.hEvent = done.get();
    {
        SimulatedDevice device(Units(1));
        plat::Handle h = device.Open(DevicePathA(0).c_str());
        KQWDM_MAP_BUFFER request{0, kFrames, 0};
        uint32_t returned = 0;
        EXPECT_FALSE(device.Control(h, IOCTL_KQWDM_MAP_BUFFER, &request, sizeof request, block.data(),
                                    block.length(), &returned, &overlapped));
        EXPECT_EQ(plat::GetLastError(), plat::kErrorIoPending);
    }
    EXPECT_TRUE(done.Signalled());
    EXPECT_EQ(overlapped.Internal, kStatusCancelled);
}

}  // namespace

namespace {

// Huge widths, channel counts and frame counts must be refused with kErrorInvalidParameter against
// a 4096-byte block, and no mapping may be left pending.
TEST(MappingLimits, AbsurdUnitDescriptionsNeverLetTheDeviceWritePastTheBlock) {
    Scenario scenario = Units(1);
    scenario.units[0].sampleWidth = 0x7FFFFFFF;
    scenario.units[0].inputs = 0xFFFFFFFFu;
    scenario.units[0].outputs = 0xFFFFFFFFu;
    SimulatedDevice device(scenario);
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    PendingMap map(device, h, 0x7FFFFFFF, 4096);
    EXPECT_FALSE(map.made);
    EXPECT_EQ(map.error, plat::kErrorInvalidParameter);
    EXPECT_FALSE(device.Unit(0).mappingPending);
    device.Close(h);
}

}  // namespace

namespace {

// As the system does for a handle without a completion port: a mapping
// request is cancelled when the thread that issued it ends (the device
// notices at its next request).
TEST(MappingLifetime, EndsWithTheThreadThatIssuedIt) {
    // The mapping is made on a thread that ends at once. The unique_ptr lets the map outlive that
    // thread. The device notices the ended thread at the next flag query and completes the mapping
    // with kStatusCancelled.
    SimulatedDevice device(Units(1));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    std::unique_ptr<PendingMap> map;
    std::thread([&] { map = std::make_unique<PendingMap>(device, h, kFrames, kBytes); }).join();
    ASSERT_TRUE(map->Pending());
    KQWDM_UNIT_FLAG flag{};
    EXPECT_TRUE(Send(device, h, IOCTL_KQWDM_GET_UNIT_FLAG, flag));
    EXPECT_TRUE(map->event.Signalled());
    EXPECT_EQ(map->overlapped.Internal, kStatusCancelled);
    EXPECT_FALSE(device.Unit(0).mappingPending);
    device.Close(h);
}

}  // namespace
