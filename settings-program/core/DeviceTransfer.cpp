#include "settings-program/core/DeviceTransfer.h"

#include "platform/Platform.h"
#include "settings-program/core/DeviceRequest.h"

namespace kq::settings {

namespace {

constexpr uint32_t kRecordBytes = sizeof(kqwdm::SettingsRecord);

// The presence test that precedes a settings request: open the path and close
// it again. A unit that cannot be opened is left out.
bool UnitAnswersOpen(const DevicePathEntry& entry) { return PathOpens(entry.devicePath); }

int32_t FoldStatus(int32_t status, int32_t replyStatus) {
    switch (kqwdm::InterpretWriteReply(replyStatus)) {
    case kqwdm::WriteReply::PowerCycleNeeded:
        return 2;
    case kqwdm::WriteReply::InUse:
        return status == 2 ? 2 : 1;
    case kqwdm::WriteReply::Accepted:
        break;
    }
    return status;
}

}  // namespace

bool AnyUnitPresent(const DevicePathTable& table) {
    int present = 0;
    for (const DevicePathEntry& entry : table) {
        if (PathOpens(entry.devicePath)) {
            ++present;
        }
    }
    return present > 0;
}

bool ReadSettings(const DevicePathTable& table, kqwdm::SettingsRecord& record) {
    for (const DevicePathEntry& entry : table) {
        if (!UnitAnswersOpen(entry)) {
            continue;
        }
        kqwdm::SettingsRecord reply;
        if (!RequestOnFreshHandle(entry.devicePath, kqwdm::IOCTL_KQWDM_GET_SETTINGS, &reply, kRecordBytes)) {
            continue;
        }
        // The first unit that answers decides: a reply whose replyStatus is 0
        // carries no valid record, and the read fails without asking the
        // units after it.
        if (reply.replyStatus != 0) {
            record = reply;
            return true;
        }
        break;
    }
    record = kqwdm::SettingsRecord();
    return false;
}

WriteResult WriteSettingsToUnits(const DevicePathTable& table, const kqwdm::SettingsRecord& record) {
    kqwdm::SettingsRecord request = record;
    request.replyStatus = 0;

    WriteResult result;
    for (const DevicePathEntry& entry : table) {
        if (!UnitAnswersOpen(entry)) {
            continue;
        }
        kqwdm::SettingsRecord buffer = request;
        if (!RequestOnFreshHandle(entry.devicePath, kqwdm::IOCTL_KQWDM_SET_SETTINGS, &buffer, kRecordBytes)) {
            continue;
        }
        result.reached = true;
        result.status = FoldStatus(result.status, buffer.replyStatus);
    }
    return result;
}

ApplyOutcome ApplySettings(const DevicePathTable& table, const kqwdm::SettingsRecord& record,
                           const RetryWait& wait) {
    WriteResult result = WriteSettingsToUnits(table, record);
    if (!result.reached) {
        return ApplyOutcome::NoUnit;
    }
    if (result.status == 2) {
        return ApplyOutcome::PowerCycleNeeded;
    }
    if (result.status == 0) {
        return ApplyOutcome::Accepted;
    }

    // The units are in use: give the other application a moment and try once more.
    if (wait) {
        wait(kInUseRetryDelayMs);
    } else {
        plat::Sleep(kInUseRetryDelayMs);
    }
    result = WriteSettingsToUnits(table, record);
    if (!result.reached) {
        return ApplyOutcome::NoUnit;
    }
    if (result.status == 1) {
        return ApplyOutcome::InUse;
    }
    // Accepted on the second attempt; a "power cycle needed" from this attempt
    // is not reported.
    return ApplyOutcome::Accepted;
}

}  // namespace kq::settings
