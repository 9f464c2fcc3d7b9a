// Reading and writing the settings record over fresh handles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "settings-program/core/DeviceTransfer.h"
#include "support/FakeDevicePort.h"

namespace kq::settings {
namespace {

using test::FakeDevicePort;
using test::FakeUnit;

// Four device paths over a fake port. TearDown checks after each test that every handle was closed
// and that no handle carried more than one request.
class DeviceTransfer : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(port.OpenHandles(), 0) << "a device handle was left open";
        EXPECT_FALSE(port.HandleReused()) << "a request went out on a handle already used";
    }

    // Positions 0 to 3 match the four entries of the path table.
    FakeUnit& Unit(int position) { return port.units[static_cast<std::size_t>(position)]; }
    void Connect(int position) { Unit(position).present = true; }

    FakeDevicePort port;
    test::ScopedDevicePort installed{port};
    DevicePathTable table = MakeDevicePathTable();
    std::vector<uint32_t> waits;
    // Records each delay ApplySettings asks for instead of sleeping, so retries can be counted and
    // checked.
    RetryWait wait = [this](uint32_t ms) { waits.push_back(ms); };
};

// ---- no unit ------------------------------------------------------------------

TEST_F(DeviceTransfer, WithoutAUnitNothingAnswers) {
    // With all four units absent every call fails, no retry wait happens, and each path is still
    // opened at least once.
    kqwdm::SettingsRecord record;
    EXPECT_FALSE(AnyUnitPresent(table));
    EXPECT_FALSE(ReadSettings(table, record));
    const WriteResult write = WriteSettingsToUnits(table, record);
    EXPECT_FALSE(write.reached);
    EXPECT_EQ(ApplySettings(table, record, wait), ApplyOutcome::NoUnit);
    EXPECT_TRUE(waits.empty());
    for (int p = 0; p < 4; ++p) {
        EXPECT_GT(port.Opens(p), 0) << "every path is tried";
    }
}

// The presence check opens each path exactly once, even after unit 2 has been found, and sends no
// settings request.
TEST_F(DeviceTransfer, AnyUnitPresentTriesEveryPathAndClosesAtOnce) {
    Connect(2);
    EXPECT_TRUE(AnyUnitPresent(table));
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(port.Opens(p), 1);
    }
    EXPECT_EQ(port.Requests(kqwdm::IOCTL_KQWDM_GET_SETTINGS), 0);
}

// ---- reading -------------------------------------------------------------------

TEST_F(DeviceTransfer, ReadTakesTheFirstUnitThatAnswersWithAValidRecord) {
    // Reading stops at the first unit whose reply is valid. Unit 1 is opened twice: once for the
    // presence check, then on a fresh handle for the request.
    Connect(1);
    Connect(2);
    Unit(1).settings.bufferLevel = 2;
    Unit(2).settings.bufferLevel = 7;
    kqwdm::SettingsRecord record;
    ASSERT_TRUE(ReadSettings(table, record));
    EXPECT_EQ(record.bufferLevel, 2);
    EXPECT_EQ(std::memcmp(&record, &Unit(1).settings, kqwdm::kSettingsCarriedBytes), 0);
    EXPECT_EQ(record.replyStatus, 1);
    EXPECT_EQ(port.Requests(2, kqwdm::IOCTL_KQWDM_GET_SETTINGS), 0) << "the search ends at the first valid reply";
    EXPECT_EQ(port.Opens(1), 2) << "a presence open, then a fresh handle for the request";
}

class ReadReplyStatus : public DeviceTransfer, public ::testing::WithParamInterface<int32_t> {};

// The first unit that answers decides whatever its status: 0 means no valid
// record (the read fails), every other value a valid one (1 is what a unit
// usually says, but 2 or 0xFFFFFFFF count just the same). Either way the
// later unit is not asked.
TEST_P(ReadReplyStatus, OnlyZeroMeansNoRecord) {
    // Unit 0 answers first with the given status; unit 1 holds a different level, so reading its
    // record would show.
    const int32_t status = GetParam();
    Connect(0);
    Connect(1);
    Unit(0).readReplyStatus = status;
    Unit(0).settings.bufferLevel = 8;
    Unit(1).settings.bufferLevel = 3;
    kqwdm::SettingsRecord record;
    EXPECT_EQ(ReadSettings(table, record), status != 0);
    EXPECT_EQ(port.Requests(1, kqwdm::IOCTL_KQWDM_GET_SETTINGS), 0) << "the later unit is not asked";
    if (status == 0) {
        const kqwdm::SettingsRecord defaults;
        EXPECT_EQ(std::memcmp(&record, &defaults, sizeof record), 0);
    } else {
        EXPECT_EQ(record.bufferLevel, 8);
        EXPECT_EQ(record.replyStatus, status);
    }
}

// The all-ones pattern is passed as a negative int32 through the cast.
INSTANTIATE_TEST_SUITE_P(Cases, ReadReplyStatus,
                         ::testing::Values(0, 1, 2, static_cast<int32_t>(0xFFFFFFFFu)));

// Each unit's failing request is tried exactly once. A failed read still resets the caller's
// record, here from 99 back to the defaults.
TEST_F(DeviceTransfer, ReadFailsWhenNoUnitGivesAValidRecord) {
    Connect(0);
    Connect(3);
    Unit(0).failingCodes = {kqwdm::IOCTL_KQWDM_GET_SETTINGS};
    Unit(3).failingCodes = {kqwdm::IOCTL_KQWDM_GET_SETTINGS};
    kqwdm::SettingsRecord record;
    record.bufferLevel = 99;
    EXPECT_FALSE(ReadSettings(table, record));
    EXPECT_EQ(port.Requests(0, kqwdm::IOCTL_KQWDM_GET_SETTINGS), 1);
    EXPECT_EQ(port.Requests(3, kqwdm::IOCTL_KQWDM_GET_SETTINGS), 1);
    const kqwdm::SettingsRecord defaults;
    EXPECT_EQ(std::memcmp(&record, &defaults, sizeof record), 0) << "a failed read leaves the defaults";
}

// A failed request on unit 0 does not end the read; it moves on to unit 1.
TEST_F(DeviceTransfer, AFailedRequestMovesOnToTheNextUnit) {
    Connect(0);
    Connect(1);
    Unit(0).failingCodes = {kqwdm::IOCTL_KQWDM_GET_SETTINGS};
    Unit(1).settings.lightLoadMidiIn = 1;
    kqwdm::SettingsRecord record;
    ASSERT_TRUE(ReadSettings(table, record));
    EXPECT_EQ(record.lightLoadMidiIn, 1);
}

TEST_F(DeviceTransfer, EveryReadStartsFromTheDefaults) {
    // Unit 0's request fails; unit 1 sets only its status: what unit 1
    // reports must be the defaults, not leftovers.
    Connect(0);
    Connect(1);
    Unit(0).failingCodes = {kqwdm::IOCTL_KQWDM_GET_SETTINGS};
    Unit(0).settings.bufferLevel = 8;
    Unit(1).readReplyLeavesRecord = true;
    kqwdm::SettingsRecord record;
    ASSERT_TRUE(ReadSettings(table, record));
    // Reads the record as eleven consecutive int32 words starting at optionA, so this check
    // depends on that field order. The values must be the defaults, not unit 0's level 8.
    const int32_t* words = &record.optionA;
    const int32_t defaults[] = {0, 0, 5, 1, 1, 0, 1, 0, 0, 1, 0};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(words[i], defaults[i]) << "word " << i;
    }
}

// ---- writing -------------------------------------------------------------------

TEST_F(DeviceTransfer, EveryUnitReceivesTheCallersRecordWithStatusZero) {
    // Units 0 and 1 change their reply buffers, yet units 1 and 3 still receive the caller's
    // bytes, so every write starts again from the caller's record. The status 2 in the result is
    // unit 0's reply.
    Connect(0);
    Connect(1);
    Connect(3);
    Unit(0).scribbleOnWriteReply = true;
    Unit(0).writeReply = 2;
    Unit(1).scribbleOnWriteReply = true;
    kqwdm::SettingsRecord record = FakeUnit::DefaultSettings();
    record.bufferLevel = 4;
    record.replyStatus = 9;  // whatever the caller's copy holds, 0 is sent
    const WriteResult result = WriteSettingsToUnits(table, record);
    EXPECT_TRUE(result.reached);
    EXPECT_EQ(result.status, 2);
    for (int p : {0, 1, 3}) {
        ASSERT_EQ(Unit(p).writesReceived.size(), 1u) << p;
        const kqwdm::SettingsRecord& got = Unit(p).writesReceived[0];
        EXPECT_EQ(std::memcmp(&got, &record, kqwdm::kSettingsCarriedBytes), 0) << "unit " << p;
        EXPECT_EQ(got.replyStatus, 0) << "unit " << p;
    }
    EXPECT_EQ(port.Opens(2), 1) << "an absent unit is only tried";
}

// A request that fails does not count as reaching that unit, so with no other unit Apply reports
// NoUnit.
TEST_F(DeviceTransfer, AFailedWriteRequestDoesNotCountAsReached) {
    Connect(0);
    Unit(0).failingCodes = {kqwdm::IOCTL_KQWDM_SET_SETTINGS};
    const WriteResult result = WriteSettingsToUnits(table, kqwdm::SettingsRecord());
    EXPECT_FALSE(result.reached);
    EXPECT_EQ(ApplySettings(table, kqwdm::SettingsRecord(), wait), ApplyOutcome::NoUnit);
}

struct FoldCase {
    std::vector<int32_t> replies;  // one per unit, positions 0, 1, ...
    int32_t status;
};

class WriteStatusFold : public DeviceTransfer, public ::testing::WithParamInterface<FoldCase> {};

// The fold keeps the highest-ranked reply. Both 2 and 3 fold to 2 (power cycle), 1 (in use) comes
// next, and 0 and unknown values such as 7 or -1 fold to 0; for example, {1, 7, 3, 0} folds to 2.
// Every present unit is written, even after one replies with a power cycle.
TEST_P(WriteStatusFold, PowerCycleOutranksInUseOutranksAccepted) {
    const FoldCase& c = GetParam();
    for (std::size_t p = 0; p < c.replies.size(); ++p) {
        Connect(static_cast<int>(p));
        Unit(static_cast<int>(p)).writeReply = c.replies[p];
    }
    const WriteResult result = WriteSettingsToUnits(table, kqwdm::SettingsRecord());
    EXPECT_TRUE(result.reached);
    EXPECT_EQ(result.status, c.status);
    for (std::size_t p = 0; p < c.replies.size(); ++p) {
        EXPECT_EQ(Unit(static_cast<int>(p)).writesReceived.size(), 1u) << "every unit is written";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteStatusFold,
                         ::testing::Values(FoldCase{{0}, 0}, FoldCase{{1}, 1}, FoldCase{{2}, 2}, FoldCase{{3}, 2},
                                           FoldCase{{7}, 0}, FoldCase{{-1}, 0}, FoldCase{{1, 2}, 2},
                                           FoldCase{{2, 1}, 2}, FoldCase{{0, 1, 0}, 1},
                                           FoldCase{{1, 7, 3, 0}, 2}));

// ---- applying: outcomes and the retry ---------------------------------------------

struct ApplyCase {
    const char* name;
    std::vector<std::vector<int32_t>> replies;  // per unit: the replies to its writes in order
    ApplyOutcome outcome;
    bool retried;
};

class ApplyOutcomes : public DeviceTransfer, public ::testing::WithParamInterface<ApplyCase> {};

// Every unit is written once. If the folded status is in use, there is one wait of
// kInUseRetryDelayMs and every unit is written again. After the retry only another in-use status
// gives InUse; any other status, a power cycle included, is reported as Accepted. A power cycle on
// the first pass is never retried.
TEST_P(ApplyOutcomes, FollowTheFoldedStatus) {
    const ApplyCase& c = GetParam();
    for (std::size_t p = 0; p < c.replies.size(); ++p) {
        Connect(static_cast<int>(p));
        Unit(static_cast<int>(p)).writeReplies.assign(c.replies[p].begin(), c.replies[p].end());
    }
    EXPECT_EQ(ApplySettings(table, kqwdm::SettingsRecord(), wait), c.outcome);
    if (c.retried) {
        EXPECT_EQ(waits, std::vector<uint32_t>{kInUseRetryDelayMs});
    } else {
        EXPECT_TRUE(waits.empty());
    }
    const std::size_t writes = c.retried ? 2u : 1u;
    // Every unit gets one write, or two when a retry happened.
    for (std::size_t p = 0; p < c.replies.size(); ++p) {
        EXPECT_EQ(Unit(static_cast<int>(p)).writesReceived.size(), writes) << "unit " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyOutcomes,
    ::testing::Values(ApplyCase{"InUseThenPowerCycleFromTwoUnits", {{1}, {2}}, ApplyOutcome::PowerCycleNeeded, false},
                      ApplyCase{"InUseTwice", {{1, 1}}, ApplyOutcome::InUse, true},
                      ApplyCase{"InUseTwiceFromTwoUnits", {{1, 1}, {1, 1}}, ApplyOutcome::InUse, true},
                      ApplyCase{"InUseThenAccepted", {{1, 0}}, ApplyOutcome::Accepted, true},
                      ApplyCase{"InUseThenPowerCycle", {{1, 2}}, ApplyOutcome::Accepted, true},
                      ApplyCase{"Accepted", {{0}, {0}}, ApplyOutcome::Accepted, false},
                      ApplyCase{"PowerCycle", {{0}, {3}}, ApplyOutcome::PowerCycleNeeded, false},
                      ApplyCase{"UnknownStatusIsAccepted", {{7}}, ApplyOutcome::Accepted, false}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

// A unit unplugged during the wait makes the retry reach nothing, and that is reported as NoUnit
// rather than InUse.
TEST_F(DeviceTransfer, AUnitGoneBeforeTheRetryIsNoUnit) {
    Connect(0);
    Unit(0).writeReply = 1;
    const RetryWait unplugWhileWaiting = [this](uint32_t) { Unit(0).present = false; };
    EXPECT_EQ(ApplySettings(table, kqwdm::SettingsRecord(), unplugWhileWaiting), ApplyOutcome::NoUnit);
}

// The unit changes its first reply, yet the whole second record, status word included, must equal
// the first.
TEST_F(DeviceTransfer, TheRetrySendsTheSameRecord) {
    Connect(0);
    Unit(0).writeReplies = {1, 0};
    Unit(0).scribbleOnWriteReply = true;
    kqwdm::SettingsRecord record = FakeUnit::DefaultSettings();
    record.bufferLevel = 1;
    ASSERT_EQ(ApplySettings(table, record, wait), ApplyOutcome::Accepted);
    ASSERT_EQ(Unit(0).writesReceived.size(), 2u);
    EXPECT_EQ(std::memcmp(&Unit(0).writesReceived[0], &Unit(0).writesReceived[1], sizeof record), 0);
}

}  // namespace
}  // namespace kq::settings
