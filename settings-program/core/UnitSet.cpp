/*
 * Works out which units would run together by sending device requests to each path of the table,
 * opening a fresh handle for each request. QueryUnitSet prefers join information already stored on
 * a unit. Without any, ProbeUnitSet picks a reference unit and counts the later units that pass
 * the eligibility test and share its sample rate.
 */
#include "settings-program/core/UnitSet.h"

#include "kernel-interface/KqwdmInterface.h"
#include "settings-program/core/DeviceRequest.h"

namespace kq::settings {

namespace {

// A reply whose length exceeds the data area counts as a failed request.
bool ReadIdentity(const WChar* path, kqwdm::KQWDM_UNIT_IDENTITY& identity) {
    // Cleared first so that a failed or short reply never leaves the previous unit's identity
    // behind, since the caller reuses the same structs across paths.
    identity = kqwdm::KQWDM_UNIT_IDENTITY{};
    return RequestOnFreshHandle(path, kqwdm::IOCTL_KQWDM_GET_UNIT_IDENTITY, &identity, sizeof identity) &&
           kqwdm::IdentityValid(identity);
}

bool ReadSampleRate(const WChar* path, uint32_t& rate) {
    kqwdm::KQWDM_SAMPLE_RATE record{};
    if (!RequestOnFreshHandle(path, kqwdm::IOCTL_KQWDM_GET_SAMPLE_RATE, &record, sizeof record)) {
        return false;
    }
    rate = record.sampleRate;
    return true;
}

// A failed open or request counts as flag 0.
bool UnitFlagSet(const WChar* path) {
    kqwdm::KQWDM_UNIT_FLAG record{};
    return RequestOnFreshHandle(path, kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG, &record, sizeof record) && record.flag != 0;
}

}  // namespace

UnitSet ProbeUnitSet(const DevicePathTable& table) {
    kqwdm::KQWDM_UNIT_IDENTITY reference{};
    kqwdm::KQWDM_UNIT_IDENTITY candidate{};

    UnitSet set;
    std::size_t referencePosition = table.size();
    for (std::size_t p = 0; p < table.size(); ++p) {
        const WChar* path = table[p].devicePath;
        uint32_t rate = 0;
        if (!ReadIdentity(path, reference) || !ReadSampleRate(path, rate)) {
            continue;
        }
        set.found = true;
        set.unitCount = 1;
        set.sampleRate = rate;
        referencePosition = p;
        break;
    }
    if (!set.found) {
        return UnitSet{};
    }

    // Only paths after the reference are checked, because every earlier one failed to answer.
    for (std::size_t p = referencePosition + 1; p < table.size(); ++p) {
        const WChar* path = table[p].devicePath;
        if (!ReadIdentity(path, candidate)) {
            continue;
        }
        const bool differs = !kqwdm::SameIdentity(reference, candidate);
        // A set flag asks for the reference's own identity and a clear flag for a different one; a
        // unit whose flag request fails counts as clear.
        const bool eligible = UnitFlagSet(path) ? !differs : differs;
        if (!eligible) {
            continue;
        }
        uint32_t rate = 0;
        if (ReadSampleRate(path, rate) && rate == set.sampleRate) {
            ++set.unitCount;
        }
    }
    return set;
}

UnitSet QueryUnitSet(const DevicePathTable& table) {
    for (const DevicePathEntry& entry : table) {
        kqwdm::KQWDM_JOIN_INFO info{};
        if (RequestOnFreshHandle(entry.devicePath, kqwdm::IOCTL_KQWDM_GET_JOIN_INFO, &info, sizeof info) &&
            info.unitCount != 0) {
            UnitSet set;
            set.found = true;
            set.unitCount = info.unitCount;
            set.sampleRate = info.sampleRate;
            return set;
        }
    }
    return ProbeUnitSet(table);
}

}  // namespace kq::settings
