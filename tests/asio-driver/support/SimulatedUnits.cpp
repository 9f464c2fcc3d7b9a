/*
 * Turns unit descriptions into simulated-device scenarios and fault rules for the driver tests.
 * InstalledDevice owns a device and makes it the process's device port for its lifetime, with the
 * request log on from the start. Its queries each scan the whole log, matching on unit position
 * and request code. Word and Quad read fields out of one logged request.
 */
#include "support/SimulatedUnits.h"

#include <cstring>

#include "platform/DeviceIo.h"

namespace kq::asio::test {

sim::Scenario ScenarioOf(const std::vector<SimUnit>& units, bool secondOpenAllowed) {
    sim::Scenario scenario;
    scenario.secondOpenAllowed = secondOpenAllowed;
    for (const SimUnit& wanted : units) {
        // Units are indexed by position. A second SimUnit with the same position overwrites the
        // fields of the first.
        sim::UnitScenario& unit = scenario.units[wanted.position];
        unit.present = true;
        unit.unitFlag = wanted.flag;
        unit.identity = wanted.identity;
        unit.sampleRate = wanted.sampleRate;
    }
    return scenario;
}

// Flag and identity keep the scenario's defaults; only the shape's fields are copied to each
// listed position.
sim::Scenario ShapedScenario(const std::vector<int>& positions, const UnitShape& shape) {
    sim::Scenario scenario;
    for (const int position : positions) {
        sim::UnitScenario& unit = scenario.units[static_cast<std::size_t>(position)];
        unit.present = true;
        unit.inputs = shape.inputs;
        unit.outputs = shape.outputs;
        unit.sampleWidth = shape.sampleWidth;
        unit.bufferSizes = shape.bufferSizes;
        unit.inputLatency = shape.inputLatency;
        unit.outputLatency = shape.outputLatency;
        unit.sampleRate = shape.sampleRate;
    }
    return scenario;
}

// `when` keeps its default, so the rule is not limited to one occurrence; position defaults to
// sim::kAnyUnit in the header.
sim::Fault FailAlways(uint32_t code, int position) {
    sim::Fault fault;
    fault.code = code;
    fault.position = position;
    return fault;
}

// Starts from FailAlways, then narrows the rule to the nth request of the code to that unit.
sim::Fault FailNth(uint32_t code, int position, uint32_t nth) {
    sim::Fault fault = FailAlways(code, position);
    fault.when = sim::Fault::When::Nth;
    fault.nth = nth;
    return fault;
}

// The log is enabled before the port is set, so the very first request the driver makes is
// recorded.
InstalledDevice::InstalledDevice(const sim::Scenario& scenario)
    : m_device(std::make_unique<sim::SimulatedDevice>(scenario)) {
    m_device->EnableRequestLog();
    plat::SetDevicePort(m_device.get());
}

// The port is cleared in the body; m_device is destroyed only afterwards, so the port never refers
// to a freed device.
InstalledDevice::~InstalledDevice() { plat::SetDevicePort(nullptr); }

uint64_t InstalledDevice::Count(int position, uint32_t code) const {
    // Builds a copy of the matching entries just to count them, so each call costs a full scan of
    // the log.
    return Entries(position, code).size();
}

std::vector<sim::RequestLogEntry> InstalledDevice::Entries(int position, uint32_t code) const {
    std::vector<sim::RequestLogEntry> out;
    for (const auto& entry : m_device->RequestLog()) {
        if (entry.position == position && entry.code == code) {
            out.push_back(entry);
        }
    }
    return out;
}

// Opens and closes count as part of the flag query. Any other code logged for this position
// returns true at once.
bool InstalledDevice::TouchedBeyondFlag(int position) const {
    for (const auto& entry : m_device->RequestLog()) {
        if (entry.position == position && entry.code != kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG &&
            entry.code != sim::kOpenRequest && entry.code != sim::kCloseRequest) {
            return true;
        }
    }
    return false;
}

// Failed opens are logged too, so only entries with ok set are counted.
int InstalledDevice::SuccessfulOpens(int position) const {
    int opens = 0;
    for (const auto& entry : Entries(position, sim::kOpenRequest)) {
        opens += entry.ok ? 1 : 0;
    }
    return opens;
}

uint32_t Word(const sim::RequestLogEntry& entry, std::size_t offset) {
    uint32_t value = 0;
    // Bytes are copied as they are, which avoids an unaligned read and yields host order. The
    // caller keeps offset plus 4 within the logged request.
    std::memcpy(&value, entry.request + offset, sizeof value);
    return value;
}

uint64_t Quad(const sim::RequestLogEntry& entry, std::size_t offset) {
    uint64_t value = 0;
    std::memcpy(&value, entry.request + offset, sizeof value);
    return value;
}

}  // namespace kq::asio::test
