// A simulated device whose answers come from the fuzz input: the input says
// which units are there and what they are like, which opens and requests
// fail (and with which error), and how a successful reply is garbled before
// the caller sees it. Requests still go to the simulated device, which
// checks handles and record sizes and keeps its state as a unit would.
//
// Safe to use from several threads (the ASIO driver's notification thread):
// the input is read under a lock of its own; but requests of another thread
// take their decisions in an order that depends on timing, so pass them
// through (PassThrough) to keep a run repeatable. When the input runs out,
// every open and request goes through untouched.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/DeviceIo.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::fuzz {

// A device shape from the input: which of the four units are present, and
// for each its identity, flag, sample rate and join information, picked from
// small tables of values that matter.
sim::Scenario ScenarioFromInput(FuzzedDataProvider& input);

class FuzzedDevice final : public plat::DevicePort {
public:
    // The scenario comes from ScenarioFromInput.
    explicit FuzzedDevice(FuzzedDataProvider& input);
    FuzzedDevice(FuzzedDataProvider& input, const sim::Scenario& scenario);

    sim::SimulatedDevice& Simulated() { return m_device; }
    // Requests with these codes go to the device untouched and read nothing
    // from the input. By default the cancel of a mapping request: a caller
    // that cancels waits for the mapping to complete, and a kernel driver
    // that never completes it is a fault of its own, not a reply to fuzz.
    // Set before the first request.
    void PassThrough(std::vector<uint32_t> codes) { m_passThrough = std::move(codes); }
    // Open device handles of all units.
    int OpenHandles() const;

    plat::Handle Open(const char* path) override;
    plat::Handle OpenW(const WChar* path) override;
    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override;
    bool Close(plat::Handle device) override;

private:
    enum class Verdict { Pass, Fail, Garble };
    // Reads the next decision from the input; the error for a failure.
    Verdict Decide(uint32_t failThreshold, uint32_t* error);
    void Garble(uint8_t* reply, uint32_t bytes);

    FuzzedDataProvider& m_input;
    std::mutex m_inputLock;
    std::vector<uint32_t> m_passThrough{kqwdm::IOCTL_KQWDM_CANCEL_BUFFER_MAP};
    sim::SimulatedDevice m_device;
};

}  // namespace kq::fuzz
