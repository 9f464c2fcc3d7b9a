// The fault sweep: make every request an operation sends fail, one at a time,
// and hand each run to a checker.
//
// The table of cases comes from the simulated device's request log. The
// operation runs once on a healthy device with the log on; every distinct
// (unit position, control code or open, occurrence) in that log becomes a
// case. Each case then runs the operation again on a fresh device, with a
// fault rule that fails exactly that use (the n-th use of that code on that
// unit), checks that the fault hit the request it was meant for, and calls
// the checker. A request that an operation starts to send tomorrow is swept
// without a new test.
//
// Hangs are left to the test's own timeout; nothing here waits or sleeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulated-device/SimulatedDevice.h"

namespace kq::testsupport {

// One request of the operation, made to fail.
struct FaultCase {
    int position = -1;          // unit position 0 to 3
    uint32_t code = 0;          // a control code, or sim::kOpenRequest
    uint32_t occurrence = 0;    // 1 = the operation's first use of this code on this unit
    uint32_t error = 0;         // the error the request fails with
    std::size_t logIndex = 0;   // where the request stands in the healthy run's log
    // For an open: the first request the healthy run sent to that unit after
    // it (sim::kCloseRequest when the handle was closed unused). For a
    // request: its own code. Tells a checker which request an open served.
    uint32_t servedCode = 0;
};

// "GET_SETTINGS" (the contract's name without its IOCTL_KQWDM_ prefix),
// "open", "close", or the number in hex.
std::string CodeName(uint32_t code);
// "unit 1 GET_SETTINGS #2 error 31".
std::string Describe(const FaultCase& fault);

// One run of the operation under test. The constructor of a subject builds a
// fresh device and does whatever the operation needs first (discovery before
// createBuffers, say); those requests are neither logged nor made to fail.
// Run sends the requests that are swept. The subject is destroyed after the
// checker has seen it, so a destructor may hold checks of its own.
class SweepSubject {
public:
    virtual ~SweepSubject() = default;
    virtual sim::SimulatedDevice& Device() = 0;
    virtual void Run() = 0;
};

struct SweepOptions {
    // Every case runs once per error. Errors the device gives before its
    // fault rules are looked at (see ReachesFaultRules) cannot be injected.
    std::vector<uint32_t> errors{plat::kErrorGenFailure};
    // Codes never made to fail: for instance requests another thread sends at
    // its own pace, whose number differs from run to run.
    std::vector<uint32_t> skippedCodes;
    // Codes left out when a faulted run is compared with the healthy run up
    // to the fault (requests of another thread, say).
    std::vector<uint32_t> unorderedCodes;
    // Log entries reserved per run; a run that needs more is reported.
    std::size_t logCapacity = 4096;
};

struct SweepReport {
    std::size_t healthyRequests = 0;  // log entries of the healthy run
    std::vector<FaultCase> cases;     // every case that ran
    std::size_t casesHit = 0;         // cases whose fault failed the intended request
};

using SubjectFactory = std::function<std::unique_ptr<SweepSubject>()>;
// fault is null for the healthy run, which the checker sees first.
using CaseChecker = std::function<void(SweepSubject& subject, const FaultCase* fault)>;

// Whether a logged request got as far as the device's fault rules, which
// count only those. Opens of absent units, refused second opens, requests
// with a bad handle, code or size and requests to an unplugged unit are
// answered before that.
bool ReachesFaultRules(const sim::RequestLogEntry& entry);

// The cases of a healthy run's log, in log order, one per error.
std::vector<FaultCase> CasesFromLog(const std::vector<sim::RequestLogEntry>& log, const SweepOptions& options);

// The healthy run, then every case. Failures are reported through GoogleTest,
// each with the case it belongs to. A fatal failure in the healthy run, or
// while a case's subject is made, ends the sweep there (the report holds the
// cases that ran).
SweepReport RunFaultSweep(const SubjectFactory& make, const CaseChecker& check,
                          const SweepOptions& options = SweepOptions());

// The same with the subject's own type:
//   RunSweep([] { return std::make_unique<MySubject>(); },
//            [](MySubject& s, const FaultCase* f) { ... });
template <class Make, class Check>
SweepReport RunSweep(Make make, Check check, const SweepOptions& options = SweepOptions()) {
    using Subject = typename decltype(make())::element_type;
    return RunFaultSweep([make]() -> std::unique_ptr<SweepSubject> { return make(); },
                         [check](SweepSubject& subject, const FaultCase* fault) {
                             check(static_cast<Subject&>(subject), fault);
                         },
                         options);
}

// Open device handles of all four units.
int OpenDeviceHandles(const sim::SimulatedDevice& device);

}  // namespace kq::testsupport
