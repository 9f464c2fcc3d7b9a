// A small in-memory kernel driver for the settings program's unit tests: four
// unit positions with the replies the settings program asks for, per-request
// failures, scripted write replies, and a log of every request. The
// integration tests run the same operations against the simulated device.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "support/EventLog.h"

namespace kq::settings::test {

struct FakeUnit {
    bool present = false;
    std::string identity = "KQ-51 53";
    bool identityLengthSet = false;  // report identityLength instead of the text's length
    uint32_t identityLength = 0;
    uint32_t flag = 1;
    uint32_t sampleRate = 48000;
    int32_t joinUnitCount = 0;
    uint32_t joinSampleRate = 0;
    kqwdm::SettingsRecord settings = DefaultSettings();
    int32_t readReplyStatus = 1;
    // Replies to the next writes, in order; afterwards writeReply.
    std::deque<int32_t> writeReplies;
    int32_t writeReply = 0;
    // The write reply also changes the record's other bytes (as a careless
    // kernel driver might).
    bool scribbleOnWriteReply = false;
    // The read reply sets only replyStatus and leaves the rest of the record
    // as it came in.
    bool readReplyLeavesRecord = false;
    // Control codes this unit fails.
    std::vector<uint32_t> failingCodes;

    // What the unit received with each settings write.
    std::vector<kqwdm::SettingsRecord> writesReceived;

    static kqwdm::SettingsRecord DefaultSettings();
};

class FakeDevicePort final : public plat::DevicePort {
public:
    explicit FakeDevicePort(EventLog* log = nullptr) : m_log(log) {}

    std::array<FakeUnit, kqwdm::kUnitPositions> units{};

    plat::Handle Open(const char* path) override;
    plat::Handle OpenW(const WChar* path) override;
    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override;
    bool Close(plat::Handle device) override;

    int OpenHandles() const { return static_cast<int>(m_handles.size()); }
    int Opens(int position) const { return m_opens[static_cast<std::size_t>(position)]; }
    // Requests with the code that reached the unit (failed ones included).
    int Requests(int position, uint32_t code) const;
    int Requests(uint32_t code) const;
    // Whether a request was ever sent on a handle that another request had
    // used before (the settings program uses a fresh handle per request).
    bool HandleReused() const { return m_handleReused; }

private:
    plat::Handle OpenPosition(int position);

    EventLog* m_log;
    std::map<uintptr_t, int> m_handles;  // open handle -> position
    std::map<uintptr_t, int> m_requestsOnHandle;
    std::array<int, kqwdm::kUnitPositions> m_opens{};
    std::map<std::pair<int, uint32_t>, int> m_requests;
    uintptr_t m_nextHandle = 0x100;
    bool m_handleReused = false;
};

// Installs a port for the lifetime of the object.
class ScopedDevicePort {
public:
    explicit ScopedDevicePort(plat::DevicePort& port) { plat::SetDevicePort(&port); }
    ~ScopedDevicePort() { plat::SetDevicePort(nullptr); }
    ScopedDevicePort(const ScopedDevicePort&) = delete;
    ScopedDevicePort& operator=(const ScopedDevicePort&) = delete;
};

// The name a log entry gives a control code ("GET_SETTINGS" for
// IOCTL_KQWDM_GET_SETTINGS).
std::string ShortCodeName(uint32_t code);

}  // namespace kq::settings::test
