/*
 * Runs a fault sweep over an operation on the simulated device. The operation first runs once with
 * the request log on; each logged request that reached the fault rules becomes one case per
 * configured error. Each case reruns the operation on a fresh subject with an Nth fault rule that
 * fails just that use. HitAsIntended then checks that the run failed the targeted request with the
 * injected error and sent the same ordered requests before it. The caller's checker sees every
 * run, with a null fault for the healthy one.
 */
#include "tests/support/FaultSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace kq::testsupport {

namespace {

// Stripped from control code names, so reports read "MAP_BUFFER" rather than
// "IOCTL_KQWDM_MAP_BUFFER".
constexpr char kCodePrefix[] = "IOCTL_KQWDM_";
// The largest size_t stands for "not found", since no log index can reach it.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Errors the device answers with before it looks at its fault rules.
constexpr uint32_t kAnsweredBeforeFaultRules[] = {
    plat::kErrorFileNotFound,      plat::kErrorSharingViolation, plat::kErrorInvalidHandle,
    sim::kErrorInvalidFunction,    plat::kErrorInvalidParameter, sim::kErrorDevNotExist,
};

bool Contains(const std::vector<uint32_t>& codes, uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// RunFaultSweep rejects these errors up front, and ReachesFaultRules uses this test to decide
// whether a failed log entry got as far as the rules.
bool Injectable(uint32_t error) {
    return std::find(std::begin(kAnsweredBeforeFaultRules), std::end(kAnsweredBeforeFaultRules), error) ==
           std::end(kAnsweredBeforeFaultRules);
}

// Index of the occurrence-th use of code on the unit that reached the fault
// rules, the way the device's Nth rule counts them.
std::size_t FindUse(const std::vector<sim::RequestLogEntry>& log, int position, uint32_t code,
                    uint32_t occurrence) {
    // Counting starts at 1, as in CasesFromLog's ++uses, so occurrence 1 returns the first
    // matching entry that reached the rules.
    uint32_t seen = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const sim::RequestLogEntry& entry = log[i];
        if (entry.position == position && entry.code == code && ReachesFaultRules(entry) && ++seen == occurrence) {
            return i;
        }
    }
    return kNotFound;
}

// What must agree between the healthy and the faulted run before the fault.
// (Request bytes may not: event handles differ from run to run.)
struct Step {
    int position;
    uint32_t code;
    bool ok;
    uint32_t error;
    bool operator==(const Step& other) const {
        return position == other.position && code == other.code && ok == other.ok && error == other.error;
    }
};

// Takes the entries before `end` whose code is not in `unordered`; the i < log.size() bound keeps
// an index past a shorter log from reading out of range.
std::vector<Step> OrderedSteps(const std::vector<sim::RequestLogEntry>& log, std::size_t end,
                               const std::vector<uint32_t>& unordered) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < end && i < log.size(); ++i) {
        const sim::RequestLogEntry& entry = log[i];
        if (!Contains(unordered, entry.code)) {
            steps.push_back(Step{entry.position, entry.code, entry.ok, entry.error});
        }
    }
    return steps;
}

std::string DescribeStep(const Step& step) {
    std::ostringstream text;
    text << "unit " << step.position << ' ' << CodeName(step.code) << (step.ok ? " ok" : " failed ")
         << (step.ok ? std::string() : std::to_string(step.error));
    return text.str();
}

// The faulted run failed the intended request, and sent the same requests as
// the healthy run before it.
bool HitAsIntended(const std::vector<sim::RequestLogEntry>& healthy, const std::vector<sim::RequestLogEntry>& log,
                   const FaultCase& fault, const SweepOptions& options) {
    // The faulted run's index is searched afresh, because fault.logIndex is an index into the
    // healthy log, and the two logs may differ after the fault.
    const std::size_t at = FindUse(log, fault.position, fault.code, fault.occurrence);
    if (at == kNotFound) {
        ADD_FAILURE() << "the faulted run never sent this request: the operation is not repeatable";
        return false;
    }
    if (log[at].ok || log[at].error != fault.error) {
        ADD_FAILURE() << "the request did not fail with the injected error";
        return false;
    }
    // Both prefixes stop before the targeted request, so that request is compared only by the
    // error check above.
    const std::vector<Step> before = OrderedSteps(healthy, fault.logIndex, options.unorderedCodes);
    const std::vector<Step> faulted = OrderedSteps(log, at, options.unorderedCodes);
    if (before != faulted) {
        // Finds the first differing step so the failure can name it; when one prefix ends early,
        // that side prints "nothing".
        std::size_t i = 0;
        while (i < before.size() && i < faulted.size() && before[i] == faulted[i]) {
            ++i;
        }
        ADD_FAILURE() << "the faulted run went another way before the fault, at step " << i << ": healthy "
                      << (i < before.size() ? DescribeStep(before[i]) : "nothing") << ", faulted "
                      << (i < faulted.size() ? DescribeStep(faulted[i]) : "nothing");
        return false;
    }
    return true;
}

// Fatal failures the running test has had so far.
int FatalFailures() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        return 0;
    }
    const ::testing::TestResult& result = *test->result();
    int fatal = 0;
    // Counts every fatal part result so far; callers compare counts taken before and after, so
    // only the difference matters.
    for (int i = 0; i < result.total_part_count(); ++i) {
        fatal += result.GetTestPartResult(i).fatally_failed() ? 1 : 0;
    }
    return fatal;
}

// Runs the operation with the log on; returns the log.
std::vector<sim::RequestLogEntry> RunLogged(SweepSubject& subject, std::size_t capacity) {
    sim::SimulatedDevice& device = subject.Device();
    device.EnableRequestLog(capacity);
    subject.Run();
    std::vector<sim::RequestLogEntry> log = device.RequestLog();
    // A dropped entry would leave cases missing and occurrence numbers wrong, hence the hint to
    // raise the capacity.
    EXPECT_EQ(device.DroppedLogEntries(), 0u) << "raise SweepOptions::logCapacity";
    device.DisableRequestLog();
    return log;
}

}  // namespace

std::string CodeName(uint32_t code) {
    if (code == sim::kOpenRequest) {
        return "open";
    }
    if (code == sim::kCloseRequest) {
        return "close";
    }
    // Known control codes are named, without the prefix when they carry it; unknown codes print in
    // hexadecimal.
    if (const kqwdm::ControlCodeInfo* info = kqwdm::FindControlCode(code)) {
        const char* name = info->name;
        const std::size_t prefix = sizeof kCodePrefix - 1;
        return std::strncmp(name, kCodePrefix, prefix) == 0 ? std::string(name + prefix) : std::string(name);
    }
    std::ostringstream text;
    text << "0x" << std::hex << code;
    return text.str();
}

std::string Describe(const FaultCase& fault) {
    std::ostringstream text;
    text << "unit " << fault.position << ' ' << CodeName(fault.code) << " #" << fault.occurrence;
    // Opens on a unit are told apart by the request they were made for, found by CasesFromLog.
    if (fault.code == sim::kOpenRequest) {
        text << " (for " << CodeName(fault.servedCode) << ')';
    }
    text << " error " << fault.error;
    return text.str();
}

bool ReachesFaultRules(const sim::RequestLogEntry& entry) {
    // Entries with a negative position and all closes never count; successes and pending answers
    // did reach the rules, and so did failures with an error not answered earlier.
    if (entry.position < 0 || entry.code == sim::kCloseRequest) {
        return false;
    }
    if (entry.ok || entry.error == plat::kErrorIoPending) {
        return true;
    }
    return Injectable(entry.error);
}

std::vector<FaultCase> CasesFromLog(const std::vector<sim::RequestLogEntry>& log, const SweepOptions& options) {
    std::map<std::pair<int, uint32_t>, uint32_t> uses;
    std::vector<FaultCase> cases;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const sim::RequestLogEntry& entry = log[i];
        if (!ReachesFaultRules(entry) || Contains(options.skippedCodes, entry.code)) {
            continue;
        }
        FaultCase fault;
        fault.position = entry.position;
        fault.code = entry.code;
        // Counted per (position, code) pair, and only over entries that reached the rules and were
        // not skipped, which is the way FindUse counts.
        fault.occurrence = ++uses[{entry.position, entry.code}];
        fault.logIndex = i;
        fault.servedCode = entry.code;
        // An open serves the next request on the same unit that is not another open. For example,
        // open, open, GET_SETTINGS on unit 0 gives GET_SETTINGS to both opens. If nothing follows,
        // close is used.
        if (entry.code == sim::kOpenRequest) {
            fault.servedCode = sim::kCloseRequest;
            for (std::size_t j = i + 1; j < log.size(); ++j) {
                if (log[j].position == entry.position && log[j].code != sim::kOpenRequest) {
                    fault.servedCode = log[j].code;
                    break;
                }
            }
        }
        // One case per error: 5 eligible entries and 2 errors make 10 cases, in log order, then in
        // error order.
        for (uint32_t error : options.errors) {
            fault.error = error;
            cases.push_back(fault);
        }
    }
    return cases;
}

SweepReport RunFaultSweep(const SubjectFactory& make, const CaseChecker& check, const SweepOptions& options) {
    SweepReport report;
    // All errors are checked before any run, so a bad option fails once instead of once per case.
    for (uint32_t error : options.errors) {
        if (!Injectable(error)) {
            ADD_FAILURE() << "error " << error << " is answered before the fault rules and cannot be injected";
            return report;
        }
    }

    // A fatal failure in the healthy run, or while a case's subject is made
    // (its preparation, which no fault touches), ends the sweep: every case
    // would go by the log of a broken run, or fail the same way again.
    const int fatalBefore = FatalFailures();
    std::vector<sim::RequestLogEntry> healthy;
    {
        SCOPED_TRACE("healthy run");
        std::unique_ptr<SweepSubject> subject = make();
        if (!subject) {
            ADD_FAILURE() << "no subject";
            return report;
        }
        healthy = RunLogged(*subject, options.logCapacity);
        // A null fault tells the checker that this is the healthy run.
        check(*subject, nullptr);
    }
    report.healthyRequests = healthy.size();
    if (FatalFailures() != fatalBefore) {
        return report;
    }

    for (const FaultCase& fault : CasesFromLog(healthy, options)) {
        SCOPED_TRACE(Describe(fault));
        const int fatalBeforeCase = FatalFailures();
        // A fresh subject for each case, so the device's use counts start from zero and the Nth
        // rule lines up with the healthy log.
        std::unique_ptr<SweepSubject> subject = make();
        if (FatalFailures() != fatalBeforeCase) {
            return report;
        }
        // Recorded before the subject is checked, so report.cases lists every attempted case,
        // while casesHit counts only those that pass HitAsIntended.
        report.cases.push_back(fault);
        if (!subject) {
            ADD_FAILURE() << "no subject";
            continue;
        }
        sim::SimulatedDevice& device = subject->Device();
        sim::Fault rule;
        rule.code = fault.code;
        rule.position = fault.position;
        // Nth with nth = occurrence fails only the occurrence-th use of this code on this unit.
        rule.when = sim::Fault::When::Nth;
        rule.nth = fault.occurrence;
        rule.error = fault.error;
        // The rule stays: having counted past its use, it fails nothing more.
        if (!device.AddFault(rule)) {
            ADD_FAILURE() << "the device refused the fault rule";
            continue;
        }
        const std::vector<sim::RequestLogEntry> log = RunLogged(*subject, options.logCapacity);
        if (HitAsIntended(healthy, log, fault, options)) {
            ++report.casesHit;
        }
        // The checker runs even when the hit check failed, so it sees the faulted device's state
        // in every case.
        check(*subject, &fault);
    }
    return report;
}

// Sums open handles over every unit position; a test can expect zero after a run to catch leaked
// handles.
int OpenDeviceHandles(const sim::SimulatedDevice& device) {
    int open = 0;
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        open += device.Unit(p).openHandles;
    }
    return open;
}

}  // namespace kq::testsupport
