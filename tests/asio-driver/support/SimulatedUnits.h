// Builds simulated devices for the driver's tests and reads their request logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulated-device/SimulatedDevice.h"

namespace kq::asio::test {

struct SimUnit {
    int position;
    uint32_t flag = 1;
    std::string identity = "KQ-51 53";
    uint32_t sampleRate = 48000;
};

sim::Scenario ScenarioOf(const std::vector<SimUnit>& units, bool secondOpenAllowed = true);

// What every unit of a streaming test looks like.
struct UnitShape {
    uint32_t inputs = 2;
    uint32_t outputs = 2;
    int32_t sampleWidth = 4;
    kqwdm::KQWDM_BUFFER_SIZES bufferSizes{32, 2048, 256, 32};
    int32_t inputLatency = 48;
    int32_t outputLatency = 64;
    uint32_t sampleRate = 48000;
};

// Identical units at the given positions.
sim::Scenario ShapedScenario(const std::vector<int>& positions, const UnitShape& shape = UnitShape());

// Fault rules: every request of the code to the unit fails, or only its n-th.
sim::Fault FailAlways(uint32_t code, int position = sim::kAnyUnit);
sim::Fault FailNth(uint32_t code, int position, uint32_t nth);

// Installs a simulated device as the process's device port for the life of
// the object, with its request log on.
class InstalledDevice {
public:
    explicit InstalledDevice(const sim::Scenario& scenario);
    ~InstalledDevice();
    InstalledDevice(const InstalledDevice&) = delete;
    InstalledDevice& operator=(const InstalledDevice&) = delete;

    sim::SimulatedDevice& Device() { return *m_device; }
    // Requests of this code that reached the unit (failed ones included).
    uint64_t Count(int position, uint32_t code) const;
    // Log entries of a unit with this code, in order.
    std::vector<sim::RequestLogEntry> Entries(int position, uint32_t code) const;
    // Whether anything but the unit-flag query (and its open and close)
    // reached the unit.
    bool TouchedBeyondFlag(int position) const;
    // Opens of the unit that succeeded.
    int SuccessfulOpens(int position) const;

private:
    std::unique_ptr<sim::SimulatedDevice> m_device;
};

// A little-endian word of a logged request.
uint32_t Word(const sim::RequestLogEntry& entry, std::size_t offset);
uint64_t Quad(const sim::RequestLogEntry& entry, std::size_t offset);

}  // namespace kq::asio::test
