// One unit record: flag and rate queries with their defaults, registration
// and unregistration of the record.
#include <gtest/gtest.h>

#include <cstring>

#include "asio-driver/driver/UnitRecord.h"
#include "platform/Platform.h"
#include "support/SimulatedUnits.h"

namespace kq::asio {
namespace {

// Builds a simulated fault for request `code` at the unit in `position`; other Fault fields keep
// their defaults.
sim::Fault FailAlways(uint32_t code, int position) {
    sim::Fault fault;
    fault.code = code;
    fault.position = position;
    return fault;
}

TEST(UnitRecord, PathsEndInPositionPlusOne) {
    // Position p gives the path ending in p + 1 as three digits, so position 3 ends in 004.
    const char* expected[] = {"\\\\.\\Kqwdm001", "\\\\.\\Kqwdm002", "\\\\.\\Kqwdm003", "\\\\.\\Kqwdm004"};
    for (int p = 0; p < 4; ++p) {
        UnitRecord unit;
        unit.SetPosition(p);
        EXPECT_STREQ(unit.m_devicePath, expected[p]);
        EXPECT_EQ(unit.m_index, p);
        // SetPosition only sets the path and index; it opens nothing.
        EXPECT_FALSE(unit.IsOpen());
    }
}

TEST(UnitRecord, FlagIsZeroWhenOpenOrRequestFailsOrReplyIsZero) {
    // Units 0, 1 and 2 answer flags 7, 5 and 0; position 3 has no unit, and unit 1's flag request
    // is made to fail.
    sim::Scenario scenario = test::ScenarioOf({{0, 7}, {1, 5}, {2, 0}});
    scenario.faults.push_back(FailAlways(kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG, 1));
    test::InstalledDevice installed(scenario);
    const uint32_t expected[] = {7, 0, 0, 0};  // 3: absent
    for (int p = 0; p < 4; ++p) {
        UnitRecord unit;
        unit.SetPosition(p);
        // The record is never opened here, so QueryUnitFlag opens the unit for the request and
        // closes it again.
        EXPECT_EQ(unit.QueryUnitFlag(), expected[p]) << "unit " << p;
        EXPECT_EQ(installed.Device().Unit(p).openHandles, 0) << "the flag's handle is closed again";
    }
}

TEST(UnitRecord, SampleRateDefaultsTo44100) {
    // Both units report 96000; only unit 1's rate request fails.
    sim::Scenario scenario = test::ScenarioOf({{0, 1, "KQ-51 53", 96000}, {1, 1, "KQ-51 53", 96000}});
    scenario.faults.push_back(FailAlways(kqwdm::IOCTL_KQWDM_GET_SAMPLE_RATE, 1));
    test::InstalledDevice installed(scenario);
    UnitRecord good, failing, closed;
    good.SetPosition(0);
    failing.SetPosition(1);
    // `closed` shares position 0 with `good` but is never opened, so it sends no request.
    closed.SetPosition(0);
    ASSERT_TRUE(good.Open());
    ASSERT_TRUE(failing.Open());
    EXPECT_EQ(good.QueryUnitSampleRate(), 96000u);
    EXPECT_EQ(failing.QueryUnitSampleRate(), 44100u);
    EXPECT_EQ(closed.QueryUnitSampleRate(), 44100u);
    // The request itself carries 44100: a kernel driver that answers without
    // writing the rate leaves the default.
    for (int p = 0; p < 2; ++p) {
        // Exactly one request per position: position 0's comes from `good` alone, since `closed`
        // asked nothing of the device.
        const auto requests = installed.Entries(p, kqwdm::IOCTL_KQWDM_GET_SAMPLE_RATE);
        ASSERT_EQ(requests.size(), 1u) << "unit " << p;
        EXPECT_EQ(test::Word(requests[0], 0), 0u) << "unit " << p;
        EXPECT_EQ(test::Word(requests[0], 4), 44100u) << "unit " << p;
    }
}

// The parameter is true when the unregistration request is made to fail.
class Registration : public ::testing::TestWithParam<bool> {};

// Bytes 4 to 39 are cleared whether or not the unregistration succeeded;
// bytes 0 to 3 stay as they were.
TEST_P(Registration, UnregistrationClearsTheEventsWhateverTheResult) {
    const bool unregistrationFails = GetParam();
    sim::Scenario scenario = test::ScenarioOf({{0}});
    if (unregistrationFails) {
        scenario.faults.push_back(FailAlways(kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT, 0));
    }
    test::InstalledDevice installed(scenario);
    plat::Handle reset = plat::NewEvent(false);
    plat::Handle unitEvent = plat::NewEvent(false);
    {
        UnitRecord unit;
        unit.SetPosition(0);
        ASSERT_TRUE(unit.Open());
        // The master flag and both events are kept in m_registration, the handles in the encoded
        // form the request carries.
        ASSERT_TRUE(unit.RegisterUnit(1, reset, unitEvent));
        EXPECT_EQ(unit.m_registration.masterFlag, 1u);
        EXPECT_EQ(unit.m_registration.resetEvent, kqwdm::EncodeHandle(reset));
        EXPECT_EQ(unit.m_registration.unitEvent, kqwdm::EncodeHandle(unitEvent));
        // A marker in bytes 0 to 3 shows that UnregisterUnit leaves them as they were.
        unit.m_registration.reserved0 = 0xA5A5A5A5u;

        EXPECT_EQ(unit.UnregisterUnit(), !unregistrationFails);
        EXPECT_EQ(unit.m_registration.reserved0, 0xA5A5A5A5u);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&unit.m_registration);
        for (std::size_t i = 4; i < sizeof unit.m_registration; ++i) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
        // The request is sent once whether it succeeds or fails.
        EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT), 1u);
    }
    // The record is gone with its scope, and no handle to the unit is left open.
    EXPECT_EQ(installed.Device().Unit(0).openHandles, 0);
    plat::CloseHandle(reset);
    plat::CloseHandle(unitEvent);
}

// Runs the test once with the unregistration succeeding and once with it failing.
INSTANTIATE_TEST_SUITE_P(UnitRecord, Registration, ::testing::Bool());

TEST(UnitRecord, ClosedUnitNeitherRegistersNorUnregisters) {
    test::InstalledDevice installed(test::ScenarioOf({{0}}));
    plat::Handle unitEvent = plat::NewEvent(false);
    UnitRecord unit;
    unit.SetPosition(0);
    // Without an open handle nothing is stored or sent: the registration stays zero and the device
    // logs no request.
    EXPECT_FALSE(unit.RegisterUnit(1, nullptr, unitEvent));
    EXPECT_EQ(unit.m_registration.masterFlag, 0u);
    EXPECT_EQ(unit.m_registration.unitEvent, 0u);
    EXPECT_FALSE(unit.UnregisterUnit());
    EXPECT_TRUE(installed.Device().RequestLog().empty());
    plat::CloseHandle(unitEvent);
}

}  // namespace
}  // namespace kq::asio
