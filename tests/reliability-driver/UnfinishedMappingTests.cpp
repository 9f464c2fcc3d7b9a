// A kernel driver that never completes a cancelled mapping request.
//
// The driver waits for the completion a bounded time (kMappingCompletionWaitMs)
// and then gives the request up: disposeBuffers, a dropped unit and the last
// release return; the request's block, OVERLAPPED record and event stay as
// they are, and are kept for the life of the process when the driver goes.
// The kernel driver here may complete the request, and write into the block,
// long after that: the address sanitizer checks that nothing it touches has
// been freed. No case waits on a timer: each is bounded by the test's own
// timeout.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/MappingRequest.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"
#include "tests/reliability-driver/DriverChecks.h"
#include "tests/reliability-driver/ForwardingPort.h"

namespace kq::asio::reliability {
namespace {

using kqwdm::IOCTL_KQWDM_CANCEL_BUFFER_MAP;
using kqwdm::IOCTL_KQWDM_MAP_BUFFER;
using kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT;
using asio::test::Eventually;

// Status the kernel driver leaves in a cancelled request's record.
constexpr uintptr_t kStatusCancelled = sim::kStatusCancelled;

// Passes everything on, and remembers each unit's latest mapping request
// (its record and block) so that it can finish it late, as a kernel driver
// that ignored the cancel might: write into the block, complete the record,
// signal the event.
class LateKernelDriver final : public ForwardingPort {
public:
    explicit LateKernelDriver(sim::SimulatedDevice& device) : ForwardingPort(device) {}

    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override {
        const bool ok = Forward(device, code, in, inBytes, out, outBytes, returned, overlapped);
        const int position = PositionOf(device);
        if (code == IOCTL_KQWDM_MAP_BUFFER && position >= 0 && overlapped != nullptr) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests[static_cast<std::size_t>(position)] = {overlapped, static_cast<unsigned char*>(out), outBytes};
        }
        return ok;
    }

    // Writes into the whole block, then completes the request.
    void FinishLate(int position) {
        std::lock_guard<std::mutex> lock(m_lock);
        Request& request = m_requests[static_cast<std::size_t>(position)];
        ASSERT_NE(request.overlapped, nullptr) << "unit " << position << " never had a mapping request";
        std::memset(request.block, 0x5A, request.bytes);
        request.overlapped->Internal = kStatusCancelled;
        request.overlapped->InternalHigh = 0;
        EXPECT_TRUE(plat::SetEvent(request.overlapped->hEvent)) << "the request's event was closed";
        request = Request{};
    }

private:
    struct Request {
        plat::Overlapped* overlapped = nullptr;
        unsigned char* block = nullptr;
        uint32_t bytes = 0;
    };
    std::mutex m_lock;
    std::array<Request, kqwdm::kUnitPositions> m_requests{};
};

// A device whose units are given, one of them never completing a cancelled
// mapping request, behind a LateKernelDriver.
struct Rig {
    Rig(const std::vector<int>& units, int stubborn)
        : device(asio::test::ShapedScenario(units)), port(device), installed(port), stubbornUnit(stubborn) {
        device.EnableRequestLog();
        device.SetCompleteCancelledMapping(stubborn, false);
    }
    uint64_t Count(int position, uint32_t code) const {
        uint64_t count = 0;
        for (const sim::RequestLogEntry& entry : device.RequestLog()) {
            count += entry.position == position && entry.code == code ? 1 : 0;
        }
        return count;
    }

    sim::SimulatedDevice device;
    LateKernelDriver port;
    InstalledPort installed;
    const int stubbornUnit;
};

// A streaming driver with buffers for every channel.
struct Session {
    Session() : driver(std::make_unique<asio::AsioOurs>(nullptr)), infos(asio::test::AllChannels(*driver)) {}
    void Stream() {
        ASSERT_EQ(driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()),
                                        asio::test::ScaledSizes(*driver).preferredSize, host.Callbacks()),
                  ASE_OK);
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(asio::test::StreamDelivers([&] { return host.Switches() >= 3; }));
    }
    asio::UnitRecord& Unit(int position) { return driver->m_thread.m_units[position]; }

    asio::test::TestHost host;
    std::unique_ptr<asio::AsioOurs> driver;
    std::vector<ASIOBufferInfo> infos;
};

// The request of the stubborn unit stays given up in the record: block and
// event live, nothing else of the driver holds anything.
void ExpectGivenUp(Session& session, const Rig& rig) {
    for (int p = 0; p < asio::kUnitCount; ++p) {
        asio::UnitRecord& unit = session.Unit(p);
        const bool stubborn = p == rig.stubbornUnit;
        EXPECT_EQ(unit.MappingGivenUp(), stubborn) << "unit " << p;
        EXPECT_EQ(unit.MappingOutstanding(), stubborn) << "unit " << p;
        EXPECT_EQ(unit.HoldsSharedBlock(), stubborn) << "unit " << p;
    }
    EXPECT_TRUE(rig.device.Unit(rig.stubbornUnit).cancelHeld);
}

TEST(UnfinishedMapping, DisposeGivesUpAndTheLastReleaseKeepsBlockRecordAndEvent) {
    Rig rig({0, 1}, 1);
    Session session;
    session.Stream();
    const plat::Handle block = session.Unit(1).m_hSharedBlock;
    const plat::Handle event = session.Unit(1).m_mapOverlapped.hEvent;

    EXPECT_EQ(session.driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(session.driver->m_bufferSize, 0);
    EXPECT_EQ(session.driver->m_callbacks.load(), nullptr);
    ExpectGivenUp(session, rig);

    // The kernel driver still holds the old block: new buffers cannot be had,
    // and the given-up request is only looked at, not cancelled again.
    EXPECT_EQ(session.driver->createBuffers(session.infos.data(), static_cast<int32_t>(session.infos.size()),
                                            asio::test::ScaledSizes(*session.driver).preferredSize,
                                            session.host.Callbacks()),
              ASE_NoMemory);
    EXPECT_EQ(rig.Count(1, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
    ExpectGivenUp(session, rig);

    const std::size_t keptBefore = asio::KeptMappingRequests();
    session.driver.reset();
    EXPECT_EQ(asio::KeptMappingRequests(), keptBefore + 1);
    EXPECT_EQ(rig.Count(1, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
    EXPECT_NE(plat::GlobalSize(block), 0u) << "the block was freed";
    ExpectDeviceReleased(rig.device, {1});
    // Long after the host let the driver go, the kernel driver finishes.
    rig.port.FinishLate(1);
    EXPECT_EQ(plat::WaitForOne(event, 0), plat::kWaitObject0);
}

TEST(UnfinishedMapping, LastReleaseWhileStreamingReturns) {
    Rig rig({0, 1, 3}, 3);
    Session session;
    session.Stream();
    const std::size_t keptBefore = asio::KeptMappingRequests();
    session.driver.reset();
    EXPECT_EQ(asio::KeptMappingRequests(), keptBefore + 1);
    EXPECT_EQ(rig.Count(3, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
    ExpectDeviceReleased(rig.device, {3});
    rig.port.FinishLate(3);
}

// The notification thread gives up on a dropped unit's request; the stream
// of the other units goes on, and stop, disposal and release return.
TEST(UnfinishedMapping, DroppedUnitIsGivenUpOnTheNotificationThread) {
    Rig rig({0, 1}, 1);
    Session session;
    session.Stream();
    ASSERT_TRUE(rig.device.UnplugUnit(1));
    ASSERT_TRUE(Eventually([&] { return rig.Count(1, IOCTL_KQWDM_UNREGISTER_UNIT) == 1; }));
    EXPECT_TRUE(session.Unit(1).MappingGivenUp());
    const int switches = session.host.Switches();
    EXPECT_TRUE(asio::test::StreamDelivers([&] { return session.host.Switches() >= switches + 3; }))
        << "the stream stopped";

    EXPECT_EQ(session.driver->stop(), ASE_OK);
    EXPECT_EQ(session.driver->disposeBuffers(), ASE_OK);
    ExpectGivenUp(session, rig);
    const std::size_t keptBefore = asio::KeptMappingRequests();
    session.driver.reset();
    EXPECT_EQ(asio::KeptMappingRequests(), keptBefore + 1);
    EXPECT_EQ(rig.Count(1, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
    rig.port.FinishLate(1);
}

// A request completed after it was given up is taken back at the next look:
// block freed, event closed, nothing kept, and the unit can be mapped again.
TEST(UnfinishedMapping, RequestCompletedLateIsTakenBack) {
    Rig rig({0}, 0);
    Session session;
    session.Stream();
    EXPECT_EQ(session.driver->disposeBuffers(), ASE_OK);
    EXPECT_TRUE(session.Unit(0).MappingGivenUp());

    rig.port.FinishLate(0);
    rig.device.SetCompleteCancelledMapping(0, true);  // the unit is free for a new request
    const std::size_t keptBefore = asio::KeptMappingRequests();
    session.Stream();
    EXPECT_FALSE(session.Unit(0).MappingGivenUp());
    EXPECT_EQ(session.driver->disposeBuffers(), ASE_OK);
    ExpectNoBuffers(*session.driver);
    session.driver.reset();
    EXPECT_EQ(asio::KeptMappingRequests(), keptBefore);
    ExpectDeviceReleased(rig.device);
}

class AnswerWithoutRequest : public ::testing::TestWithParam<uint32_t> {};

// A mapping request answered with ERROR_IO_PENDING, or with a last error of
// 0, counts as made, but this kernel driver holds nothing it could complete.
TEST_P(AnswerWithoutRequest, IsGivenUpAndKept) {
    sim::Scenario scenario = asio::test::ShapedScenario({0});
    sim::Fault fault = asio::test::FailAlways(IOCTL_KQWDM_MAP_BUFFER, 0);
    fault.error = GetParam();
    scenario.faults.push_back(fault);
    sim::SimulatedDevice device(scenario);
    ForwardingPort port(device);
    InstalledPort installed(port);
    Session session;
    ASSERT_EQ(session.driver->createBuffers(nullptr, 0, 256, session.host.Callbacks()), ASE_OK);
    ASSERT_TRUE(session.Unit(0).MappingOutstanding());
    EXPECT_EQ(session.driver->disposeBuffers(), ASE_OK);
    EXPECT_TRUE(session.Unit(0).MappingGivenUp());
    const std::size_t keptBefore = asio::KeptMappingRequests();
    session.driver.reset();
    EXPECT_EQ(asio::KeptMappingRequests(), keptBefore + 1);
    ExpectDeviceReleased(device);
}

INSTANTIATE_TEST_SUITE_P(UnfinishedMapping, AnswerWithoutRequest,
                         ::testing::Values(plat::kErrorIoPending, plat::kErrorSuccess),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == plat::kErrorIoPending ? std::string("Pending")
                                                                        : std::string("LastErrorZero");
                         });

}  // namespace
}  // namespace kq::asio::reliability
