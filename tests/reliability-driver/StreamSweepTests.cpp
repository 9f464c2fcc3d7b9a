// Every request the driver sends while it discovers the units, creates the
// buffers, starts, polls the buffer state and stops, made to fail in turn
// (tests/support/FaultSweep.h: the cases come from the simulated device's
// request log of a healthy run, so a request the driver starts to send is
// swept without a new test). Each case checks the answer the failure is to
// have, then ends the session as a host would and checks that nothing is
// left in the device; the address sanitizer reports any leak, and a hang runs
// into the test's timeout.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "tests/reliability-driver/DriverChecks.h"
#include "tests/reliability-driver/DriverSweepSubject.h"

namespace kq::asio::reliability {
namespace {

using namespace kq::kqwdm;
using testsupport::FaultCase;

constexpr uint32_t kAllFour = 0xF;

// Records the sweep's figures with the test.
void Report(const char* name, const testsupport::SweepReport& report) {
    EXPECT_FALSE(report.cases.empty());
    EXPECT_EQ(report.casesHit, report.cases.size()) << "some faults did not fail the request meant";
    std::cout << "[ sweep ] " << name << ": " << report.healthyRequests << " requests logged, " << report.cases.size()
              << " faults, " << report.casesHit << " hit\n";
    ::testing::Test::RecordProperty("fault_cases", static_cast<int>(report.cases.size()));
}

testsupport::SweepOptions WithoutPolls() {
    testsupport::SweepOptions options;
    // The notification thread polls at the clock's pace.
    options.skippedCodes = {IOCTL_KQWDM_GET_BUFFER_STATE};
    options.unorderedCodes = {IOCTL_KQWDM_GET_BUFFER_STATE};
    return options;
}

bool Is(const FaultCase* fault, uint32_t code) { return fault != nullptr && fault->code == code; }

// ---- discovery -------------------------------------------------------------------

struct SetShape {
    bool found = true;
    uint32_t joined = kAllFour;  // bit p: position p joined
    uint32_t rate = 48000;
    int32_t width = 4;
    int32_t perUnit = 2;  // inputs and outputs of one unit
};

int Lowest(uint32_t mask) {
    for (int p = 0; p < kUnitPositions; ++p) {
        if ((mask & (1u << p)) != 0) {
            return p;
        }
    }
    return -1;
}

int Bits(uint32_t mask) {
    int n = 0;
    for (int p = 0; p < kUnitPositions; ++p) {
        n += (mask >> p) & 1;
    }
    return n;
}

// What the set is when the request of `fault` fails: a failure of the first
// unit's flag query or open makes the next unit the master; of its rate, the
// set runs at 44100 Hz, which the other units do not; of its width or channel
// counts, the defaults 2 and 0; of its registration or identity, no set at
// all. A further unit whose request fails is left out, unless it is its
// registration, which undoes the whole set. The announcements and the
// settings read change nothing.
SetShape ExpectedSet(const FaultCase* fault) {
    SetShape shape;
    if (fault == nullptr) {
        return shape;
    }
    switch (fault->code) {
    case IOCTL_KQWDM_SET_SAMPLE_RATE:
    case IOCTL_KQWDM_SET_JOIN_INFO:
    case IOCTL_KQWDM_SET_MIXED_FLAG:
    case IOCTL_KQWDM_GET_SETTINGS:
        return shape;
    case IOCTL_KQWDM_REGISTER_UNIT:
        return SetShape{false, 0, 0, 0, 0};
    default:
        break;
    }
    if (fault->position != 0) {
        shape.joined &= ~(1u << fault->position);
        return shape;
    }
    switch (fault->code) {
    case IOCTL_KQWDM_GET_UNIT_IDENTITY:
        return SetShape{false, 0, 0, 0, 0};
    case IOCTL_KQWDM_GET_SAMPLE_RATE:
        shape.rate = kDefaultSampleRate;
        shape.joined = 1;
        break;
    case IOCTL_KQWDM_GET_SAMPLE_WIDTH:
        shape.width = 2;
        break;
    case IOCTL_KQWDM_GET_CHANNEL_COUNTS:
        shape.perUnit = 0;
        break;
    default:  // its flag query or its open
        shape.joined = kAllFour & ~1u;
        break;
    }
    return shape;
}

struct DiscoveryCase {
    const char* name;
    bool distinct;  // four different identities, second opens refused: a mixed set
};

void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.name; }

sim::Scenario DiscoveryScenario(const DiscoveryCase& c) {
    sim::Scenario scenario = test::ShapedScenario({0, 1, 2, 3});
    if (c.distinct) {
        const char* identities[] = {"KQ-51 53", "KQ-51 53 B", "KQ-51 53 C", "KQ-51 53 D"};
        for (int p = 0; p < kUnitPositions; ++p) {
            scenario.units[static_cast<std::size_t>(p)].identity = identities[p];
        }
        scenario.secondOpenAllowed = false;
    }
    return scenario;
}

void CheckDiscovery(const DiscoveryCase& c, DriverSubject& subject, const FaultCase* fault) {
    const SetShape shape = ExpectedSet(fault);
    AsioOurs& driver = *subject.driver;
    const sim::SimulatedDevice& device = subject.m_device;
    char message[kErrorMessageBytes];
    driver.getErrorMessage(message);
    EXPECT_EQ(driver.init(nullptr), shape.found ? ASIOTrue : ASIOFalse);
    EXPECT_STREQ(message, shape.found ? "" : kNoDeviceMessage);
    const int n = Bits(shape.joined);
    EXPECT_EQ(driver.m_thread.m_unitCount, n);
    const int master = Lowest(shape.joined);
    const uint32_t mixed = c.distinct && n > 1 ? 1 : 0;
    for (int p = 0; p < kUnitPositions; ++p) {
        SCOPED_TRACE("unit " + std::to_string(p));
        const bool joined = (shape.joined & (1u << p)) != 0;
        const sim::UnitPersistentState state = device.PersistentState(p);
        EXPECT_EQ(driver.m_thread.m_joined[p], joined ? 1 : 0);
        EXPECT_EQ(device.Unit(p).openHandles, joined ? 1 : 0);
        EXPECT_EQ(state.registered, joined ? 1u : 0u);
        EXPECT_EQ(state.masterRegistered, p == master ? 1u : 0u);
        if (joined && !(Is(fault, IOCTL_KQWDM_SET_JOIN_INFO) && fault->position == p)) {
            EXPECT_EQ(state.joinUnitCount, n);
            EXPECT_EQ(state.joinSampleRate, shape.rate);
        }
        if (joined && !(Is(fault, IOCTL_KQWDM_SET_MIXED_FLAG) && fault->position == p)) {
            EXPECT_EQ(state.mixedFlag, mixed);
            EXPECT_EQ(driver.m_thread.m_units[p].m_mixedFlag, static_cast<int32_t>(mixed));
        }
    }
    if (shape.found) {
        EXPECT_EQ(driver.m_thread.m_pMaster, &driver.m_thread.m_units[master]);
        EXPECT_EQ(driver.m_thread.m_sampleRate, shape.rate);
        EXPECT_EQ(driver.m_thread.m_sampleWidth, shape.width);
        int32_t inputs = -1;
        int32_t outputs = -1;
        EXPECT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
        EXPECT_EQ(inputs, shape.perUnit * n);
        EXPECT_EQ(outputs, shape.perUnit * n);
        if (!Is(fault, IOCTL_KQWDM_SET_SAMPLE_RATE)) {
            EXPECT_EQ(device.PersistentState(master).confirmedSampleRate, shape.rate);
        }
    } else {
        EXPECT_EQ(driver.m_thread.m_pMaster, nullptr);
    }
    subject.Release();
}

class DiscoverySweep : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoverySweep, AFailedRequestLeavesOutItsUnitOrTheSet) {
    const DiscoveryCase& c = GetParam();
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(DiscoveryScenario(c), nullptr, [](DriverSubject& s) { s.Discover(false); }),
        [&](DriverSubject& subject, const FaultCase* fault) { CheckDiscovery(c, subject, fault); });
    Report(c.name, report);
}

INSTANTIATE_TEST_SUITE_P(Driver, DiscoverySweep,
                         ::testing::Values(DiscoveryCase{"FourAlike", false}, DiscoveryCase{"FourDistinct", true}),
                         [](const ::testing::TestParamInfo<DiscoveryCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- createBuffers ---------------------------------------------------------------

TEST(DriverSweep, CreateBuffers) {
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(test::ShapedScenario({0, 1, 2, 3}), [](DriverSubject& s) { s.Discover(); },
                    [](DriverSubject& s) { s.result = s.CreateBuffers(); }),
        [](DriverSubject& subject, const FaultCase* fault) {
            AsioOurs& driver = *subject.driver;
            if (fault == nullptr) {
                EXPECT_EQ(subject.result, ASE_OK);
                ExpectBuffersHeld(driver, subject.m_device);
                HalvesInsideBlocks(driver, subject.infos.data(), static_cast<int>(subject.infos.size()),
                                   subject.frames);
            } else {
                // The size request or a mapping request failed: nothing mapped,
                // each unit mapped before the failing one cancelled again, the
                // units after it never asked.
                EXPECT_EQ(subject.result, ASE_NoMemory);
                ExpectNoBuffers(driver);
                const int failing = Is(fault, IOCTL_KQWDM_MAP_BUFFER) ? fault->position : -1;
                for (int p = 0; p < kUnitPositions; ++p) {
                    EXPECT_FALSE(subject.m_device.Unit(p).mappingPending) << "unit " << p;
                    EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_CANCEL_BUFFER_MAP), p < failing ? 1u : 0u) << "unit " << p;
                    EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_MAP_BUFFER), p <= failing ? 1u : 0u) << "unit " << p;
                }
                // The host may try again.
                EXPECT_EQ(subject.CreateBuffers(), ASE_OK);
                ExpectBuffersHeld(driver, subject.m_device);
            }
            subject.Release();
        });
    Report("createBuffers", report);
}

// ---- start -----------------------------------------------------------------------

TEST(DriverSweep, Start) {
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(test::ShapedScenario({0, 1, 2, 3}),
                    [](DriverSubject& s) {
                        s.Discover();
                        ASSERT_EQ(s.CreateBuffers(), ASE_OK);
                    },
                    [](DriverSubject& s) { s.result = s.driver->start(); }),
        [](DriverSubject& subject, const FaultCase* fault) {
            AsioOurs& driver = *subject.driver;
            const sim::SimulatedDevice& device = subject.m_device;
            ASSERT_GE(subject.host.Switches(), 1);
            EXPECT_EQ(subject.host.Switch(0).index, 0);
            EXPECT_EQ(subject.host.Switch(0).thread, std::this_thread::get_id()) << "half 0 on the host's thread";
            if (fault == nullptr) {
                EXPECT_EQ(subject.result, ASE_OK);
                EXPECT_EQ(driver.m_running.load(), 1);
                EXPECT_TRUE(device.Clock().running);
            } else {
                // Exactly the units this start had started are stopped, once
                // (no final stop: the master's clock never ran); the buffers
                // stay, the host may start again.
                EXPECT_EQ(subject.result, ASE_NotPresent);
                EXPECT_EQ(driver.m_running.load(), 0);
                EXPECT_FALSE(device.Clock().running);
                EXPECT_EQ(subject.host.Switches(), 1);
                ExpectBuffersHeld(driver, device);
                for (int p = 0; p < kUnitPositions; ++p) {
                    EXPECT_EQ(device.PersistentState(p).streaming, 0u) << "unit " << p;
                    const bool firstRound = fault->occurrence == 1;
                    const bool started = !firstRound || p < fault->position;
                    EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_STOP_STREAM), started ? 1u : 0u) << "unit " << p;
                    if (firstRound && p > fault->position) {
                        EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_START_STREAM), 0u) << "unit " << p << " was asked";
                    }
                }
                EXPECT_EQ(driver.start(), ASE_OK);
                EXPECT_TRUE(device.Clock().running);
            }
            subject.Release();
        },
        WithoutPolls());
    Report("start", report);
}

// ---- the buffer event ------------------------------------------------------------

// A clock so slow that the device stays on half 0 after its first tick.
sim::Scenario StillClock() {
    sim::Scenario scenario = test::ShapedScenario({0, 1, 2, 3});
    scenario.clockSpeed = 1e-4;
    return scenario;
}

TEST(DriverSweep, BufferEvent) {
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(StillClock(),
                    [](DriverSubject& s) {
                        s.Port().Divert();
                        s.Discover();
                        ASSERT_EQ(s.CreateBuffers(), ASE_OK);
                        ASSERT_EQ(s.driver->start(), ASE_OK);
                    },
                    [](DriverSubject& s) {
                        plat::SetEvent(s.driver->m_thread.DeviceEvent(kBufferEventIndex));
                        ASSERT_TRUE(test::StreamDelivers(
                            [&] { return s.Count(s.driver->m_thread.m_pMaster->m_index, IOCTL_KQWDM_GET_BUFFER_STATE) == 1; }));
                        // The poll and its switch happen under the transport lock.
                        plat::Lock transport(s.driver->m_transportLock);
                    }),
        [](DriverSubject& subject, const FaultCase* fault) {
            // The device works on half 0 while the host is due half 1: a
            // switch, unless the poll failed.
            if (fault == nullptr) {
                ASSERT_EQ(subject.host.Switches(), 2);
                EXPECT_EQ(subject.host.Switch(1).index, 1);
                EXPECT_EQ(subject.driver->m_bufferIndex, 0);
            } else {
                EXPECT_EQ(subject.host.Switches(), 1);
                EXPECT_EQ(subject.driver->m_bufferIndex, 1);
            }
            subject.Release();
        });
    Report("buffer event", report);
}

// ---- stop ------------------------------------------------------------------------

TEST(DriverSweep, Stop) {
    int switchesWhenStopped = 0;
    const testsupport::SweepReport report = testsupport::RunSweep(
        MakeSubject(test::ShapedScenario({0, 1, 2, 3}),
                    [](DriverSubject& s) {
                        s.Discover();
                        s.Stream();
                    },
                    [&](DriverSubject& s) {
                        s.result = s.driver->stop();
                        switchesWhenStopped = s.host.Switches();
                    }),
        [&](DriverSubject& subject, const FaultCase*) {
            // Failures are not looked at: every unit is asked, then the master
            // again; no switch follows.
            EXPECT_EQ(subject.result, ASE_OK);
            EXPECT_EQ(subject.driver->m_running.load(), 0);
            for (int p = 0; p < kUnitPositions; ++p) {
                EXPECT_EQ(subject.Count(p, IOCTL_KQWDM_STOP_STREAM), p == 0 ? 2u : 1u) << "unit " << p;
            }
            EXPECT_EQ(subject.driver->disposeBuffers(), ASE_OK);
            EXPECT_EQ(subject.host.Switches(), switchesWhenStopped);
            subject.Release();
        },
        WithoutPolls());
    Report("stop", report);
}

}  // namespace
}  // namespace kq::asio::reliability
