/*
 * Implements the fault-sweep subject and a port that can reroute the master's clock event.
 * BufferEventTap sits between the driver and the simulated device and forwards every request
 * unchanged unless diverted. DriverSubject builds the device, wraps it in the tap and installs the
 * tap before recording the handle counts, then runs prepare. Release ends the session and compares
 * the counts against that record.
 */
#include "tests/reliability-driver/DriverSweepSubject.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/Streaming.h"
#include "tests/reliability-driver/DriverChecks.h"

namespace kq::asio::reliability {

// The tap's auto-reset event exists before DriverSubject records its handle counts, so it is not
// counted as left open.
BufferEventTap::BufferEventTap(sim::SimulatedDevice& device)
    : ForwardingPort(device), m_clockEvent(plat::NewEvent(false)) {}

BufferEventTap::~BufferEventTap() { plat::CloseHandle(m_clockEvent); }

bool BufferEventTap::Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                             uint32_t outBytes, uint32_t* returned, plat::Overlapped* overlapped) {
    // Only a diverted start-stream request is changed, and only when it has exactly the struct
    // size and its input and output share one buffer.
    if (!m_divert || code != kqwdm::IOCTL_KQWDM_START_STREAM || inBytes != sizeof(kqwdm::KQWDM_START_STREAM) ||
        in != out) {
        return Forward(device, code, in, inBytes, out, outBytes, returned, overlapped);
    }
    kqwdm::KQWDM_START_STREAM request{};
    std::memcpy(&request, in, sizeof request);
    const uint64_t driverEvent = request.bufferEvent;
    // Only the master's request gets the tap's event; any other start request goes on with its
    // content unchanged.
    if (request.masterFlag != 0) {
        request.bufferEvent = kqwdm::EncodeHandle(m_clockEvent);
    }
    // The device reads the request from in, so the changed copy is written back there before
    // forwarding.
    std::memcpy(in, &request, sizeof request);
    const bool ok = Forward(device, code, in, inBytes, out, outBytes, returned, overlapped);
    // The buffer is read again after forwarding, keeping whatever the device wrote into it, and
    // only the driver's own event value is put back before returning.
    std::memcpy(&request, in, sizeof request);
    request.bufferEvent = driverEvent;
    std::memcpy(in, &request, sizeof request);
    return ok;
}

DriverSubject::DriverSubject(const sim::Scenario& scenario, const Step& prepare, const Step& run)
    : m_device(scenario),
      m_port(m_device),
      m_installed(m_port),
      m_run(run),
      m_handlesBefore(plat::posix_handles::LiveHandles()) {
    if (prepare) {
        prepare(*this);
    }
}

DriverSubject::~DriverSubject() { driver.reset(); }

void DriverSubject::Discover(bool describe) {
    // Constructs the driver with nullptr. With describe it also records every channel and the
    // preferred buffer size for CreateBuffers.
    driver = std::make_unique<AsioOurs>(nullptr);
    if (!describe) {
        return;
    }
    infos = test::AllChannels(*driver);
    frames = test::ScaledSizes(*driver).preferredSize;
}

ASIOError DriverSubject::CreateBuffers() {
    return driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks());
}

void DriverSubject::Stream() {
    ASSERT_EQ(CreateBuffers(), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    // Each ASSERT returns from Stream on failure; success needs at least three buffer switches
    // seen by the host.
    ASSERT_TRUE(test::StreamDelivers([&] { return host.Switches() >= 3; }));
}

void DriverSubject::Release() {
    if (driver) {
        // ASE_InvalidMode and ASE_NotPresent are accepted alongside ASE_OK, so Release can end a
        // session stopped at any stage or cut short by a fault.
        const ASIOError stopped = driver->stop();
        EXPECT_TRUE(stopped == ASE_OK || stopped == ASE_InvalidMode || stopped == ASE_NotPresent) << stopped;
        const ASIOError disposed = driver->disposeBuffers();
        EXPECT_TRUE(disposed == ASE_OK || disposed == ASE_InvalidMode || disposed == ASE_NotPresent) << disposed;
        driver.reset();
    }
    ExpectDeviceReleased(m_device);
    EXPECT_EQ(plat::posix_handles::LiveHandles(), m_handlesBefore) << "platform handles left open by the session";
}

// Counts the device's request log entries that match both the position and the code.
uint64_t DriverSubject::Count(int position, uint32_t code) const {
    uint64_t count = 0;
    for (const sim::RequestLogEntry& entry : m_device.RequestLog()) {
        count += entry.position == position && entry.code == code ? 1 : 0;
    }
    return count;
}

}  // namespace kq::asio::reliability
