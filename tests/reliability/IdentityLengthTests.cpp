// Identity replies the settings program must not trust: a length word above
// the 2048-byte data area counts as a failed identity request, whether the
// unit would be the reference or a candidate, whatever its flag says.
#include <gtest/gtest.h>

#include <string>

#include "platform/DeviceIo.h"
#include "settings-program/core/UnitSet.h"
#include "simulated-device/SimulatedDevice.h"
#include "tests/support/FaultSweep.h"

namespace kq::settings {
namespace {

struct LengthCase {
    const char* name;
    const char* scenario;
    bool found;
    int32_t units;
    uint32_t rate;
};

// Unit 1 runs at 44100 Hz where it matters, so that the rate shows which
// unit was the reference.
const LengthCase kLengthCases[] = {
    {"ReferenceJustAboveTheDataArea", "[unit 0]\nidentity-length = 2049\n[unit 1]\nsample-rate = 44100\n", true, 1,
     44100},
    {"ReferenceLengthAllOnes", "[unit 0]\nidentity-length = 0xFFFFFFFF\n[unit 1]\nsample-rate = 44100\n", true, 1,
     44100},
    {"CandidateWithFlagSet", "[unit 0]\n[unit 1]\nidentity-length = 2049\n", true, 1, 48000},
    // Taken at its word, the length differs from the reference's, and a
    // clear flag with another identity would join.
    {"CandidateWithFlagClear", "[unit 0]\n[unit 1]\nflag = 0\nidentity-length = 2049\n", true, 1, 48000},
    {"CandidateWithFlagClearLengthAllOnes", "[unit 0]\n[unit 1]\nflag = 0\nidentity-length = 0xFFFFFFFF\n", true, 1,
     48000},
    {"BothAtTheFullDataArea", "[unit 0]\nidentity-length = 2048\n[unit 1]\nidentity-length = 2048\n", true, 2, 48000},
    {"EveryUnitBroken",
     "[unit 0]\nidentity-length = 2049\n[unit 1]\nidentity-length = 4096\n[unit 2]\nidentity-length = 0x80000000\n",
     false, 0, 0},
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class IdentityLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(IdentityLength, ALengthAboveTheDataAreaIsNoAnswer) {
    const LengthCase& c = GetParam();
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(c.scenario, scenario, error)) << error;
    sim::SimulatedDevice device(scenario);
    plat::SetDevicePort(&device);
    const DevicePathTable table = MakeDevicePathTable();
    // No join information: both go by the probe.
    const UnitSet probed = ProbeUnitSet(table);
    const UnitSet queried = QueryUnitSet(table);
    plat::SetDevicePort(nullptr);

    for (const UnitSet& set : {probed, queried}) {
        EXPECT_EQ(set.found, c.found);
        EXPECT_EQ(set.unitCount, c.units);
        EXPECT_EQ(set.sampleRate, c.rate);
    }
    EXPECT_EQ(testsupport::OpenDeviceHandles(device), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, IdentityLength, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::settings
