// Nothing on the streaming path allocates: from its first buffer switch on,
// the notification thread (buffer-state poll, switch, the host's callback)
// asks for no memory. This executable replaces the global operator new to
// count the allocations of that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "asio-driver/driver/AsioOurs.h"
#include "diagnostics/LogHome.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace {

thread_local bool t_counted = false;
std::atomic<uint64_t> g_countedAllocations{0};

void* AllocateOrNull(std::size_t size) noexcept {
    if (t_counted) {
        g_countedAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size != 0 ? size : 1);
}

void* Allocate(std::size_t size) {
    if (void* memory = AllocateOrNull(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace kq::asio {
namespace {

// Streams a few hundred halves; the allocations of the notification thread
// from its first buffer switch on. The host asks for the sample position and
// says its output is ready from inside its callback, as hosts do.
uint64_t StreamingAllocations() {
    g_countedAllocations = 0;
    test::InstalledDevice installed(test::ShapedScenario({0, 1, 2}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    const std::thread::id hostThread = std::this_thread::get_id();
    host.onSwitch = [&](int, int32_t) {
        if (std::this_thread::get_id() != hostThread) {
            t_counted = true;  // the notification thread, from here on
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            driver.getSamplePosition(&position, &stamp);
            driver.outputReady();
        }
    };
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    EXPECT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()),
                                   test::ScaledSizes(driver).preferredSize, host.Callbacks()),
              ASE_OK);
    EXPECT_EQ(driver.start(), ASE_OK);
    EXPECT_TRUE(test::StreamDelivers([&] { return host.Switches() >= 200; }));
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    return g_countedAllocations.load();
}

TEST(StreamingPath, AllocatesNothing) { EXPECT_EQ(StreamingAllocations(), 0u); }

// With the diagnostic log on, the streaming path only fills records of a ring
// made beforehand.
TEST(StreamingPath, AllocatesNothingWithTheDiagnosticLogOn) {
    test::LogHome home;
    home.SwitchOn();
    EXPECT_EQ(StreamingAllocations(), 0u);
    EXPECT_FALSE(test::LogHome::Lines(home.LogPath()).empty());
}

}  // namespace
}  // namespace kq::asio
