/*
 * Parses a unit position and plugs or unplugs that unit in a device whose state another running
 * process shares through the scenario's file. PlugUnit first checks that the scenario has the unit
 * and that some process holds a shared view. It then builds its own device on that shared state
 * before changing it. Every refusal prints its reason and returns kExitFailed.
 */
#include "tools/kqclock/UnitPlug.h"

#include <cstdio>

#include "kernel-interface/KqwdmInterface.h"
#include "simulated-device/SharedDeviceView.h"
#include "simulated-device/SharedStateName.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::tools {

bool ParseUnitPosition(const char* text, int& position) {
    // Takes exactly one digit below kqwdm::kUnitPositions: "2" gives 2, while "", "12" and "-1"
    // are refused.
    if (text == nullptr || text[0] < '0' || text[0] >= '0' + kqwdm::kUnitPositions || text[1] != '\0') {
        return false;
    }
    position = text[0] - '0';
    return true;
}

int PlugUnit(const std::string& scenarioPath, sim::Scenario scenario, PlugAction action, int position) {
    const bool unplug = action == PlugAction::Unplug;
    if (!scenario.units[position].present) {
        std::fprintf(stderr, "kqclock: the scenario has no unit at position %d\n", position);
        return kExitFailed;
    }
    // Nobody attached: the state would go with this process, and nobody would hear it.
    if (!sim::SharedDeviceView::Open(scenarioPath)) {
        std::fprintf(stderr, "kqclock: no running process shares the device of %s; nothing to %s\n",
                     scenarioPath.c_str(), unplug ? "unplug" : "plug in");
        return kExitFailed;
    }
    // Applied to this copy of the scenario before the device is built from it, so the device is
    // made on the file's shared state; SharesState below confirms it.
    sim::ShareStateByFile(scenario, scenarioPath);
    sim::SimulatedDevice device(scenario);
    if (!device.SharesState()) {
        std::fprintf(stderr, "kqclock: cannot share the device's state of %s\n", scenarioPath.c_str());
        return kExitFailed;
    }
    // A false answer is reported as the unit already being in the state asked for.
    if (!(unplug ? device.UnplugUnit(position) : device.ReplugUnit(position))) {
        std::fprintf(stderr, "kqclock: unit %d is already %s\n", position, unplug ? "gone" : "present");
        return kExitFailed;
    }
    std::printf("kqclock: unit %d of %s %s\n", position, device.SharedStateName().c_str(),
                unplug ? "unplugged; its driver's unit event is signalled"
                       : "plugged in again; the master's reset event is signalled");
    return kExitDone;
}

}  // namespace kq::tools
