// The settings program's device layer against a simulated device whose
// units, failures and replies come from the input (fuzz/support/FuzzedDevice.h):
// a sequence of AnyUnitPresent, ReadSettings, ApplySettings, ProbeUnitSet and
// QueryUnitSet, with what the dialog then does with the answers (adjust
// limits, the buffer size it shows).
//
// Checked after every operation: no device handle is left open; a failed
// read leaves the defaults, a good one carries a nonzero replyStatus; the
// adjust values stay within the level's limits; a probe counts 1 to 4 units
// or finds none; the buffer size shown is positive.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>

#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/FuzzedDevice.h"
#include "settings-program/core/BufferSize.h"
#include "settings-program/core/DeviceTransfer.h"
#include "settings-program/core/UnitSet.h"

namespace {

using namespace kq;

constexpr int kMaxOperations = 8;

enum Operation { kPresent, kRead, kApply, kProbe, kQuery, kOperationCount };

bool SameRecord(const kqwdm::SettingsRecord& a, const kqwdm::SettingsRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int64_t Magnitude(int32_t value) { return value < 0 ? -static_cast<int64_t>(value) : value; }

void CheckShownBufferSize(const settings::UnitSet& set, const kqwdm::SettingsRecord& record) {
    for (bool smaller : {false, true}) {
        KQ_FUZZ_CHECK(settings::AsioBufferSize(set.sampleRate, smaller, record.bufferLevel, set.unitCount) > 0);
    }
}

void CheckSet(const settings::UnitSet& set, bool probed) {
    if (!set.found) {
        KQ_FUZZ_CHECK(set.unitCount == 0 && set.sampleRate == 0);
    } else if (probed) {
        KQ_FUZZ_CHECK(set.unitCount >= 1 && set.unitCount <= kqwdm::kUnitPositions);
    } else {
        KQ_FUZZ_CHECK(set.unitCount != 0);  // join information is taken as the unit reports it
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    fuzz::FuzzedDevice device(input);
    plat::SetDevicePort(&device);
    const settings::DevicePathTable table = settings::MakeDevicePathTable();
    kqwdm::SettingsRecord record;

    const int operations = input.ConsumeIntegralInRange<int>(1, kMaxOperations);
    for (int i = 0; i < operations; ++i) {
        switch (input.ConsumeIntegralInRange<int>(0, kOperationCount - 1)) {
        case kPresent:
            settings::AnyUnitPresent(table);
            break;
        case kRead: {
            kqwdm::SettingsRecord read;
            if (settings::ReadSettings(table, read)) {
                KQ_FUZZ_CHECK(read.replyStatus != 0);
                // What the dialog does before it shows a record.
                kqwdm::ApplyAdjustLimits(read);
                const int64_t limit = kqwdm::AdjustLimit(read.bufferLevel);
                KQ_FUZZ_CHECK(Magnitude(read.primaryAdjust) <= limit && Magnitude(read.secondaryAdjust) <= limit);
                record = read;
            } else {
                KQ_FUZZ_CHECK(SameRecord(read, kqwdm::SettingsRecord()));
            }
            break;
        }
        case kApply: {
            record.lightLoadMidiIn = input.ConsumeBool() ? 1 : 0;
            record.bufferLevel = kqwdm::ClampLevel(input.ConsumeIntegral<int32_t>());
            kqwdm::ApplyAdjustLimits(record);
            const settings::ApplyOutcome outcome = settings::ApplySettings(table, record, [](uint32_t) {});
            KQ_FUZZ_CHECK(outcome == settings::ApplyOutcome::Accepted || outcome == settings::ApplyOutcome::NoUnit ||
                          outcome == settings::ApplyOutcome::InUse ||
                          outcome == settings::ApplyOutcome::PowerCycleNeeded);
            break;
        }
        case kProbe: {
            const settings::UnitSet set = settings::ProbeUnitSet(table);
            CheckSet(set, true);
            CheckShownBufferSize(set, record);
            break;
        }
        default: {
            const settings::UnitSet set = settings::QueryUnitSet(table);
            CheckSet(set, false);
            CheckShownBufferSize(set, record);
            break;
        }
        }
        KQ_FUZZ_CHECK(device.OpenHandles() == 0);
    }
    plat::SetDevicePort(nullptr);
    return 0;
}
