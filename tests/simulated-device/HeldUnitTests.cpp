// A unit that one handle holds (registered and streaming) and a second
// handle that wants it, in the same process or in another one, under both
// answers the scenario can give to a second registration. The holder is never
// disturbed: its registration, events, join information and stream stay.
#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

struct HeldCase {
    const char* name;
    const char* policy;   // the scenario's held-unit value
    bool otherProcess;    // the second handle belongs to a device of its own on the same state
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HeldUnit : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldUnit, SecondHandleNeverDisturbsTheHolder) {
    const HeldCase& c = GetParam();
    const std::string lines = std::string("held-unit = ") + c.policy + "\nshared-state = " + UniqueStateName("held");
    SimulatedDevice holderDevice(Units(1, lines));
    std::unique_ptr<SimulatedDevice> otherDevice;
    if (c.otherProcess) {
        otherDevice = std::make_unique<SimulatedDevice>(Units(1, lines));
    }
    SimulatedDevice& other = c.otherProcess ? *otherDevice : holderDevice;
    const bool refuseRegistration = std::string(c.policy) == "refuse-registration";

    Event unitEvent, resetEvent;
    plat::Handle holder = holderDevice.Open(DevicePathA(0).c_str());
    KQWDM_REGISTRATION registration{};
    registration.masterFlag = 1;
    registration.resetEvent = EncodeHandle(resetEvent.get());
    registration.unitEvent = EncodeHandle(unitEvent.get());
    ASSERT_TRUE(Send(holderDevice, holder, IOCTL_KQWDM_REGISTER_UNIT, registration));
    KQWDM_JOIN_INFO join{};
    join.unitCount = 1;
    join.sampleRate = 48000;
    ASSERT_TRUE(Send(holderDevice, holder, IOCTL_KQWDM_SET_JOIN_INFO, join));
    KQWDM_START_STREAM start{};
    ASSERT_TRUE(Send(holderDevice, holder, IOCTL_KQWDM_START_STREAM, start));

    plat::Handle second = other.Open(DevicePathA(0).c_str());
    ASSERT_NE(second, plat::kInvalidHandle);
    Event otherEvent;
    KQWDM_REGISTRATION again{};
    again.masterFlag = 1;
    again.unitEvent = EncodeHandle(otherEvent.get());
    EXPECT_EQ(Send(other, second, IOCTL_KQWDM_REGISTER_UNIT, again), !refuseRegistration);
    if (refuseRegistration) {
        EXPECT_EQ(plat::GetLastError(), kErrorBusy);
    }
    // Whatever became of the registration, nothing else of the unit is the
    // second handle's: each of these is refused with ERROR_BUSY.
    KQWDM_JOIN_INFO otherJoin{};
    otherJoin.unitCount = 3;
    otherJoin.sampleRate = 44100;
    KQWDM_MIXED_FLAG mixed{0, 1};
    KQWDM_SET_SAMPLE_RATE rate{0, 44100, 1};
    KQWDM_STOP_STREAM stop{};
    KQWDM_STOP_STREAM masterStop{};
    masterStop.masterFlag = 1;
    const std::vector<std::pair<const char*, bool>> refused = {
        {"join information", Send(other, second, IOCTL_KQWDM_SET_JOIN_INFO, otherJoin)},
        {"mixed flag", Send(other, second, IOCTL_KQWDM_SET_MIXED_FLAG, mixed)},
        {"sample rate", Send(other, second, IOCTL_KQWDM_SET_SAMPLE_RATE, rate)},
        {"start", Send(other, second, IOCTL_KQWDM_START_STREAM, start)},
        {"stop", Send(other, second, IOCTL_KQWDM_STOP_STREAM, stop)},
        {"master stop", Send(other, second, IOCTL_KQWDM_STOP_STREAM, masterStop)},
    };
    for (const auto& [what, ok] : refused) {
        EXPECT_FALSE(ok) << what;
    }
    PendingMap map(other, second, 64, BlockBytes(64, 4, 2, 2));
    EXPECT_FALSE(map.Pending());
    EXPECT_EQ(map.error, kErrorBusy);
    // Its unregistration and its close undo only its own.
    EXPECT_TRUE(Send(other, second, IOCTL_KQWDM_UNREGISTER_UNIT, again));
    EXPECT_TRUE(other.Close(second));

    const UnitPersistentState state = holderDevice.PersistentState(0);
    EXPECT_EQ(state.registered, 1u);
    EXPECT_EQ(state.masterRegistered, 1u);
    EXPECT_EQ(state.streaming, 1u);
    EXPECT_EQ(state.joinUnitCount, 1);
    EXPECT_EQ(state.joinSampleRate, 48000u);
    EXPECT_EQ(state.confirmedSampleRate, 0u);
    EXPECT_EQ(holderDevice.Unit(0).unitEvent, unitEvent.get());
    EXPECT_EQ(WriteOnce(other, 0, UnitScenario::DefaultUnitSettings()), 1) << "in use";

    // Once the holder lets go, the unit is the second handle's to take.
    ASSERT_TRUE(Send(holderDevice, holder, IOCTL_KQWDM_STOP_STREAM, stop));
    ASSERT_TRUE(Send(holderDevice, holder, IOCTL_KQWDM_UNREGISTER_UNIT, registration));
    second = other.Open(DevicePathA(0).c_str());
    EXPECT_TRUE(Send(other, second, IOCTL_KQWDM_REGISTER_UNIT, again));
    EXPECT_TRUE(Send(other, second, IOCTL_KQWDM_START_STREAM, start));
    EXPECT_TRUE(Send(other, second, IOCTL_KQWDM_STOP_STREAM, stop));
    other.Close(second);
    holderDevice.Close(holder);
}

INSTANTIATE_TEST_SUITE_P(Sharing, HeldUnit,
                         ::testing::Values(HeldCase{"RefuseRegistrationSameProcess", "refuse-registration", false},
                                           HeldCase{"RefuseRegistrationOtherProcess", "refuse-registration", true},
                                           HeldCase{"RefuseUseSameProcess", "refuse-use", false},
                                           HeldCase{"RefuseUseOtherProcess", "refuse-use", true}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

}  // namespace
