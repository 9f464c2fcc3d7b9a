/*
 * Wraps a simulated device built from the input so that every open and control request spends
 * input bytes to pass, fail with a chosen error, or, for requests only, have its reply garbled.
 * ScenarioFromInput first consumes the units' description; each request then consumes a decision
 * byte in Decide. A garbled request sets a thread-local flag around the simulated call, and the
 * reply filter installed in the constructor reads it and calls Garble on the reply buffer. Every
 * read of the input happens under m_inputLock, and control codes listed in m_passThrough bypass
 * the decisions and consume no input.
 */
#include "fuzz/support/FuzzedDevice.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace kq::fuzz {

namespace {

// Values worth trying in a reply word.
constexpr uint32_t kInterestingWords[] = {
    0, 1, 2, 3, 4, 5, 8, 9, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, 2048, 2049, 44100, 48000, 96000, 192000,
};

// Errors a failed open or request reports. Never 0 or ERROR_IO_PENDING: with
// those a failed mapping request counts as made, and waiting for its
// completion is the kernel driver's promise, not the input's.
constexpr uint32_t kErrors[] = {
    plat::kErrorGenFailure, plat::kErrorFileNotFound, plat::kErrorAccessDenied,    plat::kErrorInvalidParameter,
    sim::kErrorDevNotExist, 1167 /* ERROR_DEVICE_NOT_CONNECTED */, plat::kErrorOperationAborted,
};

// Decision bytes: below the first threshold a request goes through, below
// the second its reply is garbled, above it fails. An exhausted input reads 0.
constexpr uint8_t kRequestPassBelow = 176;
// Worked out, request bytes 0 to 175 pass, 176 to 215 are garbled and 216 to 255 fail; open bytes
// 0 to 223 pass and 224 to 255 fail, and opens are never garbled.
constexpr uint8_t kRequestGarbleBelow = 216;
constexpr uint8_t kOpenPassBelow = 224;

const char* const kIdentities[] = {"KQ-51 53", "kq-51 53", "Other unit", ""};
constexpr uint32_t kFlags[] = {1, 0, 0xFFFFFFFFu};
constexpr uint32_t kRates[] = {48000, 44100, 96000, 0, 192000, 0xFFFFFFFFu};
constexpr uint32_t kIdentityLengths[] = {2048, 2049, 0xFFFFFFFFu};
// A unit count and a sample rate are picked as a pair, including negative and INT_MIN counts.
struct Join {
    int32_t units;
    uint32_t rate;
};
constexpr Join kJoins[] = {{0, 0}, {2, 48000}, {4, 96000}, {-1, 44100}, {INT_MIN, 0xFFFFFFFFu}};
constexpr int32_t kLevels[] = {5, 0, 8, 9, -1, INT_MIN, INT_MAX};

template <typename T, std::size_t N>
const T& Pick(FuzzedDataProvider& input, const T (&table)[N]) {
    // On an exhausted input the range read yields 0, so the first entry of each table is picked.
    return table[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// The reply of the request the calling thread is sending is to be garbled.
thread_local bool t_garbleReply = false;

}  // namespace

sim::Scenario ScenarioFromInput(FuzzedDataProvider& input) {
    sim::Scenario scenario;
    // One byte is a bitmask of present positions: 0b101 makes positions 0 and 2 present. Each
    // present unit then reads its fields in this fixed order.
    const auto present = input.ConsumeIntegral<uint8_t>();
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if ((present & (1u << p)) == 0) {
            continue;
        }
        sim::UnitScenario& unit = scenario.units[static_cast<std::size_t>(p)];
        unit.present = true;
        unit.identity = Pick(input, kIdentities);
        unit.unitFlag = Pick(input, kFlags);
        unit.sampleRate = Pick(input, kRates);
        // The identity length is only overridden for half the units.
        if (input.ConsumeBool()) {
            unit.identityLengthSet = true;
            unit.identityLength = Pick(input, kIdentityLengths);
        }
        const Join& join = Pick(input, kJoins);
        unit.joinUnitCount = join.units;
        unit.joinSampleRate = join.rate;
        unit.settings.bufferLevel = Pick(input, kLevels);
        unit.settings.lightLoadMidiIn = input.ConsumeBool() ? 1 : 0;
    }
    return scenario;
}

// The scenario is read from the same input before any decision byte, so the unit description
// always comes first in the input.
FuzzedDevice::FuzzedDevice(FuzzedDataProvider& input) : FuzzedDevice(input, ScenarioFromInput(input)) {}

FuzzedDevice::FuzzedDevice(FuzzedDataProvider& input, const sim::Scenario& scenario)
    : m_input(input), m_device(scenario) {
    // The filter runs for every reply but changes it only while the current thread's flag is set.
    m_device.SetReplyFilter([this](int, uint32_t, uint8_t* reply, uint32_t bytes) {
        if (t_garbleReply) {
            Garble(reply, bytes);
        }
    });
}

int FuzzedDevice::OpenHandles() const {
    int open = 0;
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        open += m_device.Unit(p).openHandles;
    }
    return open;
}

FuzzedDevice::Verdict FuzzedDevice::Decide(uint32_t passBelow, uint32_t* error) {
    std::lock_guard<std::mutex> lock(m_inputLock);
    const auto byte = m_input.ConsumeIntegral<uint8_t>();
    if (byte < passBelow) {
        return Verdict::Pass;
    }
    // The garble band applies only to request decisions; an open byte above its threshold goes
    // straight to failure.
    if (passBelow == kRequestPassBelow && byte < kRequestGarbleBelow) {
        return Verdict::Garble;
    }
    *error = Pick(m_input, kErrors);
    return Verdict::Fail;
}

void FuzzedDevice::Garble(uint8_t* reply, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_inputLock);
    if (bytes == 0) {
        return;
    }
    // Word writes use only whole words: a 10-byte reply has words at offsets 0 and 4, and its last
    // two bytes are touched only by the other two modes. A reply shorter than 4 bytes is left
    // unchanged by modes 0 and 1.
    const uint32_t words = bytes / 4;
    switch (m_input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        if (words != 0) {
            const uint32_t value = m_input.ConsumeIntegral<uint32_t>();
            std::memcpy(reply + 4 * m_input.ConsumeIntegralInRange<uint32_t>(0, words - 1), &value, 4);
        }
        break;
    case 1:
        if (words != 0) {
            const uint32_t value = Pick(m_input, kInterestingWords);
            std::memcpy(reply + 4 * m_input.ConsumeIntegralInRange<uint32_t>(0, words - 1), &value, 4);
        }
        break;
    case 2: {
        const std::vector<uint8_t> bytesIn = m_input.ConsumeBytes<uint8_t>(
            m_input.ConsumeIntegralInRange<std::size_t>(0, bytes));
        if (!bytesIn.empty()) {
            std::memcpy(reply, bytesIn.data(), bytesIn.size());
        }
        break;
    }
    default:
        // Mode 3 flips one bit of one byte anywhere in the reply.
        reply[m_input.ConsumeIntegralInRange<uint32_t>(0, bytes - 1)] ^=
            static_cast<uint8_t>(1u << m_input.ConsumeIntegralInRange<int>(0, 7));
        break;
    }
}

plat::Handle FuzzedDevice::Open(const char* path) {
    uint32_t error = 0;
    // On failure the simulated device is never asked, so it opens no handle.
    if (Decide(kOpenPassBelow, &error) == Verdict::Fail) {
        plat::SetLastError(error);
        return plat::kInvalidHandle;
    }
    return m_device.Open(path);
}

plat::Handle FuzzedDevice::OpenW(const WChar* path) {
    uint32_t error = 0;
    if (Decide(kOpenPassBelow, &error) == Verdict::Fail) {
        plat::SetLastError(error);
        return plat::kInvalidHandle;
    }
    return m_device.OpenW(path);
}

bool FuzzedDevice::Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                           uint32_t outBytes, uint32_t* returned, plat::Overlapped* overlapped) {
    if (std::find(m_passThrough.begin(), m_passThrough.end(), code) != m_passThrough.end()) {
        return m_device.Control(device, code, in, inBytes, out, outBytes, returned, overlapped);
    }
    uint32_t error = 0;
    const Verdict verdict = Decide(kRequestPassBelow, &error);
    // A failed request never reaches the simulated device, so its reply buffer stays as the caller
    // left it; only the byte count is zeroed.
    if (verdict == Verdict::Fail) {
        if (returned != nullptr) {
            *returned = 0;
        }
        plat::SetLastError(error);
        return false;
    }
    t_garbleReply = verdict == Verdict::Garble;
    const bool ok = m_device.Control(device, code, in, inBytes, out, outBytes, returned, overlapped);
    // The flag is cleared straight after the call so a later request on this thread is not garbled
    // by it.
    t_garbleReply = false;
    return ok;
}

// Closing is never failed, so every handle the driver closes is released in the simulated device.
bool FuzzedDevice::Close(plat::Handle device) { return m_device.Close(device); }

}  // namespace kq::fuzz
