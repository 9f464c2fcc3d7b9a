// Reading and writing the settings record of the connected units. Nothing
// here keeps state or shows anything: every operation takes the device path
// table, talks to the units over fresh handles and returns a result.
#pragma once

#include <cstdint>
#include <functional>

#include "kernel-interface/KqwdmInterface.h"
#include "settings-program/core/DevicePaths.h"

namespace kq::settings {

// What applying settings came to; the dialog turns it into what the user sees.
enum class ApplyOutcome { Accepted, NoUnit, InUse, PowerCycleNeeded };

// The folded answer of all units to one write.
struct WriteResult {
    bool reached = false;  // at least one unit answered the request
    int32_t status = 0;    // 0 accepted, 1 in use, 2 power cycle needed
};

// How long ApplySettings waits before it writes a second time to units that
// answered "in use".
constexpr uint32_t kInUseRetryDelayMs = 100;

// The wait before the retry; the platform's Sleep unless a test puts in its own.
using RetryWait = std::function<void(uint32_t milliseconds)>;

// True when at least one of the four paths opens. Every path is tried.
bool AnyUnitPresent(const DevicePathTable& table);

// Reads the settings record from the first unit, in path order, whose request
// succeeds with a nonzero replyStatus; record then holds that unit's reply.
// Each attempt starts from a record with the defaults, so a unit that answers
// without a valid record leaves nothing behind for the next one. False when
// no unit gives a valid record; record then holds the defaults.
bool ReadSettings(const DevicePathTable& table, kqwdm::SettingsRecord& record);

// Writes record (with replyStatus 0) to every unit that opens and folds their
// replies: 2 when any unit said 2 or 3, else 1 when any said 1, else 0. Every
// unit receives the caller's record, never another unit's reply.
WriteResult WriteSettingsToUnits(const DevicePathTable& table, const kqwdm::SettingsRecord& record);

// WriteSettingsToUnits, and once more after kInUseRetryDelayMs when the units
// said "in use".
ApplyOutcome ApplySettings(const DevicePathTable& table, const kqwdm::SettingsRecord& record,
                           const RetryWait& wait = RetryWait());

}  // namespace kq::settings
