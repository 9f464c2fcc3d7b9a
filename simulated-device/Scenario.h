// What a simulated device looks like: up to four units and the device-wide
// behaviour, read from a small text format (docs/simulated-device.md).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel-interface/KqwdmInterface.h"
#include "simulated-device/Faults.h"

namespace kq::sim {

// The environment variable that names the scenario file of the default port.
constexpr const char* kScenarioEnvironmentVariable = "KQ_SIMULATED_DEVICE";

// Limits a scenario may not exceed.
constexpr uint32_t kMaxChannelsPerDirection = 255;  // the channel-count reply has one byte each
constexpr int32_t kMaxSampleWidth = 4;
constexpr std::size_t kMaxForcedWriteReplies = 16;
constexpr std::size_t kMaxSharedStateName = 200;
// The rates a unit may report: 0 (a unit without a rate, whose start is
// refused as not ready) or one the device's clock and the hosts' buffers can
// hold: a rate of billions would ask a host for gigabytes a second.
constexpr uint32_t kLowestSampleRate = 1000;
constexpr uint32_t kHighestSampleRate = 768000;
// Each of the buffer-size limits a unit may report, in frames: a host's
// buffers and the clock's work per half grow with the size it picks.
constexpr int32_t kMaxBufferFrames = 65536;

// The longest description of a bad line in a parser's message: a longer one
// is cut and ends in "...". Its non-printable bytes are shown as \xNN.
constexpr std::size_t kMaxScenarioProblemChars = 160;

// The `shared-state` value that keeps a device's state in its process.
constexpr const char* kPrivateState = "private";

struct UnitScenario {
    bool present = false;
    uint32_t unitFlag = 1;
    std::string identity = "KQ-51 53";
    // The length word of the identity reply; when not set, the text's length.
    // May exceed the data area to model a broken reply.
    bool identityLengthSet = false;
    uint32_t identityLength = 0;
    uint32_t sampleRate = 48000;
    int32_t sampleWidth = 4;
    uint32_t inputs = 2;
    uint32_t outputs = 2;
    kqwdm::KQWDM_BUFFER_SIZES bufferSizes{32, 2048, 256, 32};
    int32_t inputLatency = 48;
    int32_t outputLatency = 64;
    // Starts with the defaults of the record and the per-rate table below.
    kqwdm::SettingsRecord settings = DefaultUnitSettings();
    // Join information as an ASIO driver in another process would have left it.
    int32_t joinUnitCount = 0;
    uint32_t joinSampleRate = 0;
    // Replies to the next settings writes, in order, instead of the computed ones.
    std::vector<int32_t> forcedWriteReplies;
    // false: a cancelled mapping request is never completed (a fault).
    bool completeCancelledMapping = true;

    // The settings a unit reports before anything was written to it.
    static kqwdm::SettingsRecord DefaultUnitSettings();
};

// What the kernel driver answers a handle that wants a unit another handle
// holds (its registration, or its stream). Either way the holder is never
// disturbed: a start, stop or set-up request for a held unit is refused with
// ERROR_BUSY and an unregistration undoes only the sender's own.
enum class HeldUnitPolicy {
    // A second registration is refused with ERROR_BUSY.
    RefuseRegistration,
    // A second registration is accepted but gives the sender nothing: the
    // holder's events stay, and the sender's mapping request and start are
    // refused with ERROR_BUSY.
    RefuseUse,
};

struct Scenario {
    std::array<UnitScenario, kqwdm::kUnitPositions> units{};
    HeldUnitPolicy heldUnit = HeldUnitPolicy::RefuseRegistration;
    // Whether opening a unit that is already open succeeds.
    bool secondOpenAllowed = true;
    // Inputs receive the unit's own outputs instead of the test signal.
    bool loopback = false;
    // Every request that carries an OVERLAPPED record is answered as pending
    // and completed shortly after from another thread; one without a record
    // returns at once with its reply never written (as such a request on a
    // handle opened for overlapped I/O may do).
    bool pendRequests = false;
    // 1 = real time; 10 = ten times faster.
    double clockSpeed = 1.0;
    std::vector<Fault> faults;
    // Where the state that outlives a process lives: empty (not said: in the
    // process, unless the device stands in for the machine's kernel driver,
    // see SharedStateName.h), kPrivateState, or the name under which every
    // process that uses it shares it.
    std::string sharedState;

    int PresentUnits() const;
};

// Parses scenario text. On a bad line: false, and error names the line and why;
// out is then left as it was.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error);
bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error);

// The value of KQ_SIMULATED_DEVICE (empty without it).
std::string DefaultScenarioPath();

// The scenario named by KQ_SIMULATED_DEVICE; without the variable, or when the
// file cannot be read or parsed, a device with no units (a note goes to stderr
// in the last two cases).
Scenario LoadDefaultScenario();

}  // namespace kq::sim
