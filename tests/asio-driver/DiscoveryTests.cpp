// Device discovery against the simulated kernel driver: which unit becomes
// the master, which further units join, and what the units are told.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/SimulatedUnits.h"

namespace kq::asio {
namespace {

using kqwdm::EncodeHandle;
using test::InstalledDevice;
using test::Quad;
using test::ScenarioOf;
using test::FailAlways;
using test::FailNth;
using test::SimUnit;
using test::Word;

using Joined = std::array<int32_t, kUnitCount>;

// Copies the driver's per-position joined flags into an array, so a whole set can be compared in
// one expectation.
Joined JoinedOf(const AsioOurs& driver) {
    Joined joined{};
    for (int p = 0; p < kUnitCount; ++p) {
        joined[p] = driver.m_thread.m_joined[p];
    }
    return joined;
}

// −1 means the driver has no master.
int MasterPosition(const AsioOurs& driver) {
    return driver.m_thread.m_pMaster != nullptr ? driver.m_thread.m_pMaster->m_index : -1;
}

// The buffer starts zeroed, so a driver that writes no message yields "".
std::string ErrorMessageOf(AsioOurs& driver) {
    char text[kErrorMessageBytes] = {};
    driver.getErrorMessage(text);
    return text;
}

// Every unit closed and nothing left registered once the object is gone.
void ExpectAllReleased(InstalledDevice& installed) {
    // Checked after the driver object has been destroyed: no open handles and no registration left
    // at any position.
    for (int p = 0; p < kUnitCount; ++p) {
        EXPECT_EQ(installed.Device().Unit(p).openHandles, 0) << "unit " << p;
        EXPECT_EQ(installed.Device().PersistentState(p).registered, 0u) << "unit " << p;
    }
}

// Position 1 is the first unit found, so it becomes the master, and its device path number is its
// position plus one. The inner block destroys the driver before the release check.
TEST(Discovery, UnitsAtPositionsOneAndThreeOnly) {
    InstalledDevice installed(ScenarioOf({{1}, {3}}));
    {
        AsioOurs driver(nullptr);
        EXPECT_EQ(driver.init(nullptr), ASIOTrue);
        EXPECT_EQ(MasterPosition(driver), 1);
        EXPECT_STREQ(driver.m_thread.m_pMaster->m_devicePath, "\\\\.\\Kqwdm002");
        EXPECT_EQ(JoinedOf(driver), (Joined{0, 1, 0, 1}));
        EXPECT_EQ(driver.m_thread.m_unitCount, 2);
        EXPECT_FALSE(driver.m_thread.m_units[0].IsOpen());
        EXPECT_FALSE(driver.m_thread.m_units[2].IsOpen());
        EXPECT_EQ(ErrorMessageOf(driver), "");
    }
    ExpectAllReleased(installed);
}

// The second value of a unit row is its flag. A flag-0 unit is passed over as master: only the
// flag query's own open reached it.
TEST(Discovery, FlagZeroUnitIsNeverOpened) {
    InstalledDevice installed(ScenarioOf({{0, 0}, {1}}));
    AsioOurs driver(nullptr);
    EXPECT_EQ(MasterPosition(driver), 1);
    EXPECT_EQ(JoinedOf(driver), (Joined{0, 1, 0, 0}));
    // Only the flag query's own handle ever reached unit 0.
    EXPECT_EQ(installed.SuccessfulOpens(0), 1);
    EXPECT_FALSE(installed.TouchedBeyondFlag(0));
}

// A further unit whose first flag query gives 0 is not opened again, whatever its identity.
TEST(Discovery, FurtherFlagZeroUnitIsNeverOpened) {
    InstalledDevice installed(ScenarioOf({{0}, {2, 0, "other"}}));
    AsioOurs driver(nullptr);
    EXPECT_EQ(JoinedOf(driver), (Joined{1, 0, 0, 0}));
    EXPECT_EQ(installed.SuccessfulOpens(2), 1);
    EXPECT_FALSE(installed.TouchedBeyondFlag(2));
}

// Registration fails at the master, and that ends discovery. No master, no units, no running
// thread, and the later positions are never opened.
TEST(Discovery, FirstUnitThatOpensBecomesMasterEvenWhenItsRegistrationFails) {
    sim::Scenario scenario = ScenarioOf({{0}, {1}, {2}});
    scenario.faults.push_back(FailAlways(kqwdm::IOCTL_KQWDM_REGISTER_UNIT, 0));
    InstalledDevice installed(scenario);
    {
        AsioOurs driver(nullptr);
        EXPECT_EQ(driver.init(nullptr), ASIOFalse);
        EXPECT_EQ(driver.m_thread.m_pMaster, nullptr);
        EXPECT_EQ(driver.m_thread.m_unitCount, 0);
        EXPECT_EQ(ErrorMessageOf(driver), kNoDeviceMessage);
        // A refused registration is not undone: it is not this driver's.
        EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT), 0u);
        EXPECT_EQ(installed.Device().Unit(0).openHandles, 0);
        // The other positions are not tried at all.
        EXPECT_EQ(installed.Count(1, sim::kOpenRequest), 0u);
        EXPECT_EQ(installed.Count(2, sim::kOpenRequest), 0u);
        EXPECT_FALSE(driver.m_thread.IsRunning());
    }
    ExpectAllReleased(installed);
}

// A second program finds the unit held by a first one (a driver object of
// its own: the kernel driver tells holders apart by handle). Whichever way
// the kernel driver refuses it, the second is told that the device is in
// use; an open that fails for any other reason means no device.
struct HeldUnitCase {
    const char* name;
    bool firstProgram;         // a first driver object holds unit 0
    bool secondOpenAllowed;    // false: the holder's handle makes any other open fail
    std::vector<sim::Fault> faults;
    uint32_t refusedCode;      // the request the kernel driver refused the second program
    uint32_t refusal;          // ... and its last error
    const char* message;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const HeldUnitCase& c, std::ostream* out) { *out << c.name; }

class HeldUnit : public ::testing::TestWithParam<HeldUnitCase> {};

// The request log is cleared after the first driver's init, so the refusal is looked for only
// among the second driver's requests. The first driver must keep its registration.
TEST_P(HeldUnit, SecondProgramLearnsWhy) {
    const HeldUnitCase& c = GetParam();
    sim::Scenario scenario = ScenarioOf({{0}}, c.secondOpenAllowed);
    scenario.heldUnit = sim::HeldUnitPolicy::RefuseRegistration;
    scenario.faults = c.faults;
    InstalledDevice installed(scenario);
    {
        std::unique_ptr<AsioOurs> first;
        if (c.firstProgram) {
            first = std::make_unique<AsioOurs>(nullptr);
            ASSERT_EQ(first->init(nullptr), ASIOTrue);
        }
        installed.Device().ClearRequestLog();
        AsioOurs second(nullptr);
        EXPECT_EQ(second.init(nullptr), ASIOFalse);
        EXPECT_EQ(ErrorMessageOf(second), c.message);
        // The row is refused the way it says.
        bool refused = false;
        // The requests of the given code at unit 0 are searched for one that failed with the
        // expected error.
        for (const auto& entry : installed.Entries(0, c.refusedCode)) {
            refused = refused || (!entry.ok && entry.error == c.refusal);
        }
        EXPECT_TRUE(refused) << "no request refused with error " << c.refusal;
        if (first) {
            EXPECT_EQ(installed.Device().PersistentState(0).registered, 1u) << "the holder lost its unit";
        }
    }
    ExpectAllReleased(installed);
}

// A sharing-violation open or a busy registration both mean "in use". A general open failure with
// no holder means no device.
INSTANTIATE_TEST_SUITE_P(
    Discovery, HeldUnit,
    ::testing::Values(HeldUnitCase{"OpenRefusedAsSharingViolation", true, false, {}, sim::kOpenRequest,
                                   plat::kErrorSharingViolation, kInUseMessage},
                      HeldUnitCase{"RegistrationRefusedAsBusy", true, true, {}, kqwdm::IOCTL_KQWDM_REGISTER_UNIT,
                                   plat::kErrorBusy, kInUseMessage},
                      HeldUnitCase{"OpenFailsOtherwise", false, true, {FailAlways(sim::kOpenRequest, 0)},
                                   sim::kOpenRequest, plat::kErrorGenFailure, kNoDeviceMessage}),
    [](const ::testing::TestParamInfo<HeldUnitCase>& info) { return std::string(info.param.name); });

// FailNth counts opens at unit 0: the flag query's open is the first, the long-lived open the
// second. Discovery then moves on to position 2 as master.
TEST(Discovery, MasterThatCannotBeOpenedIsPassedOver) {
    sim::Scenario scenario = ScenarioOf({{0}, {2}});
    // The flag query's open succeeds; the long-lived open (its second) fails.
    scenario.faults.push_back(FailNth(sim::kOpenRequest, 0, 2));
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    EXPECT_EQ(MasterPosition(driver), 2);
    EXPECT_EQ(JoinedOf(driver), (Joined{0, 0, 1, 0}));
}

// A further unit's identity, whether its second open is allowed, and the expected joining and
// master mixed flag.
struct JoinCase {
    const char* name;
    const char* furtherIdentity;
    bool secondOpenAllowed;
    bool joins;
    int32_t mixed;
};

class JoinRules : public ::testing::TestWithParam<JoinCase> {};

// The flag is asked a second time while the unit is held open; a refused
// second open makes it 0. The unit fits with flag 1 and the same identity,
// or with flag 0 and a different identity.
TEST_P(JoinRules, IdentityAndFlagDecide) {
    // The second argument of ScenarioOf decides whether a second open of a held unit succeeds.
    const JoinCase& c = GetParam();
    InstalledDevice installed(ScenarioOf({{0}, {1, 1, c.furtherIdentity}}, c.secondOpenAllowed));
    AsioOurs driver(nullptr);
    EXPECT_EQ(MasterPosition(driver), 0);
    // Identities compare without regard to letter case, but a trailing space makes them differ.
    // Only a unit that joined through flag 0 with a different identity sets the master's mixed
    // flag to 1.
    EXPECT_EQ(JoinedOf(driver), (Joined{1, c.joins ? 1 : 0, 0, 0}));
    EXPECT_EQ(driver.m_thread.m_unitCount, c.joins ? 2 : 1);
    EXPECT_EQ(driver.m_thread.m_units[0].m_mixedFlag, c.mixed);
    // A unit that does not join is not left open.
    EXPECT_EQ(installed.Device().Unit(1).openHandles, c.joins ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, JoinRules,
    ::testing::Values(JoinCase{"SameIdentityFlagOne", "KQ-51 53", true, true, 0},
                      JoinCase{"SameIdentityOtherLetterCase", "kq-51 53", true, true, 0},
                      JoinCase{"SameIdentityFlagZero", "KQ-51 53", false, false, 0},
                      JoinCase{"OtherIdentityFlagOne", "KQ-61 53", true, false, 0},
                      JoinCase{"OtherIdentityFlagZero", "KQ-61 53", false, true, 1},
                      JoinCase{"LongerIdentityFlagZero", "KQ-51 53 ", false, true, 1}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// Position 2 runs at another rate than the master's 44100. It is neither kept open nor registered,
// while position 3 at 44100 still joins.
TEST(Discovery, UnitWithAnotherSampleRateIsLeftOut) {
    InstalledDevice installed(ScenarioOf({{0, 1, "KQ-51 53", 44100}, {2, 1, "KQ-51 53", 48000},
                                          {3, 1, "KQ-51 53", 44100}}));
    AsioOurs driver(nullptr);
    EXPECT_EQ(JoinedOf(driver), (Joined{1, 0, 0, 1}));
    EXPECT_EQ(driver.m_thread.m_sampleRate, 44100u);
    EXPECT_EQ(installed.Device().Unit(2).openHandles, 0);
    EXPECT_EQ(installed.Count(2, kqwdm::IOCTL_KQWDM_REGISTER_UNIT), 0u);
}

// Unit 1's identity request fails, and unit 2 reports an identity longer than the reply holds.
// Both are left out and closed, and the master runs alone.
TEST(Discovery, UnitWhoseIdentityCannotBeReadIsLeftOut) {
    sim::Scenario scenario = ScenarioOf({{0}, {1}, {2}});
    scenario.faults.push_back(FailAlways(kqwdm::IOCTL_KQWDM_GET_UNIT_IDENTITY, 1));
    scenario.units[2].identityLengthSet = true;
    scenario.units[2].identityLength = kqwdm::kIdentityDataBytes + 1;  // more than the reply can hold
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    EXPECT_EQ(JoinedOf(driver), (Joined{1, 0, 0, 0}));
    EXPECT_EQ(installed.Device().Unit(1).openHandles, 0);
    EXPECT_EQ(installed.Device().Unit(2).openHandles, 0);
}

// The same overlong identity at the master fails all of discovery instead of leaving out one unit.
TEST(Discovery, MasterIdentityTooLongFailsDiscovery) {
    sim::Scenario scenario = ScenarioOf({{0}, {1}});
    scenario.units[0].identityLengthSet = true;
    scenario.units[0].identityLength = kqwdm::kIdentityDataBytes + 1;
    InstalledDevice installed(scenario);
    {
        AsioOurs driver(nullptr);
        EXPECT_EQ(driver.init(nullptr), ASIOFalse);
        EXPECT_EQ(ErrorMessageOf(driver), kNoDeviceMessage);
    }
    ExpectAllReleased(installed);
}

// Unit 2 has a different identity, and its second flag query fails, which gives flag 0, so it
// joins as mixed. All three units, the master included, are then told mixed 1 and a join of 3
// units at 48000.
TEST(Discovery, MixedFlagReachesEveryJoinedUnit) {
    sim::Scenario scenario = ScenarioOf({{0}, {1}, {2, 1, "KQ-61 53"}});
    // Unit 2's second flag query fails: flag 0 with a differing identity fits.
    scenario.faults.push_back(FailNth(kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG, 2, 2));
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    EXPECT_EQ(JoinedOf(driver), (Joined{1, 1, 1, 0}));
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(driver.m_thread.m_units[p].m_mixedFlag, 1) << "unit " << p;
        const auto mixed = installed.Entries(p, kqwdm::IOCTL_KQWDM_SET_MIXED_FLAG);
        ASSERT_EQ(mixed.size(), 1u) << "unit " << p;
        EXPECT_EQ(Word(mixed[0], 4), 1u);
        const auto join = installed.Entries(p, kqwdm::IOCTL_KQWDM_SET_JOIN_INFO);
        ASSERT_EQ(join.size(), 1u) << "unit " << p;
        EXPECT_EQ(Word(join[0], 4), 3u);
        EXPECT_EQ(Word(join[0], 8), 48000u);
        EXPECT_EQ(installed.Device().PersistentState(p).joinUnitCount, 3);
    }
}

// Registration fails at unit 2, so the set is dropped. Units 0 and 1, whose registrations
// succeeded, are unregistered, every unit is closed, and no join info is sent.
TEST(Discovery, FailedRegistrationOfFurtherUnitUndoesWholeSet) {
    sim::Scenario scenario = ScenarioOf({{0}, {1}, {2}});
    scenario.faults.push_back(FailAlways(kqwdm::IOCTL_KQWDM_REGISTER_UNIT, 2));
    InstalledDevice installed(scenario);
    {
        AsioOurs driver(nullptr);
        EXPECT_EQ(driver.init(nullptr), ASIOFalse);
        EXPECT_EQ(driver.m_thread.m_unitCount, 0);
        EXPECT_EQ(driver.m_thread.m_pMaster, nullptr);
        EXPECT_EQ(JoinedOf(driver), (Joined{0, 0, 0, 0}));
        EXPECT_EQ(ErrorMessageOf(driver), kNoDeviceMessage);
        for (int p = 0; p < 3; ++p) {
            // Only the registrations that succeeded are undone.
            EXPECT_EQ(installed.Count(p, kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT), p < 2 ? 1u : 0u) << "unit " << p;
            EXPECT_EQ(installed.Device().Unit(p).openHandles, 0) << "unit " << p;
            EXPECT_EQ(installed.Count(p, kqwdm::IOCTL_KQWDM_SET_JOIN_INFO), 0u) << "unit " << p;
        }
        EXPECT_FALSE(driver.m_thread.IsRunning());
    }
    ExpectAllReleased(installed);
}

// The master's rate query fails, so 44100 is used. That admits unit 1 at 44100, and 44100 is the
// rate confirmed to the master.
TEST(Discovery, FailedMasterRateRequestGives44100) {
    sim::Scenario scenario = ScenarioOf({{0, 1, "KQ-51 53", 48000}, {1, 1, "KQ-51 53", 44100}});
    scenario.faults.push_back(FailAlways(kqwdm::IOCTL_KQWDM_GET_SAMPLE_RATE, 0));
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.m_thread.m_sampleRate, 44100u);
    EXPECT_EQ(JoinedOf(driver), (Joined{1, 1, 0, 0}));
    const auto confirm = installed.Entries(0, kqwdm::IOCTL_KQWDM_SET_SAMPLE_RATE);
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(Word(confirm[0], 4), 44100u);
    EXPECT_EQ(Word(confirm[0], 8), 1u);
}

// Channel counts, sample width and settings come from the master, and the settings are read only
// once.
TEST(Discovery, MasterDescribesTheSet) {
    sim::Scenario scenario = ScenarioOf({{0}});
    scenario.units[0].inputs = 6;
    scenario.units[0].outputs = 4;
    scenario.units[0].sampleWidth = 3;
    scenario.units[0].settings.bufferLevel = 7;
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.m_thread.m_inputsPerUnit, 6);
    EXPECT_EQ(driver.m_thread.m_outputsPerUnit, 4);
    EXPECT_EQ(driver.m_thread.m_sampleWidth, 3);
    EXPECT_EQ(driver.m_settings.bufferLevel, 7);
    EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_GET_SETTINGS), 1u);
}

// When the describing and announcing requests all fail, init still succeeds, with width 2, no
// channels and the default settings.
TEST(Discovery, MasterThatDoesNotDescribeItselfGetsDefaults) {
    sim::Scenario scenario = ScenarioOf({{0}});
    scenario.units[0].settings.bufferLevel = 7;
    for (uint32_t code : {kqwdm::IOCTL_KQWDM_GET_SAMPLE_WIDTH, kqwdm::IOCTL_KQWDM_GET_CHANNEL_COUNTS,
                          kqwdm::IOCTL_KQWDM_GET_SETTINGS, kqwdm::IOCTL_KQWDM_SET_JOIN_INFO,
                          kqwdm::IOCTL_KQWDM_SET_MIXED_FLAG, kqwdm::IOCTL_KQWDM_SET_SAMPLE_RATE}) {
        scenario.faults.push_back(FailAlways(code, 0));
    }
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.init(nullptr), ASIOTrue);
    EXPECT_EQ(driver.m_thread.m_sampleWidth, 2);
    EXPECT_EQ(driver.m_thread.m_inputsPerUnit, 0);
    EXPECT_EQ(driver.m_thread.m_outputsPerUnit, 0);
    EXPECT_EQ(driver.m_settings.bufferLevel, kqwdm::SettingsRecord().bufferLevel);
}

// The master's registration carries 1 at offset 4 and the reset event; a further unit's carries 0
// and no reset event. Each unit's own event is the device event of its position, 1 for the master
// and 2 here.
TEST(Discovery, RegistrationsCarryTheDriversEvents) {
    InstalledDevice installed(ScenarioOf({{1}, {2}}));
    AsioOurs driver(nullptr);
    const CAsioTh& thread = driver.m_thread;

    const auto master = installed.Entries(1, kqwdm::IOCTL_KQWDM_REGISTER_UNIT);
    ASSERT_EQ(master.size(), 1u);
    EXPECT_EQ(Word(master[0], 0), 0u);
    EXPECT_EQ(Word(master[0], 4), 1u);
    EXPECT_EQ(Quad(master[0], 8), EncodeHandle(thread.DeviceEvent(kResetEventIndex)));
    EXPECT_EQ(Quad(master[0], 16), 0u);
    EXPECT_EQ(Quad(master[0], 24), EncodeHandle(thread.DeviceEvent(1)));
    EXPECT_EQ(Quad(master[0], 32), 0u);

    const auto further = installed.Entries(2, kqwdm::IOCTL_KQWDM_REGISTER_UNIT);
    ASSERT_EQ(further.size(), 1u);
    EXPECT_EQ(Word(further[0], 4), 0u);
    EXPECT_EQ(Quad(further[0], 8), 0u);
    EXPECT_EQ(Quad(further[0], 24), EncodeHandle(thread.DeviceEvent(2)));

    // The thread waits on quit, user, the four unit events, reset and buffer.
    for (int i = 0; i < kDeviceEventCount; ++i) {
        // Every device event exists and sits in the thread's wait list from kFirstDeviceWaitIndex
        // on.
        EXPECT_NE(thread.DeviceEvent(i), nullptr);
        EXPECT_EQ(thread.m_waitHandles[kFirstDeviceWaitIndex + i], thread.DeviceEvent(i));
    }
    EXPECT_TRUE(thread.IsRunning());
}

// With no unit, no device event, no quit event and no thread are created.
TEST(Discovery, NoUnitLeavesNothingRunning) {
    InstalledDevice installed(sim::Scenario{});
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.init(nullptr), ASIOFalse);
    EXPECT_EQ(ErrorMessageOf(driver), kNoDeviceMessage);
    EXPECT_FALSE(driver.m_thread.IsRunning());
    for (int i = 0; i < kDeviceEventCount; ++i) {
        EXPECT_EQ(driver.m_thread.DeviceEvent(i), nullptr);
    }
    EXPECT_EQ(driver.m_thread.QuitEvent(), nullptr);
}

// Three units at 0, 1 and 3 are registered while the driver lives, and each is unregistered
// exactly once when it is destroyed.
TEST(Discovery, DestructionUnregistersAndClosesEveryUnit) {
    InstalledDevice installed(ScenarioOf({{0}, {1}, {3}}));
    {
        AsioOurs driver(nullptr);
        ASSERT_EQ(driver.m_thread.m_unitCount, 3);
        for (int p : {0, 1, 3}) {
            EXPECT_EQ(installed.Device().PersistentState(p).registered, 1u);
        }
    }
    for (int p : {0, 1, 3}) {
        EXPECT_EQ(installed.Count(p, kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT), 1u) << "unit " << p;
    }
    ExpectAllReleased(installed);
}

}  // namespace
}  // namespace kq::asio
