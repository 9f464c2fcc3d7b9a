/*
 * Fills each entry of the unit path table with its position and a copy of the platform's wide path
 * for that position, cut to fit the fixed array and padded with zeros.
 */
#include "settings-program/core/DevicePaths.h"

namespace kq::settings {

void FillDevicePathTable(DevicePathTable& table) {
    for (int i = 0; i < kqwdm::kUnitPositions; ++i) {
        DevicePathEntry& entry = table[static_cast<std::size_t>(i)];
        entry.unitIndex = i;
        const WString path = kqwdm::DevicePathW(i);
        // A path too long for the array is cut to kDevicePathChars - 1 characters, so at least the
        // last character stays 0.
        const std::size_t length = path.size() < kqwdm::kDevicePathChars ? path.size() : kqwdm::kDevicePathChars - 1;
        std::size_t c = 0;
        for (; c < length; ++c) {
            entry.devicePath[c] = path[c];
        }
        for (; c < kqwdm::kDevicePathChars; ++c) {
            entry.devicePath[c] = 0;
        }
    }
}

DevicePathTable MakeDevicePathTable() {
    DevicePathTable table;
    FillDevicePathTable(table);
    return table;
}

}  // namespace kq::settings
