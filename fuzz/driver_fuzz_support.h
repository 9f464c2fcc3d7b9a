// What the ASIO driver's fuzzers share: a device port in front of the
// simulated device that takes its decisions from the input, a host whose
// callbacks fill every half they are given, and the checks made after every
// step.
//
// Repeatable runs: only the thread that runs the input reads from it. The
// port hands the hardware clock and the registrations events of its own, so
// the driver's notification thread never wakes for the device; the fuzzer
// drives the buffer event, the reset event and a unit dropping out itself,
// on its own thread (AsioOurs::OnPositionTick, OnResetRequest,
// CAsioTh::DropUnit).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "platform/DeviceIo.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::fuzz {

// Units with shapes from the input: which are present, identity (and a
// broken length word), flag, rate, sample width, channel counts, buffer-size
// limits and latencies, taken from small tables of values that matter or,
// now and then, as raw words. The clock is slow: it ticks once at the start.
sim::Scenario DriverScenarioFromInput(FuzzedDataProvider& input);

class DriverFuzzPort final : public plat::DevicePort {
public:
    enum class Mode {
        // Opens and requests may fail (never with 0 or ERROR_IO_PENDING, and
        // never the cancel of a mapping), replies may be garbled.
        Faulty,
        // Every request goes through; only the buffer half the device
        // reports comes from the input.
        Healthy,
    };
    DriverFuzzPort(FuzzedDataProvider& input, const sim::Scenario& scenario, Mode mode);
    ~DriverFuzzPort() override;

    sim::SimulatedDevice& Simulated() { return m_device; }

    plat::Handle Open(const char* path) override;
    plat::Handle OpenW(const WChar* path) override;
    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override;
    bool Close(plat::Handle device) override;

private:
    bool FromInputThread() const { return std::this_thread::get_id() == m_inputThread; }
    void Garble(uint32_t code, uint8_t* reply, uint32_t bytes);

    FuzzedDataProvider& m_input;
    const Mode m_mode;
    const std::thread::id m_inputThread;
    sim::SimulatedDevice m_device;
    plat::Handle m_quietEvent;  // given to the device instead of the driver's events
};

// The host. Its callbacks fill every output half and read every input half
// it is given, as the sample type says, and count what they were asked.
struct FuzzHost {
    FuzzHost();
    ~FuzzHost();
    ASIOCallbacks* Callbacks() { return &callbacks; }
    // The buffers the driver handed out, for the callbacks to work in.
    void Use(const ASIOBufferInfo* infos, int count, std::size_t halfBytes);
    void Forget() { buffers.clear(); }
    // A start begins again with half 0.
    void Starting() { lastIndex = -1; }

    ASIOCallbacks callbacks;
    std::vector<ASIOBufferInfo> buffers;
    std::size_t halfBytes = 0;
    int switches = 0;
    int32_t lastIndex = -1;
    int resetRequests = 0;
    int32_t resetSupported = 1;
};

// Bytes a sample of the type the driver reports takes in a half.
std::size_t SampleBytes(ASIOSampleType type);
// The type the driver reports for its channels (that of the first one).
ASIOSampleType ReportedType(asio::AsioOurs& driver);

// Every entry's two halves lie, whole, inside the block of the unit that
// holds the channel.
bool HalvesInsideBlocks(asio::AsioOurs& driver, const ASIOBufferInfo* infos, int count, std::size_t halfBytes);

// After the last release: nothing of the driver is left in the device.
void CheckDeviceReleased(const sim::SimulatedDevice& device);

}  // namespace kq::fuzz
