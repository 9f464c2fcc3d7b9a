// How many units would work together, and at which sample rate: from the join
// information the ASIO driver left on the units, or from the program's own
// probe by the ASIO driver's joining rule.
#pragma once

#include <cstdint>

#include "settings-program/core/DevicePaths.h"

namespace kq::settings {

struct UnitSet {
    bool found = false;
    int32_t unitCount = 0;
    uint32_t sampleRate = 0;
};

// The reference unit is the first, in path order, that answers the identity
// and the sample-rate requests. A later unit counts when it is eligible (flag
// set and the reference's identity, or flag clear and another identity) and
// reports the reference's rate. Not found when no unit can be the reference.
UnitSet ProbeUnitSet(const DevicePathTable& table);

// The first nonzero join information in path order, else ProbeUnitSet.
UnitSet QueryUnitSet(const DevicePathTable& table);

}  // namespace kq::settings
