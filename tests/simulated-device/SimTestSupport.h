// Small helpers shared by the simulated device's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel-interface/KqwdmInterface.h"
#include "platform/Platform.h"
#include "platform/SharedMemory.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::sim::test {

inline Scenario Parse(const std::string& text) {
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(ParseScenario(text, scenario, error)) << error;
    return scenario;
}

// n identical units at positions 0 .. n-1: 48000 Hz, 2 in, 2 out, width 4.
inline Scenario Units(int count, const std::string& deviceLines = "") {
    std::string text = "[device]\n" + deviceLines + "\n";
    for (int p = 0; p < count; ++p) {
        text += "[unit " + std::to_string(p) + "]\n";
    }
    return Parse(text);
}

// Sends one record as input and output, as the product does.
template <typename Record>
bool Send(plat::DevicePort& port, plat::Handle device, uint32_t code, Record& record) {
    uint32_t returned = 0;
    return port.Control(device, code, &record, sizeof record, &record, sizeof record, &returned, nullptr);
}

// The settings program's way: a fresh handle for every request.
inline int32_t WriteOnce(plat::DevicePort& device, int position, kqwdm::SettingsRecord record) {
    plat::Handle h = device.Open(kqwdm::DevicePathA(position).c_str());
    EXPECT_NE(h, plat::kInvalidHandle);
    record.replyStatus = 0;
    EXPECT_TRUE(Send(device, h, kqwdm::IOCTL_KQWDM_SET_SETTINGS, record));
    device.Close(h);
    return record.replyStatus;
}

inline kqwdm::SettingsRecord ReadOnce(plat::DevicePort& device, int position) {
    plat::Handle h = device.Open(kqwdm::DevicePathA(position).c_str());
    kqwdm::SettingsRecord record;
    EXPECT_TRUE(Send(device, h, kqwdm::IOCTL_KQWDM_GET_SETTINGS, record));
    device.Close(h);
    return record;
}

inline kqwdm::KQWDM_JOIN_INFO JoinOnce(plat::DevicePort& device, int position) {
    plat::Handle h = device.Open(kqwdm::DevicePathA(position).c_str());
    kqwdm::KQWDM_JOIN_INFO join{};
    EXPECT_TRUE(Send(device, h, kqwdm::IOCTL_KQWDM_GET_JOIN_INFO, join));
    device.Close(h);
    return join;
}

// An event that closes itself.
class Event {
public:
    explicit Event(bool manualReset = false) : m_handle(plat::NewEvent(manualReset)) {}
    ~Event() { plat::CloseHandle(m_handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    plat::Handle get() const { return m_handle; }
    bool Signalled(uint32_t timeoutMs = 0) const { return plat::WaitForOne(m_handle, timeoutMs) == plat::kWaitObject0; }

private:
    plat::Handle m_handle;
};

// A shared block as a driver hands it over: zero-filled, from a 64-byte boundary.
class Block {
public:
    explicit Block(std::size_t bytes) : m_storage(bytes + 64, 0) {
        const auto address = reinterpret_cast<uintptr_t>(m_storage.data());
        m_aligned = m_storage.data() + ((64 - address % 64) % 64);
        m_length = static_cast<uint32_t>(bytes);
    }
    uint8_t* data() { return m_aligned; }
    uint32_t length() const { return m_length; }

private:
    std::vector<uint8_t> m_storage;
    uint8_t* m_aligned;
    uint32_t m_length;
};

// A mapping request of one unit with its block and event. If the request is
// still pending when this goes away, it is cancelled first, so that the device
// never completes it into freed memory.
struct PendingMap {
    PendingMap(plat::DevicePort& port, plat::Handle device, int32_t frames, std::size_t blockBytes)
        : port(port), device(device), block(blockBytes), event(true) {
        overlapped.hEvent = event.get();
        kqwdm::KQWDM_MAP_BUFFER request{};
        request.bufferFrames = frames;
        uint32_t returned = 0;
        made = port.Control(device, kqwdm::IOCTL_KQWDM_MAP_BUFFER, &request, sizeof request, block.data(),
                            block.length(), &returned, &overlapped);
        error = plat::GetLastError();
    }
    ~PendingMap() {
        if (!made && error == plat::kErrorIoPending && !event.Signalled()) {
            uint32_t returned = 0;
            port.Control(device, kqwdm::IOCTL_KQWDM_CANCEL_BUFFER_MAP, nullptr, 0, nullptr, 0, &returned, nullptr);
        }
    }
    PendingMap(const PendingMap&) = delete;
    PendingMap& operator=(const PendingMap&) = delete;
    bool Pending() const { return !made && error == plat::kErrorIoPending; }

    plat::DevicePort& port;
    plat::Handle device;
    Block block;
    Event event;
    plat::Overlapped overlapped{};
    bool made = false;
    uint32_t error = 0;
};

// A shared-state name no other test process uses.
inline std::string UniqueStateName(const std::string& what) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "kq-test-" + std::to_string(plat::CurrentProcessId()) + "-" + (test != nullptr ? test->name() : "") + "-" +
           what;
}

// A process id that no process has (above every pid the system hands out).
constexpr uint32_t kEndedProcessId = 0x7FFFFFF0u;

// Bytes a unit's block needs: both halves of every channel.
constexpr std::size_t BlockBytes(int32_t frames, int width, int inputs, int outputs) {
    return 2 * static_cast<std::size_t>(frames) * width * (inputs + outputs);
}

}  // namespace kq::sim::test
