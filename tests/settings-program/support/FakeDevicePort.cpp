/*
 * Implements the fake port's device traffic. Open and OpenW match a path against each position's
 * device path, and OpenPosition hands out a fresh handle number for a present unit. Control checks
 * the handle and buffer shape, counts and logs the request, and then answers from the FakeUnit's
 * fields according to the control code. Close forgets the handle. The units, the handle map and
 * the per-handle and per-(position, code) counters are shared by these calls, and tests read the
 * counters afterwards.
 */
#include "support/FakeDevicePort.h"

#include <algorithm>
#include <cstring>

namespace kq::settings::test {

// Fills seven rate entries. Each value is rate/1000 × (v+1) − 7, so for 44100 the values are 37,
// 81, 125, 169, 213 and 257, and a write that carries them unchanged can be checked number by
// number.
kqwdm::SettingsRecord FakeUnit::DefaultSettings() {
    kqwdm::SettingsRecord record;
    // Per-rate entries as a unit fills them, so that carrying them unchanged
    // is visible.
    const uint32_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (std::size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
        record.rateEntries[i].sampleRate = rates[i];
        for (int v = 0; v < 6; ++v) {
            record.rateEntries[i].values[v] = static_cast<int32_t>(rates[i] / 1000) * (v + 1) - 7;
        }
    }
    record.optionA = 11;
    record.optionB = 22;
    record.optionC = 33;
    record.optionD = 44;
    return record;
}

// Drops as many leading characters as "IOCTL_KQWDM_" has from the registered name; a code with no
// entry logs as UNKNOWN.
std::string ShortCodeName(uint32_t code) {
    const kqwdm::ControlCodeInfo* info = kqwdm::FindControlCode(code);
    if (info == nullptr) {
        return "UNKNOWN";
    }
    return std::string(info->name).substr(std::strlen("IOCTL_KQWDM_"));
}

// A path that matches no position fails with file-not-found and is not counted in any position's
// opens.
plat::Handle FakeDevicePort::Open(const char* path) {
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if (kqwdm::DevicePathA(p) == path) {
            return OpenPosition(p);
        }
    }
    plat::SetLastError(plat::kErrorFileNotFound);
    return plat::kInvalidHandle;
}

plat::Handle FakeDevicePort::OpenW(const WChar* path) {
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if (kqwdm::DevicePathW(p) == path) {
            return OpenPosition(p);
        }
    }
    plat::SetLastError(plat::kErrorFileNotFound);
    return plat::kInvalidHandle;
}

plat::Handle FakeDevicePort::OpenPosition(int position) {
    // The open is counted before the presence check, so Opens includes failed attempts on absent
    // units.
    ++m_opens[static_cast<std::size_t>(position)];
    if (!units[static_cast<std::size_t>(position)].present) {
        plat::SetLastError(plat::kErrorFileNotFound);
        return plat::kInvalidHandle;
    }
    // Handle numbers start at 0x100 and only increase, so a closed handle never comes back and a
    // stale one fails in Control.
    const uintptr_t handle = m_nextHandle++;
    m_handles[handle] = position;
    return reinterpret_cast<plat::Handle>(handle);
}

// Closing an unknown or already closed handle fails with an invalid-handle error.
bool FakeDevicePort::Close(plat::Handle device) {
    const auto it = m_handles.find(reinterpret_cast<uintptr_t>(device));
    if (it == m_handles.end()) {
        plat::SetLastError(plat::kErrorInvalidHandle);
        return false;
    }
    m_handles.erase(it);
    return true;
}

int FakeDevicePort::Requests(int position, uint32_t code) const {
    const auto it = m_requests.find({position, code});
    return it == m_requests.end() ? 0 : it->second;
}

// Sums the per-position counts over every position for one code.
int FakeDevicePort::Requests(uint32_t code) const {
    int n = 0;
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        n += Requests(p, code);
    }
    return n;
}

bool FakeDevicePort::Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                             uint32_t outBytes, uint32_t* returned, plat::Overlapped* /*overlapped: completed at once*/) {
    const auto it = m_handles.find(reinterpret_cast<uintptr_t>(device));
    // A request must use one buffer for input and output, with equal sizes. A request that breaks
    // this fails here, before it is counted or logged.
    if (it == m_handles.end() || in != out || inBytes != outBytes) {
        plat::SetLastError(plat::kErrorInvalidParameter);
        return false;
    }
    // A second request on the same handle sets m_handleReused, which the UnitSets teardown checks.
    if (m_requestsOnHandle[it->first]++ != 0) {
        m_handleReused = true;
    }
    const int position = it->second;
    FakeUnit& unit = units[static_cast<std::size_t>(position)];
    // Counted and logged before the failure checks, so failed requests appear in Requests and in
    // the log.
    ++m_requests[{position, code}];
    if (m_log != nullptr) {
        m_log->Add("Device:" + std::to_string(position) + ":" + ShortCodeName(code));
    }
    const kqwdm::ControlCodeInfo* info = kqwdm::FindControlCode(code);
    // A request fails if its code is unregistered, its size differs from the code's record size,
    // or its code is listed in the unit's failingCodes.
    if (info == nullptr || info->recordBytes != inBytes ||
        std::find(unit.failingCodes.begin(), unit.failingCodes.end(), code) != unit.failingCodes.end()) {
        plat::SetLastError(plat::kErrorGenFailure);
        return false;
    }
    // Every successful reply reports the whole record size as returned.
    if (returned != nullptr) {
        *returned = inBytes;
    }

    auto* bytes = static_cast<uint8_t*>(out);
    switch (code) {
    case kqwdm::IOCTL_KQWDM_GET_UNIT_IDENTITY: {
        kqwdm::KQWDM_UNIT_IDENTITY reply{};
        // At most kIdentityDataBytes of the text are copied. The reported length is either that
        // copied count or the forced identityLength, which may exceed the data area.
        const std::size_t n = std::min<std::size_t>(unit.identity.size(), kqwdm::kIdentityDataBytes);
        std::memcpy(reply.data, unit.identity.data(), n);
        reply.length = unit.identityLengthSet ? unit.identityLength : static_cast<uint32_t>(n);
        std::memcpy(bytes, &reply, sizeof reply);
        return true;
    }
    case kqwdm::IOCTL_KQWDM_GET_UNIT_FLAG: {
        kqwdm::KQWDM_UNIT_FLAG reply{unit.flag};
        std::memcpy(bytes, &reply, sizeof reply);
        return true;
    }
    case kqwdm::IOCTL_KQWDM_GET_SAMPLE_RATE: {
        kqwdm::KQWDM_SAMPLE_RATE reply{0, unit.sampleRate};
        std::memcpy(bytes, &reply, sizeof reply);
        return true;
    }
    case kqwdm::IOCTL_KQWDM_GET_JOIN_INFO: {
        kqwdm::KQWDM_JOIN_INFO reply{};
        reply.unitCount = unit.joinUnitCount;
        reply.sampleRate = unit.joinSampleRate;
        std::memcpy(bytes, &reply, sizeof reply);
        return true;
    }
    case kqwdm::IOCTL_KQWDM_GET_SETTINGS: {
        // In this mode the caller's own bytes go back with only replyStatus set, as a driver that
        // ignores the record would do.
        if (unit.readReplyLeavesRecord) {
            kqwdm::SettingsRecord reply;
            std::memcpy(&reply, bytes, sizeof reply);
            reply.replyStatus = unit.readReplyStatus;
            std::memcpy(bytes, &reply, sizeof reply);
            return true;
        }
        kqwdm::SettingsRecord reply = unit.settings;
        reply.replyStatus = unit.readReplyStatus;
        std::memcpy(bytes, &reply, sizeof reply);
        return true;
    }
    case kqwdm::IOCTL_KQWDM_SET_SETTINGS: {
        kqwdm::SettingsRecord received;
        std::memcpy(&received, bytes, sizeof received);
        // The record is stored as received, before any change made to the reply below.
        unit.writesReceived.push_back(received);
        int32_t status = unit.writeReply;
        // Scripted replies are used first, in order; once the queue is empty, writeReply answers
        // every later write.
        if (!unit.writeReplies.empty()) {
            status = unit.writeReplies.front();
            unit.writeReplies.pop_front();
        }
        // Any status other than 1 stores the record as the unit's settings with replyStatus 0. For
        // example, with writeReplies {1, 0}, the first write leaves the settings alone and the
        // second replaces them.
        if (status != 1) {
            unit.settings = received;
            unit.settings.replyStatus = 0;
        }
        kqwdm::SettingsRecord reply = received;
        // Only the reply is altered; the stored settings and writesReceived keep the bytes as
        // sent.
        if (unit.scribbleOnWriteReply) {
            reply.rateEntries[0].sampleRate = 0xDEADBEEF;
            reply.bufferLevel = 77;
            reply.optionD = -1;
        }
        reply.replyStatus = status;
        std::memcpy(bytes, &reply, sizeof reply);
        return true;
    }
    // A registered code with the right size but none of the six handled cases still fails, with
    // invalid-parameter.
    default:
        plat::SetLastError(plat::kErrorInvalidParameter);
        return false;
    }
}

}  // namespace kq::settings::test
