// A host for the streaming tests: its callbacks record every buffer switch
// and every message the driver sends. The callbacks carry no context, so one
// host at a time is the current one (the newest alive).
//
// Counts are published with release stores, so a test that has read a count
// may read the records below it; anything else a callback wrote is read
// only after stop, which the driver orders after the callback.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "asio-driver/asio/AsioTypes.h"

namespace kq::asio::test {

struct SwitchRecord {
    int32_t index;
    ASIOBool directProcess;
    std::thread::id thread;
};

struct MessageRecord {
    int32_t selector;
    int32_t value;
};

class TestHost {
public:
    static constexpr int kMaxRecords = 4096;

    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    ASIOCallbacks* Callbacks() { return &m_callbacks; }

    // Runs inside every bufferSwitch, after it has been recorded, with the
    // switch's number (0 for the first) and index. Set before streaming.
    std::function<void(int number, int32_t index)> onSwitch;
    // The answer to kAsioSelectorSupported for kAsioResetRequest.
    std::atomic<int32_t> resetSupported{1};
    // The answer to kAsioSelectorSupported for kAsioResyncRequest.
    std::atomic<int32_t> resyncSupported{1};

    int Switches() const { return m_switches.load(std::memory_order_acquire); }
    const SwitchRecord& Switch(int number) const { return m_switchRecords[static_cast<std::size_t>(number)]; }
    int Messages() const { return m_messages.load(std::memory_order_acquire); }
    const MessageRecord& Message(int number) const { return m_messageRecords[static_cast<std::size_t>(number)]; }
    // kAsioResetRequest messages received.
    int ResetRequests() const { return m_resetRequests.load(std::memory_order_acquire); }
    // kAsioResyncRequest messages received.
    int ResyncRequests() const { return m_resyncRequests.load(std::memory_order_acquire); }

private:
    static void KQ_ASIO_CDECL BufferSwitch(int32_t index, ASIOBool directProcess);
    static void KQ_ASIO_CDECL SampleRateDidChange(ASIOSampleRate rate);
    static int32_t KQ_ASIO_CDECL AsioMessage(int32_t selector, int32_t value, void* message, double* opt);
    static ASIOTime* KQ_ASIO_CDECL BufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool directProcess);

    ASIOCallbacks m_callbacks;
    TestHost* m_previous;
    std::atomic<int> m_switches{0};
    std::array<SwitchRecord, kMaxRecords> m_switchRecords{};
    std::atomic<int> m_messages{0};
    std::array<MessageRecord, kMaxRecords> m_messageRecords{};
    std::atomic<int> m_resetRequests{0};
    std::atomic<int> m_resyncRequests{0};
};

}  // namespace kq::asio::test
