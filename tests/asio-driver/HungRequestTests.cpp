// Requests the kernel driver never completes.
//
// Every control code but the mapping request (which pends by design) is
// answered as pending and never done (a fault with error 997): the kernel
// driver holds it until its cancel, or, in the second form, ignores the
// cancel as well and completes it only when its handle closes. The driver
// method or settings-program call that sends it returns with the answer a
// failed request has, nothing is left in the device, and a request given up
// leaves its record kept, never freed: the late completion at the close
// writes into it, where the address sanitizer would see a freed one.
//
// The limits are made short here (the logic is that of kRequestLimits). No
// time is asserted: a call that never returns is turned into a failure by a
// bounded wait on the thread that runs the case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/MappingRequest.h"
#include "platform/DeviceIo.h"
#include "platform/posix/PosixHandles.h"
#include "settings-program/core/DeviceTransfer.h"
#include "settings-program/core/UnitSet.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using namespace kq::kqwdm;
using plat::posix_handles::HandleCounts;
using plat::posix_handles::LiveHandles;

constexpr plat::RequestLimits kShortLimits{50, 50};
// A case that has not returned after this long is hung.
constexpr std::chrono::seconds kHangBound{60};

// A driver session on two units (positions 0 and 1) whose requests of one
// code never complete.
struct Session {
    Session(uint32_t code, int unit, bool ignoresCancel) : installed(HangingScenario(code, unit, ignoresCancel)) {}

    static sim::Scenario HangingScenario(uint32_t code, int unit, bool ignoresCancel) {
        sim::Scenario scenario = test::ShapedScenario({0, 1});
        sim::Fault fault = test::FailAlways(code, unit);
        fault.error = plat::kErrorIoPending;
        fault.ignoresCancel = ignoresCancel;
        scenario.faults.push_back(fault);
        return scenario;
    }

    AsioOurs& Driver() {
        if (!driver) {
            driver = std::make_unique<AsioOurs>(nullptr);
        }
        return *driver;
    }
    ASIOError CreateBuffers() {
        infos = test::AllChannels(Driver());
        const int32_t frames = test::ScaledSizes(Driver()).preferredSize;
        return Driver().createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames != 0 ? frames : 256,
                                      host.Callbacks());
    }
    void Stream() {
        ASSERT_EQ(CreateBuffers(), ASE_OK);
        ASSERT_EQ(Driver().start(), ASE_OK);
        ASSERT_TRUE(test::StreamDelivers([&] { return host.Switches() >= 3; }));
    }
    // Ends the session as a host would: stop, dispose, last release.
    void Release() {
        if (driver) {
            driver->stop();
            driver->disposeBuffers();
            driver.reset();
        }
    }
    sim::SimulatedDevice& Device() { return installed.Device(); }

    test::InstalledDevice installed;
    test::TestHost host;
    std::unique_ptr<AsioOurs> driver;
    std::vector<ASIOBufferInfo> infos;
};

struct HungCase {
    const char* name;
    uint32_t code;
    int unit;  // the unit whose requests hang, or sim::kAnyUnit
    // The calls that send the request, and the answer they must have.
    std::function<void(Session&)> calls;
};

void PrintTo(const HungCase& c, std::ostream* out) { *out << c.name; }

void ExpectNoSet(Session& s) {
    AsioOurs& driver = s.Driver();
    EXPECT_EQ(driver.init(nullptr), ASIOFalse);
    char message[kErrorMessageBytes];
    driver.getErrorMessage(message);
    EXPECT_STREQ(message, kNoDeviceMessage);
    int32_t inputs = 0;
    int32_t outputs = 0;
    EXPECT_EQ(driver.getChannels(&inputs, &outputs), ASE_NotPresent);
}

// The set that was found: joined positions as bits.
void ExpectSet(Session& s, uint32_t joined) {
    AsioOurs& driver = s.Driver();
    EXPECT_EQ(driver.init(nullptr), ASIOTrue);
    for (int p = 0; p < kUnitCount; ++p) {
        EXPECT_EQ(driver.m_thread.m_joined[p], static_cast<int32_t>((joined >> p) & 1)) << "unit " << p;
    }
}

const std::vector<HungCase>& Cases() {
    static const std::vector<HungCase> cases = {
        // ---- discovery (the driver's construction) and init
        {"UnitFlagOfFirst", IOCTL_KQWDM_GET_UNIT_FLAG, 0,
         [](Session& s) {
             ExpectSet(s, 0b10);  // the next unit is the master
             EXPECT_EQ(s.Driver().m_thread.m_pMaster, &s.Driver().m_thread.m_units[1]);
         }},
        {"IdentityOfMaster", IOCTL_KQWDM_GET_UNIT_IDENTITY, 0, ExpectNoSet},
        {"IdentityOfFurther", IOCTL_KQWDM_GET_UNIT_IDENTITY, 1, [](Session& s) { ExpectSet(s, 0b01); }},
        {"SampleRateOfMaster", IOCTL_KQWDM_GET_SAMPLE_RATE, 0,
         [](Session& s) {
             ExpectSet(s, 0b01);  // the default rate, which the other unit does not have
             EXPECT_EQ(s.Driver().m_thread.m_sampleRate, kDefaultSampleRate);
         }},
        {"SampleWidth", IOCTL_KQWDM_GET_SAMPLE_WIDTH, 0,
         [](Session& s) {
             ExpectSet(s, 0b11);
             EXPECT_EQ(s.Driver().m_thread.m_sampleWidth, kDefaultSampleWidth);
         }},
        {"ChannelCounts", IOCTL_KQWDM_GET_CHANNEL_COUNTS, 0,
         [](Session& s) {
             ExpectSet(s, 0b11);
             int32_t inputs = -1;
             int32_t outputs = -1;
             EXPECT_EQ(s.Driver().getChannels(&inputs, &outputs), ASE_OK);
             EXPECT_EQ(inputs, 0);
             EXPECT_EQ(outputs, 0);
         }},
        {"ConfirmSampleRate", IOCTL_KQWDM_SET_SAMPLE_RATE, 0,
         [](Session& s) {
             ExpectSet(s, 0b11);
             EXPECT_EQ(s.Device().PersistentState(0).confirmedSampleRate, 0u);
         }},
        {"RegisterMaster", IOCTL_KQWDM_REGISTER_UNIT, 0, ExpectNoSet},
        {"RegisterFurther", IOCTL_KQWDM_REGISTER_UNIT, 1, ExpectNoSet},  // undoes the whole set
        {"JoinInformation", IOCTL_KQWDM_SET_JOIN_INFO, 1,
         [](Session& s) {
             ExpectSet(s, 0b11);
             EXPECT_EQ(s.Device().PersistentState(0).joinUnitCount, 2);
             EXPECT_EQ(s.Device().PersistentState(1).joinUnitCount, 0);
         }},
        {"MixedFlag", IOCTL_KQWDM_SET_MIXED_FLAG, sim::kAnyUnit, [](Session& s) { ExpectSet(s, 0b11); }},
        {"Settings", IOCTL_KQWDM_GET_SETTINGS, 0,
         [](Session& s) {
             ExpectSet(s, 0b11);
             EXPECT_EQ(s.Driver().m_settings.replyStatus, 0) << "the defaults stay";
         }},
        // ---- buffers and latencies
        {"BufferSizes", IOCTL_KQWDM_GET_BUFFER_SIZES, 0,
         [](Session& s) {
             int32_t sizes[4] = {};
             EXPECT_EQ(s.Driver().getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_NotPresent);
             EXPECT_EQ(s.CreateBuffers(), ASE_NoMemory);
         }},
        {"Latencies", IOCTL_KQWDM_GET_LATENCIES, 0,
         [](Session& s) {
             int32_t input = -1;
             int32_t output = -1;
             EXPECT_EQ(s.Driver().getLatencies(&input, &output), ASE_OK);
             EXPECT_EQ(input, output) << "no extra frames: the buffer alone";
         }},
        // ---- transport
        {"StartFurther", IOCTL_KQWDM_START_STREAM, 1,
         [](Session& s) {
             ASSERT_EQ(s.CreateBuffers(), ASE_OK);
             EXPECT_EQ(s.Driver().start(), ASE_NotPresent);
             EXPECT_EQ(s.Driver().m_running.load(), 0);
             EXPECT_FALSE(s.Device().Clock().running);
             EXPECT_EQ(s.Device().PersistentState(0).streaming, 0u) << "what this start started is stopped";
         }},
        {"Stop", IOCTL_KQWDM_STOP_STREAM, sim::kAnyUnit,
         [](Session& s) {
             s.Stream();
             EXPECT_EQ(s.Driver().stop(), ASE_OK);
             EXPECT_EQ(s.Driver().m_running.load(), 0);
             const int switches = s.host.Switches();
             EXPECT_EQ(s.Driver().disposeBuffers(), ASE_OK);
             EXPECT_EQ(s.host.Switches(), switches) << "a switch after stop";
         }},
        {"BufferStatePoll", IOCTL_KQWDM_GET_BUFFER_STATE, 0,
         [](Session& s) {
             ASSERT_EQ(s.CreateBuffers(), ASE_OK);
             ASSERT_EQ(s.Driver().start(), ASE_OK);
             // No switch on the notification thread; a run of failed polls
             // asks the host for a reset.
             EXPECT_TRUE(test::Eventually([&] { return s.host.ResetRequests() >= 1; }));
             EXPECT_EQ(s.host.Switches(), 1) << "only half 0, on the host's thread";
             EXPECT_EQ(s.Driver().stop(), ASE_OK);
         }},
        // ---- disposal, a unit dropping out, the last release
        {"CancelMappingOnDispose", IOCTL_KQWDM_CANCEL_BUFFER_MAP, 1,
         [](Session& s) {
             s.Stream();
             EXPECT_EQ(s.Driver().disposeBuffers(), ASE_OK);
             UnitRecord& unit = s.Driver().m_thread.m_units[1];
             EXPECT_TRUE(unit.MappingGivenUp()) << "the mapping's completion was never seen";
             EXPECT_TRUE(unit.HoldsSharedBlock()) << "a block still lent was freed";
             // Closing the handle completes the mapping: the last release
             // takes the block back.
             const std::size_t kept = KeptMappingRequests();
             s.driver.reset();
             EXPECT_EQ(KeptMappingRequests(), kept);
         }},
        {"UnregisterOnDropAndRelease", IOCTL_KQWDM_UNREGISTER_UNIT, sim::kAnyUnit,
         [](Session& s) {
             s.Stream();
             ASSERT_TRUE(s.Device().UnplugUnit(1));
             EXPECT_TRUE(test::Eventually([&] { return s.host.ResetRequests() >= 1; }));
             EXPECT_FALSE(s.Driver().m_thread.m_units[1].IsRegistered());
             const int switches = s.host.Switches();
             EXPECT_TRUE(test::StreamDelivers([&] { return s.host.Switches() >= switches + 3; }))
                 << "the stream of the master stopped";
         }},
        // ---- the settings program
        {"SettingsProgramJoinInformation", IOCTL_KQWDM_GET_JOIN_INFO, sim::kAnyUnit,
         [](Session&) {
             const settings::UnitSet set = settings::QueryUnitSet(settings::MakeDevicePathTable());
             EXPECT_TRUE(set.found) << "probed instead";
             EXPECT_EQ(set.unitCount, 2);
         }},
        {"SettingsProgramRead", IOCTL_KQWDM_GET_SETTINGS, 0,
         [](Session& s) {
             SettingsRecord record{};
             EXPECT_TRUE(settings::ReadSettings(settings::MakeDevicePathTable(), record)) << "the next unit's";
             EXPECT_EQ(s.Device().RequestCount(1, IOCTL_KQWDM_GET_SETTINGS), 1u);
         }},
        {"SettingsProgramApply", IOCTL_KQWDM_SET_SETTINGS, sim::kAnyUnit,
         [](Session&) {
             const SettingsRecord record = SettingsRecord{};
             EXPECT_EQ(settings::ApplySettings(settings::MakeDevicePathTable(), record, [](uint32_t) {}),
                       settings::ApplyOutcome::NoUnit);
         }},
    };
    return cases;
}

// The device holds nothing of the session: no handle, registration, stream,
// mapping or held request.
void ExpectDeviceReleased(const sim::SimulatedDevice& device) {
    EXPECT_FALSE(device.Clock().running);
    for (int p = 0; p < kUnitCount; ++p) {
        SCOPED_TRACE("unit " + std::to_string(p));
        const sim::UnitStats unit = device.Unit(p);
        EXPECT_EQ(unit.openHandles, 0);
        EXPECT_EQ(unit.heldRequests, 0);
        EXPECT_FALSE(unit.mappingPending);
        EXPECT_EQ(device.PersistentState(p).registered, 0u);
        EXPECT_EQ(device.PersistentState(p).streaming, 0u);
    }
}

uint64_t Cancels(const sim::SimulatedDevice& device) {
    uint64_t cancels = 0;
    for (const sim::RequestLogEntry& entry : device.RequestLog()) {
        cancels += entry.code == sim::kCancelRequest ? 1 : 0;
    }
    return cancels;
}

// Runs the case on a thread of its own; one that does not return within the
// bound ends the process with a message (its thread cannot be taken back).
void RunBounded(const std::string& name, const std::function<void()>& body) {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(kHangBound) != std::future_status::ready) {
        std::fprintf(stderr, "HUNG: case %s did not return: a request is waited for without a bound\n",
                     name.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

class HungRequest : public ::testing::TestWithParam<std::tuple<HungCase, bool>> {
protected:
    void SetUp() override { plat::SetRequestLimits(&kShortLimits); }
    void TearDown() override { plat::SetRequestLimits(nullptr); }
};

TEST_P(HungRequest, CallReturnsWithTheFailuresAnswer) {
    const HungCase& c = std::get<0>(GetParam());
    const bool ignoresCancel = std::get<1>(GetParam());
    RunBounded(c.name, [&] {
        const HandleCounts before = LiveHandles();
        const std::size_t keptRequests = plat::KeptRequestRecords();
        const std::size_t keptMappings = KeptMappingRequests();
        Session session(c.code, c.unit, ignoresCancel);
        c.calls(session);
        session.Release();

        const int position = c.unit == sim::kAnyUnit ? 0 : c.unit;
        EXPECT_GE(session.Device().RequestCount(position, c.code), 1u) << "the request was never sent";
        EXPECT_GE(Cancels(session.Device()), 1u) << "no request was cancelled";
        ExpectDeviceReleased(session.Device());
        // Given-up requests keep their records (the close completed them into
        // those); cancelled ones are freed.
        const std::size_t newlyKept = plat::KeptRequestRecords() - keptRequests;
        EXPECT_EQ(newlyKept > 0, ignoresCancel);
        const std::size_t mappingsKept = KeptMappingRequests() - keptMappings;
        HandleCounts expected = before;
        expected.events += newlyKept + mappingsKept;
        expected.memoryBlocks += mappingsKept;
        EXPECT_EQ(LiveHandles(), expected);
    });
}

INSTANTIATE_TEST_SUITE_P(EveryCodeButTheMapping, HungRequest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<HungCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_IgnoresCancel" : "_Cancelled");
                         });

// Every code but the mapping request has its case.
TEST(HungRequest, TableCoversEveryCodeButTheMapping) {
    for (const ControlCodeInfo& info : kControlCodes) {
        bool covered = false;
        for (const HungCase& c : Cases()) {
            covered = covered || c.code == info.code;
        }
        EXPECT_EQ(covered, info.code != IOCTL_KQWDM_MAP_BUFFER) << info.name;
    }
}

// The scenario form of both pending answers, as the wine test writes them.
TEST(HungRequest, ScenarioLinesNameBothForms) {
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[device]\n"
                                   "fault = IOCTL_KQWDM_STOP_STREAM always error 997\n"
                                   "fault = IOCTL_KQWDM_GET_BUFFER_STATE always unit 1 error 997 ignore-cancel\n",
                                   scenario, error))
        << error;
    ASSERT_EQ(scenario.faults.size(), 2u);
    EXPECT_EQ(scenario.faults[0].error, plat::kErrorIoPending);
    EXPECT_FALSE(scenario.faults[0].ignoresCancel);
    EXPECT_EQ(scenario.faults[1].position, 1);
    EXPECT_TRUE(scenario.faults[1].ignoresCancel);
    EXPECT_FALSE(sim::ParseScenario("[device]\nfault = IOCTL_KQWDM_STOP_STREAM always ignore-cancels\n", scenario,
                                    error));
}

// The request itself: the last error says how it ended, and a given-up
// request's record is the one the late completion writes into.
TEST(HungRequest, LastErrorSaysHowItEnded) {
    plat::SetRequestLimits(&kShortLimits);
    for (const bool ignoresCancel : {false, true}) {
        SCOPED_TRACE(ignoresCancel ? "ignores the cancel" : "cancel completes it");
        test::InstalledDevice installed(Session::HangingScenario(IOCTL_KQWDM_GET_SAMPLE_RATE, 0, ignoresCancel));
        const plat::Handle device = plat::DeviceOpenA(DevicePathA(0).c_str());
        ASSERT_NE(device, plat::kInvalidHandle);
        plat::RequestSlot slot;
        ASSERT_TRUE(slot.Make(sizeof(KQWDM_SAMPLE_RATE)));
        const plat::Handle firstEvent = slot.Event();
        KQWDM_SAMPLE_RATE record{};
        record.sampleRate = 12345;
        uint32_t error = 0;
        RunBounded("sample rate", [&] {
            EXPECT_FALSE(plat::DeviceControl(device, IOCTL_KQWDM_GET_SAMPLE_RATE, &record, sizeof record, &slot));
            error = plat::GetLastError();
        });
        EXPECT_EQ(error, ignoresCancel ? plat::kErrorSemTimeout : plat::kErrorOperationAborted);
        EXPECT_EQ(record.sampleRate, 12345u) << "a failed request wrote into the caller's record";
        EXPECT_EQ(installed.Device().Unit(0).heldRequests, ignoresCancel ? 1 : 0);
        // A given-up record is kept and the slot has a new one.
        EXPECT_EQ(slot.Event() != firstEvent, ignoresCancel);
        EXPECT_NE(slot.Event(), nullptr);
        EXPECT_TRUE(plat::DeviceClose(device));
        EXPECT_EQ(installed.Device().Unit(0).heldRequests, 0);
        if (ignoresCancel) {
            EXPECT_EQ(plat::WaitForOne(firstEvent, 0), plat::kWaitObject0) << "the close completed the kept request";
        }
    }
    plat::SetRequestLimits(nullptr);
}

}  // namespace
}  // namespace kq::asio
