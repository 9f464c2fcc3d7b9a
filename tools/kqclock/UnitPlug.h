// kqclock --unplug P / --replug P: unplugs or plugs in again a unit of the
// device that running processes share, as a hand at the USB socket does.
#pragma once

#include <string>

#include "simulated-device/Scenario.h"

namespace kq::tools {

// Exit statuses of the tools (kqclock).
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

enum class PlugAction { Unplug, Replug };

// A unit position as the command line gives it: exactly one of 0 to 3.
bool ParseUnitPosition(const char* text, int& position);

// Attaches to the device of the scenario read from that file, does it and
// says in one line what was done (stdout) or why not (stderr). kExitDone, or
// kExitFailed when no running process shares the device, the scenario has no
// such unit, or the unit is already gone (unplug) or present (replug).
int PlugUnit(const std::string& scenarioPath, sim::Scenario scenario, PlugAction action, int position);

}  // namespace kq::tools
