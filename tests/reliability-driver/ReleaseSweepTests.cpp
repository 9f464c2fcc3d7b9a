// Every request the driver sends while it lets go, made to fail in turn:
// disposeBuffers while streaming, a unit dropping out, the last release
// (streaming, with buffers, without), and the undoing of a createBuffers
// whose last mapping is refused (tests/support/FaultSweep.h). None of these
// looks at a result, except that a refused cancel leaves the mapping request
// outstanding: the driver then gives it up after its bounded wait and keeps
// the block until the kernel driver completes the request (here when the
// handle closes). Each case ends the session as a host would and checks that
// nothing is left in the device and nothing was kept for good.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "asio-driver/driver/MappingRequest.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "tests/reliability-driver/DriverChecks.h"
#include "tests/reliability-driver/DriverSweepSubject.h"

namespace kq::asio::reliability {
namespace {

using namespace kq::kqwdm;
using testsupport::FaultCase;

void Report(const std::string& name, const testsupport::SweepReport& report) {
    EXPECT_FALSE(report.cases.empty());
    EXPECT_EQ(report.casesHit, report.cases.size()) << "some faults did not fail the request meant";
    std::cout << "[ sweep ] " << name << ": " << report.healthyRequests << " requests logged, " << report.cases.size()
              << " faults, " << report.casesHit << " hit\n";
    ::testing::Test::RecordProperty("fault_cases", static_cast<int>(report.cases.size()));
}

testsupport::SweepOptions WithoutPolls() {
    testsupport::SweepOptions options;
    options.skippedCodes = {IOCTL_KQWDM_GET_BUFFER_STATE};
    options.unorderedCodes = {IOCTL_KQWDM_GET_BUFFER_STATE};
    return options;
}

// The unit whose cancel the fault refused; -1 for none.
int RefusedCancel(const FaultCase* fault) {
    return fault != nullptr && fault->code == IOCTL_KQWDM_CANCEL_BUFFER_MAP ? fault->position : -1;
}

// Only the unit whose cancel was refused still holds its block, given up.
void ExpectReleasedBut(AsioOurs& driver, const sim::SimulatedDevice& device, int givenUp) {
    if (givenUp < 0) {
        ExpectNoBuffers(driver);
    }
    for (int p = 0; p < kUnitPositions; ++p) {
        UnitRecord& unit = driver.m_thread.m_units[p];
        EXPECT_EQ(unit.MappingGivenUp(), p == givenUp) << "unit " << p;
        EXPECT_EQ(unit.HoldsSharedBlock(), p == givenUp) << "unit " << p;
        EXPECT_EQ(device.Unit(p).mappingPending, p == givenUp) << "unit " << p;
    }
}

// Ends the session; a request given up on was completed when its handle
// closed, so nothing is kept for good.
void ReleaseKeepingNothing(DriverSubject& subject) {
    const std::size_t kept = KeptMappingRequests();
    subject.Release();
    EXPECT_EQ(KeptMappingRequests(), kept);
}

// ---- disposeBuffers ----------------------------------------------------------------

TEST(DriverSweep, DisposeBuffersWhileStreaming) {
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(test::ShapedScenario({0, 1, 3}),
                    [](DriverSubject& s) {
                        s.Discover();
                        s.Stream();
                    },
                    [](DriverSubject& s) { s.result = s.driver->disposeBuffers(); }),
        [](DriverSubject& subject, const FaultCase* fault) {
            AsioOurs& driver = *subject.driver;
            EXPECT_EQ(subject.result, ASE_OK);
            EXPECT_EQ(driver.m_bufferSize, 0);
            EXPECT_EQ(driver.m_callbacks.load(), nullptr);
            const int givenUp = RefusedCancel(fault);
            ExpectReleasedBut(driver, subject.m_device, givenUp);
            for (int p : {0, 1, 3}) {
                EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u) << "unit " << p;
                EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_STOP_STREAM), p == 0 ? 2u : 1u) << "unit " << p;
            }
            // New buffers, unless a block is still lent to the kernel driver.
            EXPECT_EQ(subject.CreateBuffers(), givenUp < 0 ? ASE_OK : ASE_NoMemory);
            ReleaseKeepingNothing(subject);
        },
        WithoutPolls());
    Report("disposeBuffers", report);
}

// ---- a unit dropping out -------------------------------------------------------------

class DropSweep : public ::testing::TestWithParam<int> {};

TEST_P(DropSweep, WhileStreaming) {
    const int dropped = GetParam();
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(test::ShapedScenario({0, 1}),
                    [](DriverSubject& s) {
                        s.Discover();
                        s.Stream();
                    },
                    [dropped](DriverSubject& s) {
                        ASSERT_TRUE(s.m_device.UnplugUnit(dropped));
                        // Logged while it is sent; the record is cleared after it.
                        ASSERT_TRUE(test::Eventually([&] {
                            return s.Count(dropped, IOCTL_KQWDM_UNREGISTER_UNIT) == 1 &&
                                   !s.driver->m_thread.m_units[dropped].IsRegistered();
                        }));
                    }),
        [dropped](DriverSubject& subject, const FaultCase* fault) {
            AsioOurs& driver = *subject.driver;
            UnitRecord& unit = driver.m_thread.m_units[dropped];
            EXPECT_EQ(unit.m_registration.masterFlag, 0u);
            EXPECT_EQ(unit.m_registration.resetEvent, 0u);
            EXPECT_EQ(unit.m_registration.unitEvent, 0u);
            EXPECT_EQ(unit.MappingGivenUp(), RefusedCancel(fault) == dropped);
            EXPECT_EQ(unit.MappingOutstanding(), RefusedCancel(fault) == dropped);
            EXPECT_EQ(subject.Count(dropped, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
            // The unit stays in the set; the host hears of it, once; without
            // the master the stream goes on.
            EXPECT_EQ(driver.m_thread.m_unitCount, 2);
            EXPECT_TRUE(test::Eventually([&] { return subject.host.ResetRequests() >= 1; }));
            if (dropped != 0) {
                const int switches = subject.host.Switches();
                EXPECT_TRUE(test::StreamDelivers([&] { return subject.host.Switches() >= switches + 3; }));
            }
            EXPECT_EQ(subject.host.ResetRequests(), 1);
            ReleaseKeepingNothing(subject);
        },
        WithoutPolls());
    Report(dropped == 0 ? "master dropped" : "further unit dropped", report);
}

INSTANTIATE_TEST_SUITE_P(DriverSweep, DropSweep, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Master") : std::string("FurtherUnit");
                         });

// ---- the last release ------------------------------------------------------------

struct ReleaseCase {
    const char* name;
    std::vector<int> units;
    bool buffers;
    bool streaming;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class ReleaseSweep : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseSweep, LeavesNothingInTheDevice) {
    const ReleaseCase& c = GetParam();
    std::size_t keptBefore = 0;
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(test::ShapedScenario(c.units),
                    [&c](DriverSubject& s) {
                        s.Discover();
                        if (c.streaming) {
                            s.Stream();
                        } else if (c.buffers) {
                            ASSERT_EQ(s.CreateBuffers(), ASE_OK);
                        }
                    },
                    [&](DriverSubject& s) {
                        keptBefore = KeptMappingRequests();
                        s.Destroy();
                    }),
        [&](DriverSubject& subject, const FaultCase* fault) {
            EXPECT_EQ(KeptMappingRequests(), keptBefore);
            ExpectDeviceReleased(subject.m_device);
            for (int p : c.units) {
                EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_UNREGISTER_UNIT), 1u) << "unit " << p;
                EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_CANCEL_BUFFER_MAP), c.buffers ? 1u : 0u) << "unit " << p;
            }
            (void)fault;
        },
        WithoutPolls());
    Report(c.name, report);
}

INSTANTIATE_TEST_SUITE_P(DriverSweep, ReleaseSweep,
                         ::testing::Values(ReleaseCase{"Streaming", {0, 1, 3}, true, true},
                                           ReleaseCase{"WithBuffers", {0, 2}, true, false},
                                           ReleaseCase{"WithoutBuffers", {0, 1, 2, 3}, false, false}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a createBuffers undone ----------------------------------------------------------

TEST(DriverSweep, CreateBuffersUndoneWhenTheLastMappingIsRefused) {
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(test::ShapedScenario({0, 1, 2}),
                    [](DriverSubject& s) {
                        s.Discover();
                        ASSERT_TRUE(s.m_device.AddFault(test::FailAlways(IOCTL_KQWDM_MAP_BUFFER, 2)));
                    },
                    [](DriverSubject& s) { s.result = s.CreateBuffers(); }),
        [](DriverSubject& subject, const FaultCase* fault) {
            EXPECT_EQ(subject.result, ASE_NoMemory);
            EXPECT_EQ(subject.driver->m_bufferSize, 0);
            ExpectReleasedBut(*subject.driver, subject.m_device, RefusedCancel(fault));
            ReleaseKeepingNothing(subject);
        });
    Report("createBuffers undone", report);
}

}  // namespace
}  // namespace kq::asio::reliability
