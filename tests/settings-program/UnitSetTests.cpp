// The unit set behind the buffer size display: join information first, else
// the program's own probe by the joining rule.
#include <gtest/gtest.h>

#include <string>

#include "settings-program/core/UnitSet.h"
#include "support/FakeDevicePort.h"

namespace kq::settings {
namespace {

using test::FakeDevicePort;
using test::FakeUnit;

// The members are declared in this order for a reason. The port is built before ScopedDevicePort
// installs it, and installed is destroyed first, which uninstalls the port while it still exists.
class UnitSets : public ::testing::Test {
protected:
    void TearDown() override {
        // Every handle a probe or query opens must be closed again, and no handle may carry a
        // second request.
        EXPECT_EQ(port.OpenHandles(), 0);
        EXPECT_FALSE(port.HandleReused()) << "every request goes out on a fresh handle";
    }
    // Indexes the units array directly with no range check; these tests use positions 0 to 3.
    FakeUnit& Unit(int position) { return port.units[static_cast<std::size_t>(position)]; }
    // Marks the unit present with the given rate (48000 unless stated) and returns it, so a test
    // can set more fields on the same line.
    FakeUnit& Connect(int position, uint32_t rate = 48000) {
        Unit(position).present = true;
        Unit(position).sampleRate = rate;
        return Unit(position);
    }
    // Checks the three fields of a UnitSet together; a not-found set is expected to report zero
    // units and rate 0.
    void ExpectSet(const UnitSet& set, bool found, int32_t count, uint32_t rate) {
        EXPECT_EQ(set.found, found);
        EXPECT_EQ(set.unitCount, count);
        EXPECT_EQ(set.sampleRate, rate);
    }

    FakeDevicePort port;
    test::ScopedDevicePort installed{port};
    DevicePathTable table = MakeDevicePathTable();
};

TEST_F(UnitSets, WithoutAUnitNothingIsFound) {
    // With no unit present, the probe and the query both report nothing found, with a count and
    // rate of 0.
    ExpectSet(ProbeUnitSet(table), false, 0, 0);
    ExpectSet(QueryUnitSet(table), false, 0, 0);
}

TEST_F(UnitSets, OnlyTheFourthPathConnectedIsTheReference) {
    // Only position 3 answers, so it becomes the reference unit; its rate becomes the set's rate
    // and the count is 1.
    Connect(3, 96000);
    ExpectSet(ProbeUnitSet(table), true, 1, 96000);
    ExpectSet(QueryUnitSet(table), true, 1, 96000);
}

TEST_F(UnitSets, FourMatchingUnitsAtOneRate) {
    for (int p = 0; p < 4; ++p) {
        Connect(p, 44100);
    }
    ExpectSet(ProbeUnitSet(table), true, 4, 44100);
    // Only units after the reference are asked for their flag.
    EXPECT_EQ(port.Requests(0, kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG), 0) << "the reference's flag is not asked";
}

// ---- the joining rule for a later unit -------------------------------------------

struct CandidateCase {
    // Label used as the generated test name.
    const char* name;
    std::string identity;  // the reference's is "KQ-51 53"
    uint32_t flag;
    // When true, the candidate fails its flag request instead of answering.
    bool flagFails;
    uint32_t rate;  // the reference's is 48000
    // Whether the candidate should join the reference, giving a count of 2 instead of 1.
    bool counted;
};

class Candidates : public UnitSets, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(Candidates, JoinByIdentityFlagAndRate) {
    const CandidateCase& c = GetParam();
    // Unit 0 is the reference at the default 48000; the candidate sits at position 2, and
    // positions 1 and 3 stay absent.
    Connect(0);
    FakeUnit& candidate = Connect(2, c.rate);
    candidate.identity = c.identity;
    candidate.flag = c.flag;
    if (c.flagFails) {
        candidate.failingCodes = {kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG};
    }
    // The rate is always the reference's 48000, whether or not the candidate joins.
    ExpectSet(ProbeUnitSet(table), true, c.counted ? 2 : 1, 48000);
}

// The rule these rows pin down is as follows. With the flag set, a unit joins only if its identity
// equals the reference's, compared without regard to case and with equal length. With the flag
// clear, or with a failed flag request, a unit joins only if its identity differs. In every case
// the rate must match the reference's.
INSTANTIATE_TEST_SUITE_P(
    Cases, Candidates,
    ::testing::Values(CandidateCase{"FlagSetSameIdentity", "KQ-51 53", 1, false, 48000, true},
                      CandidateCase{"FlagSetIdentityDiffersInCaseOnly", "kq-51 53", 7, false, 48000, true},
                      CandidateCase{"FlagSetOtherIdentity", "KQ-51 54", 1, false, 48000, false},
                      CandidateCase{"FlagSetLongerIdentity", "KQ-51 53 ", 1, false, 48000, false},
                      CandidateCase{"FlagClearSameIdentity", "KQ-51 53", 0, false, 48000, false},
                      CandidateCase{"FlagClearOtherIdentity", "Other unit", 0, false, 48000, true},
                      CandidateCase{"FlagFailsSameIdentity", "KQ-51 53", 1, true, 48000, false},
                      CandidateCase{"FlagFailsOtherIdentity", "Other unit", 1, true, 48000, true},
                      CandidateCase{"FlagSetSameIdentityOtherRate", "KQ-51 53", 1, false, 44100, false},
                      CandidateCase{"FlagClearOtherIdentityOtherRate", "Other unit", 0, false, 96000, false}),
    [](const ::testing::TestParamInfo<CandidateCase>& info) { return std::string(info.param.name); });

// Unit 1 fails its identity request and unit 2 fails its rate request, so only units 0 and 3 are
// counted.
TEST_F(UnitSets, ALaterUnitThatFailsARequestIsLeftOut) {
    Connect(0);
    Connect(1).failingCodes = {kqwdm::IOCTL_KQWDM_GET_UNIT_IDENTITY};
    Connect(2).failingCodes = {kqwdm::IOCTL_KQWDM_GET_SAMPLE_RATE};
    Connect(3);
    ExpectSet(ProbeUnitSet(table), true, 2, 48000);
    // The identity is asked before the flag, and a failed identity request ends the questions for
    // that unit.
    EXPECT_EQ(port.Requests(1, kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG), 0) << "no flag request after a failed identity";
}

TEST_F(UnitSets, AnIdentityLongerThanTheDataAreaCountsAsNoAnswer) {
    // Unit 0 reports a length one past the data area. That reply counts as no answer, so the
    // search moves on to unit 1 as the reference.
    Connect(0).identityLengthSet = true;
    Unit(0).identityLength = kqwdm::kIdentityDataBytes + 1;
    Connect(1);
    // Unit 0 cannot be the reference; unit 1 is, alone.
    ExpectSet(ProbeUnitSet(table), true, 1, 48000);
}

// Two empty identity blocks compare equal, so with the default flag of 1 the second unit joins.
TEST_F(UnitSets, IdentityBlocksOfLengthZeroAreTheSame) {
    Connect(0).identity = "";
    Connect(1).identity = "";
    ExpectSet(ProbeUnitSet(table), true, 2, 48000);
}

struct ReferenceCase {
    const char* name;
    uint32_t failingCode;
};

class ReferenceSearch : public UnitSets, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ReferenceSearch, SkipsAUnitThatDoesNotAnswer) {
    // Unit 0 fails one request, so the reference search moves on. Unit 1 becomes the reference and
    // sets the rate to 96000, and unit 2 joins for a count of 2.
    Connect(0, 44100).failingCodes = {GetParam().failingCode};
    Connect(1, 96000);
    Connect(2, 96000);
    ExpectSet(ProbeUnitSet(table), true, 2, 96000);
    // The skipped unit is not then treated as a candidate, so it is never asked for its flag.
    EXPECT_EQ(port.Requests(0, kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceSearch,
                         ::testing::Values(ReferenceCase{"Identity", kqwdm::IOCTL_KQWDM_GET_UNIT_IDENTITY},
                                           ReferenceCase{"SampleRate", kqwdm::IOCTL_KQWDM_GET_SAMPLE_RATE}),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- join information --------------------------------------------------------------

class JoinCounts : public UnitSets, public ::testing::WithParamInterface<int32_t> {};

// Three matching units, of which the ASIO driver joined fewer (a single one
// too): its count and rate are what the display works with.
TEST_P(JoinCounts, JoinInformationTakesPrecedenceOverTheProbe) {
    // Unit 0's join information (count from the parameter, rate 96000) overrides the three units
    // that all report 44100.
    Connect(0, 44100).joinUnitCount = GetParam();
    Unit(0).joinSampleRate = 96000;
    Connect(1, 44100);
    Connect(2, 44100);
    ExpectSet(QueryUnitSet(table), true, GetParam(), 96000);
    // When join information answers, no identity request is sent to any unit.
    EXPECT_EQ(port.Requests(kqwdm::IOCTL_KQWDM_GET_UNIT_IDENTITY), 0) << "no probe";
    EXPECT_EQ(port.Requests(1, kqwdm::IOCTL_KQWDM_GET_JOIN_INFO), 0) << "the first answer ends the search";
}

INSTANTIATE_TEST_SUITE_P(UnitSets, JoinCounts, ::testing::Values(1, 2));

TEST_F(UnitSets, TheFirstNonzeroJoinInformationCounts) {
    // Unit 0 answers with a join count of 0, which counts as no join information. Unit 1 fails the
    // request, and unit 2's count of 3 is taken with its rate.
    Connect(0);
    Connect(1).failingCodes = {kqwdm::IOCTL_KQWDM_GET_JOIN_INFO};
    Connect(2).joinUnitCount = 3;
    Unit(2).joinSampleRate = 88200;
    ExpectSet(QueryUnitSet(table), true, 3, 88200);
}

TEST_F(UnitSets, WithoutJoinInformationTheProbeAnswers) {
    Connect(0, 48000);
    Connect(1, 48000);
    // Unit 2's identity differs while its flag is the default 1, so the probe leaves it out and
    // counts 2.
    Connect(2, 48000).identity = "KQ-51 53 other";
    ExpectSet(QueryUnitSet(table), true, 2, 48000);
    // Each of the three present units is asked for join information before the probe runs.
    EXPECT_EQ(port.Requests(kqwdm::IOCTL_KQWDM_GET_JOIN_INFO), 3);
}

}  // namespace
}  // namespace kq::settings
