/*
 * Implements the host's callbacks as static functions, because the driver passes them no context.
 * Each callback finds its host through a process-wide pointer to the newest live TestHost. It
 * writes its record into that host's fixed array first and only then publishes the new count with
 * a release store, so a reader that acquires the count sees every record below it.
 */
#include "support/TestHost.h"

#include <cstdlib>

namespace kq::asio::test {

namespace {

// While this is null, every callback does nothing, and a message is answered with 0.
std::atomic<TestHost*> g_current{nullptr};

}  // namespace

TestHost::TestHost()
    : m_callbacks{&TestHost::BufferSwitch, &TestHost::SampleRateDidChange, &TestHost::AsioMessage,
                  &TestHost::BufferSwitchTimeInfo},
      m_previous(g_current.exchange(this)) {}

// Makes the host that was current before this one current again; that is right only when hosts end
// in the reverse order of their creation.
TestHost::~TestHost() { g_current.store(m_previous); }

void TestHost::BufferSwitch(int32_t index, ASIOBool directProcess) {
    TestHost* host = g_current.load();
    if (host == nullptr) {
        return;
    }
    // Only the callback thread writes this count, so a relaxed load is enough. Past kMaxRecords,
    // switches are still counted but no longer recorded.
    const int number = host->m_switches.load(std::memory_order_relaxed);
    if (number < kMaxRecords) {
        host->m_switchRecords[static_cast<std::size_t>(number)] = {index, directProcess, std::this_thread::get_id()};
    }
    if (host->onSwitch) {
        host->onSwitch(number, index);
    }
    // Published after onSwitch has returned, so a test that reads count n+1 knows that switch n
    // has run completely.
    host->m_switches.store(number + 1, std::memory_order_release);
}

// The driver never calls these two.
void TestHost::SampleRateDidChange(ASIOSampleRate) { std::abort(); }
ASIOTime* TestHost::BufferSwitchTimeInfo(ASIOTime*, int32_t, ASIOBool) { std::abort(); }

int32_t TestHost::AsioMessage(int32_t selector, int32_t value, void*, double*) {
    TestHost* host = g_current.load();
    if (host == nullptr) {
        return 0;
    }
    const int number = host->m_messages.load(std::memory_order_relaxed);
    if (number < kMaxRecords) {
        host->m_messageRecords[static_cast<std::size_t>(number)] = {selector, value};
    }
    int32_t answer = 0;
    // Support queries are answered from the test's settings; reset and resync requests are counted
    // and answered with 1; any other selector gets 0.
    if (selector == kAsioSelectorSupported && value == kAsioResetRequest) {
        answer = host->resetSupported.load();
    } else if (selector == kAsioSelectorSupported && value == kAsioResyncRequest) {
        answer = host->resyncSupported.load();
    } else if (selector == kAsioResyncRequest) {
        host->m_resyncRequests.fetch_add(1, std::memory_order_release);
        answer = 1;
    } else if (selector == kAsioResetRequest) {
        host->m_resetRequests.fetch_add(1, std::memory_order_release);
        answer = 1;
    }
    host->m_messages.store(number + 1, std::memory_order_release);
    return answer;
}

}  // namespace kq::asio::test
