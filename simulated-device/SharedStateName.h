// Which processes share a simulated device's state. A device that a test
// builds keeps its state to itself unless its scenario names a shared state;
// a device that stands in for the machine's kernel driver (the default device
// port, kqclock) shares it with every process that uses the same scenario
// file, as programs on one machine share the real device.
#pragma once

#include <string>

#include "simulated-device/Scenario.h"

namespace kq::sim {

// The shared-state name of a scenario file: derived from its absolute path,
// so that every process naming the file, however, gets the same name.
std::string SharedStateNameForFile(const std::string& scenarioPath);

// For a device that stands in for the machine's kernel driver: unless the
// scenario chose a name or `private` itself, its state is shared under the
// name of the file it came from.
void ShareStateByFile(Scenario& scenario, const std::string& scenarioPath);

// Whether a device built from the scenario shares its state.
bool SharesState(const Scenario& scenario);

}  // namespace kq::sim
