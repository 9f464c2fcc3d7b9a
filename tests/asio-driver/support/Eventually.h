// Waits, bounded and without asserting any time, until a condition holds.
#pragma once

#include <chrono>
#include <thread>

namespace kq::asio::test {

// True once the condition holds; false when it still does not after 20 s
// (a stuck test fails instead of hanging).
template <typename Condition>
bool Eventually(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kq::asio::test
