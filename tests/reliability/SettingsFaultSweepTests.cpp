// Every request the settings program's device layer sends, made to fail in
// turn (tests/support/FaultSweep.h). The expected result of each case is that
// of a healthy device on which the unit stands as the failure rules say: a
// failed open or request leaves that unit out (of the one write attempt it
// belongs to, for ApplySettings), a failed flag request counts as flag 0, and
// a failed join query as no join information. No case may leave a device
// handle open; leaks of memory fail the run under LeakSanitizer; a hang runs
// into the test's timeout.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "tests/reliability/SettingsOutcome.h"
#include "tests/support/FaultSweep.h"

namespace kq::settings::reliability {
namespace {

using testsupport::FaultCase;

// ---- scenarios ------------------------------------------------------------------

// Four joinable units; the levels tell whose record was read.
const char kFourUnits[] =
    "[unit 0]\nbuffer-level = 2\n"
    "[unit 1]\nbuffer-level = 3\n"
    "[unit 2]\nbuffer-level = 4\n"
    "[unit 3]\nbuffer-level = 6\n";

// Only the third path is connected.
const char kThirdOnly[] = "[unit 2]\nbuffer-level = 4\n";

// Joins by case-blind identity (unit 1) and by a clear flag with another
// identity (unit 2); unit 3 runs at another rate.
const char kMixedProbe[] =
    "[unit 0]\nidentity = KQ-51 53 ABC\n"
    "[unit 1]\nidentity = kq-51 53 abc\n"
    "[unit 2]\nidentity = Other unit\nflag = 0\n"
    "[unit 3]\nidentity = KQ-51 53 ABC\nsample-rate = 44100\n";

// An ASIO driver in another process has joined units 1 and 2 at 96000 Hz
// and told only unit 1 so far.
const char kJoined[] =
    "[unit 0]\n"
    "[unit 1]\nsample-rate = 96000\njoin = 2 96000\n"
    "[unit 2]\nsample-rate = 96000\n";

// Unit 0 is in use at the first write and free at the second.
const char kInUseOnce[] =
    "[unit 0]\nwrite-replies = 1 0\n"
    "[unit 1]\n";

// Both units stay in use.
const char kInUseTwice[] =
    "[unit 0]\nwrite-replies = 1 1\n"
    "[unit 1]\nwrite-replies = 1 1\n";

struct SweepCase {
    const char* name;
    const char* scenario;
    Operation operation;
    bool changeMidiMode;  // the record written turns Light Load on: units answer "power cycle needed"
    const char* healthy;  // Summary of the healthy run
};

const SweepCase kSweepCases[] = {
    {"PresentFour", kFourUnits, Operation::AnyUnitPresent, false, "present"},
    {"PresentOne", kThirdOnly, Operation::AnyUnitPresent, false, "present"},
    {"ReadFour", kFourUnits, Operation::ReadSettings, false, "read level 2"},
    {"ReadOne", kThirdOnly, Operation::ReadSettings, false, "read level 4"},
    {"WriteFour", kFourUnits, Operation::WriteSettings, false, "write status 0"},
    {"WritePowerCycle", kFourUnits, Operation::WriteSettings, true, "write status 2"},
    {"ApplyFour", kFourUnits, Operation::ApplySettings, false, "Accepted after 0 wait(s)"},
    {"ApplyPowerCycle", kFourUnits, Operation::ApplySettings, true, "PowerCycleNeeded after 0 wait(s)"},
    {"ApplyInUseOnce", kInUseOnce, Operation::ApplySettings, false, "Accepted after 1 wait(s)"},
    {"ApplyInUseTwice", kInUseTwice, Operation::ApplySettings, false, "InUse after 1 wait(s)"},
    {"ApplyOne", kThirdOnly, Operation::ApplySettings, false, "Accepted after 0 wait(s)"},
    {"ProbeFour", kFourUnits, Operation::ProbeUnitSet, false, "4 unit(s) at 48000 Hz"},
    {"ProbeMixed", kMixedProbe, Operation::ProbeUnitSet, false, "3 unit(s) at 48000 Hz"},
    {"ProbeOne", kThirdOnly, Operation::ProbeUnitSet, false, "1 unit(s) at 48000 Hz"},
    {"QueryProbes", kMixedProbe, Operation::QueryUnitSet, false, "3 unit(s) at 48000 Hz"},
    {"QueryJoined", kJoined, Operation::QueryUnitSet, false, "2 unit(s) at 96000 Hz"},
    {"QueryOne", kThirdOnly, Operation::QueryUnitSet, false, "1 unit(s) at 48000 Hz"},
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

sim::Scenario Parse(const char* text) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario(text, scenario, error)) << error;
    return scenario;
}

kqwdm::SettingsRecord RecordToWrite(const SweepCase& c) {
    kqwdm::SettingsRecord record = sim::UnitScenario::DefaultUnitSettings();
    record.bufferLevel = 7;
    record.lightLoadMidiIn = c.changeMidiMode ? 1 : 0;
    kqwdm::ApplyAdjustLimits(record);
    return record;
}

// ---- how a failed request of a unit is to be answered -------------------------------

enum class Stand { Absent, FlagClear, NoJoinInfo };

struct Equivalent {
    int position = -1;
    Stand stand = Stand::Absent;
    // The write attempt of ApplySettings (1 or 2) from which the unit is
    // absent; other operations make one attempt.
    int attempt = 1;
    bool applying = false;
};

std::ostream& operator<<(std::ostream& out, const Equivalent& e) {
    out << "unit " << e.position
        << (e.stand == Stand::Absent ? " absent" : e.stand == Stand::FlagClear ? " with flag 0" : " without join info");
    if (e.applying) {
        out << " from write attempt " << e.attempt;
    }
    return out;
}

Equivalent EquivalentOf(const FaultCase& fault, Operation operation, std::size_t healthyRetryIndex) {
    Equivalent e;
    e.position = fault.position;
    e.applying = operation == Operation::ApplySettings;
    if (fault.servedCode == kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG) {
        e.stand = Stand::FlagClear;
    } else if (fault.servedCode == kqwdm::IOCTL_KQWDM_GET_JOIN_INFO) {
        e.stand = Stand::NoJoinInfo;
    }
    // Requests before the healthy run's wait belong to the first attempt.
    e.attempt = healthyRetryIndex != SettingsSubject::kNoRetry && fault.logIndex >= healthyRetryIndex ? 2 : 1;
    return e;
}

// The healthy run on a device where the unit stands as e says.
Outcome ExpectedOutcome(const SweepCase& c, const Equivalent& e) {
    sim::Scenario scenario = Parse(c.scenario);
    sim::UnitScenario& unit = scenario.units[static_cast<std::size_t>(e.position)];
    if (e.stand == Stand::FlagClear) {
        unit.unitFlag = 0;
    } else if (e.stand == Stand::NoJoinInfo) {
        unit.joinUnitCount = 0;
        unit.joinSampleRate = 0;
    }
    SettingsSubject subject(scenario, c.operation, RecordToWrite(c));
    if (e.stand == Stand::Absent) {
        // A path that does not open.
        sim::Fault absent;
        absent.code = sim::kOpenRequest;
        absent.position = e.position;
        if (e.attempt == 1) {
            EXPECT_TRUE(subject.Device().AddFault(absent));
            subject.OnRetryWait([](sim::SimulatedDevice& device) { device.ClearFaults(); });
        } else {
            subject.OnRetryWait([absent](sim::SimulatedDevice& device) { EXPECT_TRUE(device.AddFault(absent)); });
        }
    }
    subject.Run();
    EXPECT_EQ(testsupport::OpenDeviceHandles(subject.Device()), 0) << "the reference run left a handle open";
    return subject.Result();
}

class SettingsFaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SettingsFaultSweep, AFailedRequestOnlyExcludesItsUnit) {
    const SweepCase& c = GetParam();
    const sim::Scenario scenario = Parse(c.scenario);
    std::size_t healthyRetryIndex = SettingsSubject::kNoRetry;
    Outcome healthy;
    int changed = 0;

    const testsupport::SweepReport report = testsupport::RunSweep(
        [&] { return std::make_unique<SettingsSubject>(scenario, c.operation, RecordToWrite(c)); },
        [&](SettingsSubject& subject, const FaultCase* fault) {
            EXPECT_EQ(testsupport::OpenDeviceHandles(subject.Device()), 0) << "a device handle was left open";
            if (fault == nullptr) {
                healthy = subject.Result();
                healthyRetryIndex = subject.RetryLogIndex();
                EXPECT_EQ(Summary(c.operation, healthy), c.healthy);
                return;
            }
            const Equivalent e = EquivalentOf(*fault, c.operation, healthyRetryIndex);
            EXPECT_EQ(subject.Result(), ExpectedOutcome(c, e)) << "expected as with " << e;
            changed += subject.Result() != healthy ? 1 : 0;
        });

    EXPECT_FALSE(report.cases.empty());
    EXPECT_EQ(report.casesHit, report.cases.size());
    std::cout << "[ sweep ] " << c.name << ": " << report.healthyRequests << " logged, " << report.cases.size()
              << " faults, " << report.casesHit << " hit, " << changed << " changed the outcome\n";
    RecordProperty("fault_cases", static_cast<int>(report.cases.size()));
    RecordProperty("outcome_changed", changed);
}

INSTANTIATE_TEST_SUITE_P(Operations, SettingsFaultSweep, ::testing::ValuesIn(kSweepCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::settings::reliability
