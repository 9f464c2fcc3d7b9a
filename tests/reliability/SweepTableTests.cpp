// The fault sweep's own machinery: the table it builds from a request log,
// and its refusal to pass an operation that does not send the same requests
// twice.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <iterator>
#include <vector>

#include "platform/DeviceIo.h"
#include "tests/support/FaultSweep.h"

namespace kq::testsupport {
namespace {

using kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE;
using kqwdm::IOCTL_KQWDM_GET_SETTINGS;
using kqwdm::IOCTL_KQWDM_MAP_BUFFER;

// Fields not passed stay zero; error defaults to 0 for requests that succeeded.
sim::RequestLogEntry Entry(int position, uint32_t code, bool ok, uint32_t error = 0) {
    sim::RequestLogEntry entry{};
    entry.position = position;
    entry.code = code;
    entry.ok = ok;
    entry.error = error;
    return entry;
}

// occurrence counts uses of the same position and code, so entry 7 is unit 2's second open and
// entry 11 unit 0's second GET_SETTINGS; an open's servedCode is the request that next used it, a
// close for entry 5. Entry 9 becomes a case although it logged kErrorIoPending, unlike the
// failures at 3, 4 and 8.
TEST(SweepTable, OneCasePerUseThatReachesTheFaultRulesAndPerError) {
    const std::vector<sim::RequestLogEntry> log = {
        Entry(0, sim::kOpenRequest, true),                                        // 0: case, for GET_SETTINGS
        Entry(0, IOCTL_KQWDM_GET_SETTINGS, true),                                 // 1: case
        Entry(0, sim::kCloseRequest, true),                                       // 2: closes never fail
        Entry(1, sim::kOpenRequest, false, plat::kErrorFileNotFound),             // 3: absent unit
        Entry(-1, sim::kOpenRequest, false, plat::kErrorFileNotFound),            // 4: no unit's path
        Entry(2, sim::kOpenRequest, true),                                        // 5: case, closed unused
        Entry(2, sim::kCloseRequest, true),                                       // 6
        Entry(2, sim::kOpenRequest, true),                                        // 7: case, second open of unit 2
        Entry(2, IOCTL_KQWDM_GET_SETTINGS, false, sim::kErrorDevNotExist),        // 8: unplugged: answered before
        Entry(0, IOCTL_KQWDM_MAP_BUFFER, false, plat::kErrorIoPending),           // 9: case, a pending mapping
        Entry(0, IOCTL_KQWDM_GET_BUFFER_STATE, true),                             // 10: skipped code
        Entry(0, IOCTL_KQWDM_GET_SETTINGS, true),                                 // 11: case, second use
    };
    SweepOptions options;
    // Two errors, so every use that yields a case yields two.
    options.errors = {plat::kErrorGenFailure, 1167};
    options.skippedCodes = {IOCTL_KQWDM_GET_BUFFER_STATE};

    struct Expected {
        int position;
        uint32_t code;
        uint32_t occurrence;
        std::size_t logIndex;
        uint32_t servedCode;
    };
    const Expected expected[] = {
        {0, sim::kOpenRequest, 1, 0, IOCTL_KQWDM_GET_SETTINGS},
        {0, IOCTL_KQWDM_GET_SETTINGS, 1, 1, IOCTL_KQWDM_GET_SETTINGS},
        {2, sim::kOpenRequest, 1, 5, sim::kCloseRequest},
        {2, sim::kOpenRequest, 2, 7, IOCTL_KQWDM_GET_SETTINGS},
        {0, IOCTL_KQWDM_MAP_BUFFER, 1, 9, IOCTL_KQWDM_MAP_BUFFER},
        {0, IOCTL_KQWDM_GET_SETTINGS, 2, 11, IOCTL_KQWDM_GET_SETTINGS},
    };
    const std::vector<FaultCase> cases = CasesFromLog(log, options);
    // Six uses times two errors gives twelve cases.
    ASSERT_EQ(cases.size(), 2 * std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The cases of one use are adjacent and the error changes fastest: case 5 is expected[2]
        // with errors[1].
        const Expected& e = expected[i / 2];
        SCOPED_TRACE(Describe(cases[i]));
        EXPECT_EQ(cases[i].position, e.position);
        EXPECT_EQ(cases[i].code, e.code);
        EXPECT_EQ(cases[i].occurrence, e.occurrence);
        EXPECT_EQ(cases[i].logIndex, e.logIndex);
        EXPECT_EQ(cases[i].servedCode, e.servedCode);
        EXPECT_EQ(cases[i].error, options.errors[i % 2]);
    }
}

// Reads the settings of unit 0 on the first run and of unit 1 afterwards.
int g_runs = 0;

// The run count lives outside the subject so it carries across every subject the factory makes.
class ChangingSubject final : public SweepSubject {
public:
    ChangingSubject() : m_device(TwoUnits()) {}
    sim::SimulatedDevice& Device() override { return m_device; }
    void Run() override {
        // The healthy first run reads unit 0 and every later run reads unit 1, so a fault built
        // from the healthy log names a request the faulted runs never send.
        const int position = g_runs++ == 0 ? 0 : 1;
        plat::SetDevicePort(&m_device);
        const plat::Handle unit = plat::DeviceOpenA(kqwdm::DevicePathA(position).c_str());
        kqwdm::SettingsRecord record;
        // The reply is not checked; only the sequence of requests matters to the sweep.
        plat::DeviceControl(unit, IOCTL_KQWDM_GET_SETTINGS, &record, sizeof record);
        plat::DeviceClose(unit);
        plat::SetDevicePort(nullptr);
    }

private:
    static sim::Scenario TwoUnits() {
        sim::Scenario scenario;
        scenario.units[0].present = true;
        scenario.units[1].present = true;
        return scenario;
    }
    sim::SimulatedDevice m_device;
};

void SweepTheChangingOperation() {
    // Reset here so the healthy run is always run zero, also when the test is repeated.
    g_runs = 0;
    SweepOptions options;
    // With opens skipped, the cases come from unit 0's GET_SETTINGS, the request the later runs no
    // longer send.
    options.skippedCodes = {sim::kOpenRequest};
    RunSweep([] { return std::make_unique<ChangingSubject>(); }, [](ChangingSubject&, const FaultCase*) {},
             options);
}

TEST(SweepTable, AnOperationThatChangesFromRunToRunIsReported) {
    // Passes only if the sweep raises a nonfatal failure containing this text, that is, if it
    // notices the faulted request never arrived instead of passing quietly.
    EXPECT_NONFATAL_FAILURE(SweepTheChangingOperation(), "never sent this request");
}

}  // namespace
}  // namespace kq::testsupport
