// The ASIO driver as the subject of a fault sweep (tests/support/FaultSweep.h):
// a fresh simulated device behind a port of the test's own, a host, and the
// driver brought as far as the operation under test needs (discovered,
// buffers created, streaming). Run performs the operation; the checker then
// looks at the result, and Release ends the session as a host would and
// checks that nothing was left in the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "platform/posix/PosixHandles.h"
#include "simulated-device/SimulatedDevice.h"
#include "support/TestHost.h"
#include "tests/reliability-driver/ForwardingPort.h"
#include "tests/support/FaultSweep.h"

namespace kq::asio::reliability {

// Passes everything on; once told to, it hands the hardware clock an event
// of its own in the master's start request, so that the driver's buffer
// event fires only when the test sets it.
class BufferEventTap final : public ForwardingPort {
public:
    explicit BufferEventTap(sim::SimulatedDevice& device);
    ~BufferEventTap() override;
    void Divert() { m_divert = true; }

    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override;

private:
    bool m_divert = false;
    plat::Handle m_clockEvent;
};

class DriverSubject final : public testsupport::SweepSubject {
public:
    using Step = std::function<void(DriverSubject&)>;
    DriverSubject(const sim::Scenario& scenario, const Step& prepare, const Step& run);
    ~DriverSubject() override;

    sim::SimulatedDevice& Device() override { return m_device; }
    void Run() override { m_run(*this); }

    // ---- steps ----
    // Creates the driver (discovery); with describe, also asks it for its
    // channels and buffer sizes, as a host does before createBuffers.
    void Discover(bool describe = true);
    // Buffers of the preferred size for every channel; the result.
    ASIOError CreateBuffers();
    // start, then a few buffer switches on the notification thread.
    void Stream();
    // The last release.
    void Destroy() { driver.reset(); }
    // Ends the session as a host would (stop, disposeBuffers, release) and
    // checks that the device holds nothing of the driver any more and that
    // every platform handle opened since the subject was made is closed.
    void Release();

    // Log entries of a unit and code so far (the log is on from Run).
    uint64_t Count(int position, uint32_t code) const;

    BufferEventTap& Port() { return m_port; }

    sim::SimulatedDevice m_device;

private:
    BufferEventTap m_port;
    InstalledPort m_installed;
    Step m_run;
    plat::posix_handles::HandleCounts m_handlesBefore;

public:
    test::TestHost host;
    std::unique_ptr<AsioOurs> driver;
    std::vector<ASIOBufferInfo> infos;
    int32_t frames = 0;
    ASIOError result = ASE_OK;
};

// A maker for testsupport::RunSweep.
inline std::function<std::unique_ptr<DriverSubject>()> MakeSubject(const sim::Scenario& scenario,
                                                                   const DriverSubject::Step& prepare,
                                                                   const DriverSubject::Step& run) {
    return [scenario, prepare, run] { return std::make_unique<DriverSubject>(scenario, prepare, run); };
}

}  // namespace kq::asio::reliability
