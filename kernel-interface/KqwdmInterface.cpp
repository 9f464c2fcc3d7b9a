/*
 * Implements the driver contract: device paths, the table of control codes with lookup by value,
 * settings defaults, the meaning of a write's replyStatus, the adjust limits per buffer level, and
 * identity comparison. ApplyAdjustLimits takes its bound from AdjustLimit, which clamps the level
 * before indexing both level tables.
 */
#include "kernel-interface/KqwdmInterface.h"

#include <cstdio>
#include <cstring>

namespace kq::kqwdm {

std::string DevicePathA(int position) {
    char path[kDevicePathChars] = {};
    // Position 0 gives \\.\Kqwdm001; snprintf truncates at the 260-char buffer rather than
    // overflowing.
    std::snprintf(path, sizeof path, "\\\\.\\%s00%d", kDeviceStem, position + 1);
    return path;
}

WString DevicePathW(int position) {
    return Widen(DevicePathA(position));
}

// Order matters only for lookup speed; each code appears once, so FindControlCode returns its only
// row.
const ControlCodeInfo kControlCodes[kControlCodeCount] = {
    {IOCTL_KQWDM_GET_UNIT_IDENTITY, "IOCTL_KQWDM_GET_UNIT_IDENTITY", sizeof(KQWDM_UNIT_IDENTITY)},
    {IOCTL_KQWDM_GET_CHANNEL_COUNTS, "IOCTL_KQWDM_GET_CHANNEL_COUNTS", sizeof(KQWDM_CHANNEL_COUNTS)},
    {IOCTL_KQWDM_GET_UNIT_FLAG, "IOCTL_KQWDM_GET_UNIT_FLAG", sizeof(KQWDM_UNIT_FLAG)},
    {IOCTL_KQWDM_GET_SAMPLE_RATE, "IOCTL_KQWDM_GET_SAMPLE_RATE", sizeof(KQWDM_SAMPLE_RATE)},
    {IOCTL_KQWDM_START_STREAM, "IOCTL_KQWDM_START_STREAM", sizeof(KQWDM_START_STREAM)},
    {IOCTL_KQWDM_STOP_STREAM, "IOCTL_KQWDM_STOP_STREAM", sizeof(KQWDM_STOP_STREAM)},
    {IOCTL_KQWDM_CANCEL_BUFFER_MAP, "IOCTL_KQWDM_CANCEL_BUFFER_MAP", 0},
    {IOCTL_KQWDM_GET_LATENCIES, "IOCTL_KQWDM_GET_LATENCIES", sizeof(KQWDM_LATENCIES)},
    {IOCTL_KQWDM_GET_BUFFER_SIZES, "IOCTL_KQWDM_GET_BUFFER_SIZES", sizeof(KQWDM_BUFFER_SIZES)},
    {IOCTL_KQWDM_GET_SAMPLE_WIDTH, "IOCTL_KQWDM_GET_SAMPLE_WIDTH", sizeof(KQWDM_SAMPLE_WIDTH)},
    {IOCTL_KQWDM_GET_BUFFER_STATE, "IOCTL_KQWDM_GET_BUFFER_STATE", sizeof(KQWDM_BUFFER_STATE)},
    {IOCTL_KQWDM_MAP_BUFFER, "IOCTL_KQWDM_MAP_BUFFER", sizeof(KQWDM_MAP_BUFFER)},
    {IOCTL_KQWDM_REGISTER_UNIT, "IOCTL_KQWDM_REGISTER_UNIT", sizeof(KQWDM_REGISTRATION)},
    {IOCTL_KQWDM_UNREGISTER_UNIT, "IOCTL_KQWDM_UNREGISTER_UNIT", sizeof(KQWDM_REGISTRATION)},
    {IOCTL_KQWDM_SET_MIXED_FLAG, "IOCTL_KQWDM_SET_MIXED_FLAG", sizeof(KQWDM_MIXED_FLAG)},
    {IOCTL_KQWDM_SET_JOIN_INFO, "IOCTL_KQWDM_SET_JOIN_INFO", sizeof(KQWDM_JOIN_INFO)},
    {IOCTL_KQWDM_GET_JOIN_INFO, "IOCTL_KQWDM_GET_JOIN_INFO", sizeof(KQWDM_JOIN_INFO)},
    {IOCTL_KQWDM_GET_SETTINGS, "IOCTL_KQWDM_GET_SETTINGS", sizeof(SettingsRecord)},
    {IOCTL_KQWDM_SET_SETTINGS, "IOCTL_KQWDM_SET_SETTINGS", sizeof(SettingsRecord)},
    {IOCTL_KQWDM_SET_SAMPLE_RATE, "IOCTL_KQWDM_SET_SAMPLE_RATE", sizeof(KQWDM_SET_SAMPLE_RATE)},
};

// Linear search over the twenty rows; a code outside the table gives null.
const ControlCodeInfo* FindControlCode(uint32_t code) {
    for (const auto& info : kControlCodes) {
        if (info.code == code) {
            return &info;
        }
    }
    return nullptr;
}

const char* ControlCodeName(uint32_t code) {
    const ControlCodeInfo* info = FindControlCode(code);
    return info != nullptr ? info->name : "unknown control code";
}

SettingsRecord::SettingsRecord()
    : rateEntries{},
      optionA(0),
      smallerAsioBuffer(0),
      bufferLevel(5),
      optionB(1),
      primaryAdjustEnabled(1),
      primaryAdjust(0),
      secondaryAdjustEnabled(1),
      secondaryAdjust(0),
      lightLoadMidiIn(0),
      optionC(1),
      optionD(0),
      replyStatus(0) {}

// Only 1, 2 and 3 mean anything; every other value, negatives included, reads as accepted.
WriteReply InterpretWriteReply(int32_t replyStatus) {
    switch (replyStatus) {
    case 1:
        return WriteReply::InUse;
    case 2:
    case 3:
        return WriteReply::PowerCycleNeeded;
    default:
        return WriteReply::Accepted;
    }
}

const int32_t levelMultiplier[kLevelCount] = {1, 1, 1, 2, 2, 3, 4, 6, 10};
const int32_t levelAdjustFactor[kLevelCount] = {3, 4, 5, 3, 4, 4, 4, 5, 7};

// The level is clamped before indexing: level 5 gives 3 x 4 = 12, -1 becomes 0 and gives 3, and 20
// becomes 8 and gives 70.
int32_t AdjustLimit(int32_t bufferLevel) {
    const int32_t level = ClampLevel(bufferLevel);
    return levelMultiplier[level] * levelAdjustFactor[level];
}

namespace {
// A disabled adjustment becomes 0 whatever its value; otherwise it is held to [-limit, limit], so
// -20 with limit 12 gives -12.
int32_t Bound(int32_t enabled, int32_t value, int32_t limit) {
    if (enabled == 0) {
        return 0;
    }
    if (value < -limit) {
        return -limit;
    }
    return value > limit ? limit : value;
}

// Folds only A to Z, leaving bytes above 127 untouched whatever the locale.
uint8_t FoldAsciiCase(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}
}  // namespace

void ApplyAdjustLimits(SettingsRecord& record) {
    const int32_t limit = AdjustLimit(record.bufferLevel);
    record.primaryAdjust = Bound(record.primaryAdjustEnabled, record.primaryAdjust, limit);
    record.secondaryAdjust = Bound(record.secondaryAdjustEnabled, record.secondaryAdjust, limit);
}

bool SameIdentity(const KQWDM_UNIT_IDENTITY& a, const KQWDM_UNIT_IDENTITY& b) {
    if (a.length != b.length) {
        return false;
    }
    // A unit that reports more than the data area holds gave a broken reply:
    // such a block is never the same as another, so the unit does not join
    // on the strength of bytes nobody sent.
    if (a.length > kIdentityDataBytes) {
        return false;
    }
    // Equal lengths are known here, so checking a's length bounds both blocks; two zero-length
    // blocks are the same.
    for (uint32_t i = 0; i < a.length; ++i) {
        if (FoldAsciiCase(a.data[i]) != FoldAsciiCase(b.data[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace kq::kqwdm
