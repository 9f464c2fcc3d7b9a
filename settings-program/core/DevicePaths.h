// The settings program's table of unit paths: four entries, position and
// wide-text path, in position order. The start-up fills it before the dialog
// runs; every device operation walks it in order.
#pragma once

#include <array>
#include <cstdint>

#include "kernel-interface/KqwdmInterface.h"
#include "platform/Text.h"

namespace kq::settings {

struct DevicePathEntry {
    int32_t unitIndex = 0;
    WChar devicePath[kqwdm::kDevicePathChars] = {};
};

using DevicePathTable = std::array<DevicePathEntry, kqwdm::kUnitPositions>;

// Entry i gets unitIndex i and the path "\\.\Kqwdm00<i + 1>".
void FillDevicePathTable(DevicePathTable& table);
DevicePathTable MakeDevicePathTable();

}  // namespace kq::settings
