// Fault injection, garbled replies, the request log and the counters.
#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

// Unit flag queries are used as a cheap request that goes through the fault table and the
// counters. Only the success result matters here.
bool AskFlag(SimulatedDevice& device, plat::Handle h) {
    KQWDM_UNIT_FLAG flag{};
    return Send(device, h, IOCTL_KQWDM_GET_UNIT_FLAG, flag);
}

// results holds what each of five consecutive queries should return under this schedule. name
// labels the generated test and is what PrintTo prints.
struct WhenCase {
    const char* name;
    Fault::When when;
    uint32_t nth;
    bool results[5];  // of five uses in a row
};

// Without this overload gtest would print the parameter as raw bytes in failure messages.
void PrintTo(const WhenCase& c, std::ostream* os) { *os << c.name; }

class FaultSchedule : public ::testing::TestWithParam<WhenCase> {};

// No error code is set on the fault, so each injected failure reports kErrorGenFailure.
// ClearFaults removes the rule, and the next query succeeds again.
TEST_P(FaultSchedule, FailsTheChosenUses) {
    const WhenCase& c = GetParam();
    SimulatedDevice device(Units(1));
    Fault fault;
    fault.code = IOCTL_KQWDM_GET_UNIT_FLAG;
    fault.when = c.when;
    fault.nth = c.nth;
    ASSERT_TRUE(device.AddFault(fault));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    for (int use = 0; use < 5; ++use) {
        EXPECT_EQ(AskFlag(device, h), c.results[use]) << "use " << use + 1;
        if (!c.results[use]) {
            EXPECT_EQ(plat::GetLastError(), plat::kErrorGenFailure);
        }
    }
    device.ClearFaults();
    EXPECT_TRUE(AskFlag(device, h));
    device.Close(h);
}

// Always fails all five uses and Once fails only the first. With nth 3, only the third of the five
// fails, so uses four and five succeed rather than failing on every third use. Nth with nth 1
// therefore behaves like Once over five uses. The lambda turns each case's name into the test
// name.
INSTANTIATE_TEST_SUITE_P(
    Schedules, FaultSchedule,
    ::testing::Values(WhenCase{"Always", Fault::When::Always, 1, {false, false, false, false, false}},
                      WhenCase{"Once", Fault::When::Once, 1, {false, true, true, true, true}},
                      WhenCase{"Third", Fault::When::Nth, 3, {true, true, false, true, true}},
                      WhenCase{"First", Fault::When::Nth, 1, {false, true, true, true, true}}),
    [](const ::testing::TestParamInfo<WhenCase>& info) { return info.param.name; });

// Setting position aims the rule at unit 1 only, and a set error replaces the default one.
// FailureCount is kept per unit and per request code, so unit 0's counter stays at 0.
TEST(Faults, CanAimAtOneUnitAndChooseTheError) {
    SimulatedDevice device(Units(2));
    Fault fault;
    fault.code = IOCTL_KQWDM_GET_UNIT_FLAG;
    fault.position = 1;
    fault.error = 1167;
    ASSERT_TRUE(device.AddFault(fault));
    plat::Handle a = device.Open(DevicePathA(0).c_str());
    plat::Handle b = device.Open(DevicePathA(1).c_str());
    EXPECT_TRUE(AskFlag(device, a));
    EXPECT_FALSE(AskFlag(device, b));
    EXPECT_EQ(plat::GetLastError(), 1167u);
    EXPECT_EQ(device.FailureCount(1, IOCTL_KQWDM_GET_UNIT_FLAG), 1u);
    EXPECT_EQ(device.FailureCount(0, IOCTL_KQWDM_GET_UNIT_FLAG), 0u);
    device.Close(a);
    device.Close(b);
}

// Three rules are refused: an Nth rule with nth 0, which could never match a use; a rule aimed at
// a position beyond the one-unit device; and a rule added after the table already holds kCapacity
// rules.
TEST(Faults, MalformedRulesAreRefused) {
    SimulatedDevice device(Units(1));
    Fault zeroth;
    zeroth.when = Fault::When::Nth;
    zeroth.nth = 0;
    EXPECT_FALSE(device.AddFault(zeroth));
    Fault farUnit;
    farUnit.position = 4;
    EXPECT_FALSE(device.AddFault(farUnit));
    Fault any;
    any.code = IOCTL_KQWDM_GET_UNIT_FLAG;
    // Identical rules are not merged, so each addition takes a slot until the table is full.
    for (std::size_t i = 0; i < FaultTable::kCapacity; ++i) {
        EXPECT_TRUE(device.AddFault(any));
    }
    EXPECT_FALSE(device.AddFault(any)) << "the table is full";
}

// kOpenRequest lets a rule target opens. A Once rule on unit 1 makes that unit's first open fail
// with kErrorGenFailure, while unit 0 and the retry on unit 1 succeed.
TEST(Faults, OpensCanFail) {
    SimulatedDevice device(Units(2));
    Fault fault;
    fault.code = kOpenRequest;
    fault.when = Fault::When::Once;
    fault.position = 1;
    ASSERT_TRUE(device.AddFault(fault));
    plat::Handle a = device.Open(DevicePathA(0).c_str());
    EXPECT_NE(a, plat::kInvalidHandle);
    EXPECT_EQ(device.Open(DevicePathA(1).c_str()), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorGenFailure);
    plat::Handle b = device.Open(DevicePathA(1).c_str());
    EXPECT_NE(b, plat::kInvalidHandle);
    device.Close(a);
    device.Close(b);
}

// The scenario's fault lines read as: code, schedule, optional unit, optional error. The first
// rule fails only the second flag query on unit 0, with error 5. The second rule fails the first
// open of unit 1.
TEST(Faults, ComeFromTheScenario) {
    SimulatedDevice device(Parse("[device]\nfault = IOCTL_KQWDM_GET_UNIT_FLAG nth 2 unit 0 error 5\n"
                                 "fault = open once unit 1\n[unit 0]\n[unit 1]\n"));
    plat::Handle a = device.Open(DevicePathA(0).c_str());
    EXPECT_TRUE(AskFlag(device, a));
    EXPECT_FALSE(AskFlag(device, a));
    EXPECT_EQ(plat::GetLastError(), 5u);
    EXPECT_TRUE(AskFlag(device, a));
    EXPECT_EQ(device.Open(DevicePathA(1).c_str()), plat::kInvalidHandle);
    device.Close(a);
}

// Nth counts every start request on the unit. The plain start is use 1 and succeeds, and the
// master start is use 2 and is failed. A failed master start must neither run the clock nor signal
// the buffer event within the 20 wait.
TEST(Faults, AFailedMasterStartLeavesTheClockStopped) {
    SimulatedDevice device(Units(1));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    Event buffer;
    PendingMap map(device, h, 64, BlockBytes(64, 4, 2, 2));
    Fault fault;
    fault.code = IOCTL_KQWDM_START_STREAM;
    fault.when = Fault::When::Nth;
    fault.nth = 2;
    ASSERT_TRUE(device.AddFault(fault));
    KQWDM_START_STREAM unitStart{};
    EXPECT_TRUE(Send(device, h, IOCTL_KQWDM_START_STREAM, unitStart));
    KQWDM_START_STREAM masterStart{};
    masterStart.masterFlag = 1;
    masterStart.bufferEvent = EncodeHandle(buffer.get());
    EXPECT_FALSE(Send(device, h, IOCTL_KQWDM_START_STREAM, masterStart));
    EXPECT_FALSE(device.Clock().running);
    EXPECT_FALSE(buffer.Signalled(20));
}

// The filter may rewrite reply bytes in place. Here it writes 5000 at offset 4, which the test
// reads back as identity.length, so IdentityValid must reject the reply while the request itself
// still succeeds. Other codes pass through untouched. Passing nullptr removes the filter, and the
// real length of 8 returns.
TEST(ReplyFilter, GarblesSuccessfulRepliesOnly) {
    SimulatedDevice device(Units(1));
    device.SetReplyFilter([](int position, uint32_t code, uint8_t* reply, uint32_t bytes) {
        if (code == IOCTL_KQWDM_GET_UNIT_IDENTITY && position == 0) {
            const uint32_t oversized = 5000;
            // ASSERT_EQ inside the lambda only ends the lambda. It works here because the lambda
            // returns void.
            ASSERT_EQ(bytes, sizeof(KQWDM_UNIT_IDENTITY));
            std::memcpy(reply + 4, &oversized, 4);
        }
    });
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    KQWDM_UNIT_IDENTITY identity{};
    ASSERT_TRUE(Send(device, h, IOCTL_KQWDM_GET_UNIT_IDENTITY, identity));
    EXPECT_EQ(identity.length, 5000u);
    EXPECT_FALSE(IdentityValid(identity));
    KQWDM_SAMPLE_RATE rate{};
    ASSERT_TRUE(Send(device, h, IOCTL_KQWDM_GET_SAMPLE_RATE, rate));
    EXPECT_EQ(rate.sampleRate, 48000u) << "other codes untouched";
    device.SetReplyFilter(nullptr);
    ASSERT_TRUE(Send(device, h, IOCTL_KQWDM_GET_UNIT_IDENTITY, identity));
    EXPECT_EQ(identity.length, 8u);
    device.Close(h);
}

// identity-length overrides only the length the unit reports. The identity bytes keep their
// leading and trailing spaces, which the test checks by comparing the first 10 bytes.
TEST(ReplyFilter, TheScenarioCanReportABrokenIdentityLength) {
    SimulatedDevice device(Parse("[unit 0]\nidentity = \"  padded  \"\nidentity-length = 4096\n"));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    KQWDM_UNIT_IDENTITY identity{};
    ASSERT_TRUE(Send(device, h, IOCTL_KQWDM_GET_UNIT_IDENTITY, identity));
    EXPECT_EQ(identity.length, 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(identity.data), 10), "  padded  ");
    device.Close(h);
}

// The log records opens, requests and closes in the order they happen, including failures with
// their error code. An open of a missing unit is logged under the position its path names. Raw
// request bytes are kept, so the master flag can be read at offset 8. The per-unit counters count
// the failed start as both a request and a failure.
TEST(RequestLog, RecordsOpensRequestsAndClosesInOrder) {
    SimulatedDevice device(Units(1));
    device.EnableRequestLog();
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    // This open fails, so there is no handle to keep or close.
    device.Open(DevicePathA(2).c_str());
    Event buffer;
    KQWDM_START_STREAM start{};
    start.masterFlag = 1;  // without a mapping: not ready
    start.bufferEvent = EncodeHandle(buffer.get());
    EXPECT_FALSE(Send(device, h, IOCTL_KQWDM_START_STREAM, start));
    device.Close(h);

    const auto log = device.RequestLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].code, kOpenRequest);
    EXPECT_EQ(log[0].position, 0);
    EXPECT_TRUE(log[0].ok);
    EXPECT_EQ(log[1].code, kOpenRequest);
    EXPECT_EQ(log[1].position, 2) << "the path names a unit that is not there";
    EXPECT_FALSE(log[1].ok);
    EXPECT_EQ(log[1].error, plat::kErrorFileNotFound);
    EXPECT_EQ(log[2].code, IOCTL_KQWDM_START_STREAM);
    EXPECT_FALSE(log[2].ok);
    EXPECT_EQ(log[2].error, kErrorNotReady);
    EXPECT_EQ(log[2].requestBytes, sizeof start);
    EXPECT_EQ(log[2].request[8], 1) << "the master flag of a start sits at byte 8";
    EXPECT_EQ(log[3].code, kCloseRequest);
    EXPECT_TRUE(log[3].ok);
    EXPECT_EQ(device.RequestCount(0, IOCTL_KQWDM_START_STREAM), 1u);
    EXPECT_EQ(device.FailureCount(0, IOCTL_KQWDM_START_STREAM), 1u);
}

// With a limit of 2 and four entries (one open and three queries), two entries are kept and two
// counted as dropped. The counters are unaffected by the limit. Clearing empties the log, and
// after DisableRequestLog new requests are not recorded.
TEST(RequestLog, IsBoundedAndCountsWhatItDropped) {
    SimulatedDevice device(Units(1));
    device.EnableRequestLog(2);
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    AskFlag(device, h);
    AskFlag(device, h);
    AskFlag(device, h);
    EXPECT_EQ(device.RequestLog().size(), 2u);
    EXPECT_EQ(device.DroppedLogEntries(), 2u);
    EXPECT_EQ(device.RequestCount(0, IOCTL_KQWDM_GET_UNIT_FLAG), 3u) << "the counters see everything";
    device.ClearRequestLog();
    EXPECT_TRUE(device.RequestLog().empty());
    device.DisableRequestLog();
    AskFlag(device, h);
    EXPECT_TRUE(device.RequestLog().empty());
    device.Close(h);
}

}  // namespace
