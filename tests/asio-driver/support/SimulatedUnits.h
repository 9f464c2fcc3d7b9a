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
