// The host's thread, the notification thread and the device's clock at work
// together. Meant to run under ThreadSanitizer (the linux-tsan preset), many
// times over (--gtest_repeat).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using kqwdm::IOCTL_KQWDM_CANCEL_BUFFER_MAP;
using kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT;
using test::Eventually;
using test::InstalledDevice;
using test::ShapedScenario;
using test::StreamDelivers;

constexpr int kRounds = 5;

// A host that really works in the halves: it reads every input half and
// writes every output half, so that the tools see each access.
class WorkingHost {
public:
    explicit WorkingHost(AsioOurs& driver) : m_infos(test::AllChannels(driver)) {
        host.onSwitch = [this](int n, int32_t index) {
            const std::size_t bytes = static_cast<std::size_t>(m_frames) * static_cast<std::size_t>(m_width);
            for (const ASIOBufferInfo& info : m_infos) {
                auto* half = static_cast<uint8_t*>(info.buffers[index]);
                if (info.isInput != ASIOFalse) {
                    for (std::size_t i = 0; i < bytes; ++i) {
                        m_sum += half[i];
                    }
                } else {
                    std::memset(half, n & 0xFF, bytes);
                }
            }
            if (onSwitch) {
                onSwitch(n);
            }
        };
    }
    // Buffers of the preferred size for every channel.
    ASIOError Create(AsioOurs& driver) {
        ASIOChannelInfo info{};
        driver.getChannelInfo(&info);
        m_width = info.type == ASIOSTInt32LSB ? 4 : 2;
        m_frames = test::ScaledSizes(driver).preferredSize;
        return driver.createBuffers(m_infos.data(), static_cast<int32_t>(m_infos.size()), m_frames, host.Callbacks());
    }

    // Reads one input half through, first byte to last.
    uint64_t ReadInputs(int32_t index) {
        const std::size_t bytes = static_cast<std::size_t>(m_frames) * static_cast<std::size_t>(m_width);
        uint64_t sum = 0;
        for (const ASIOBufferInfo& info : m_infos) {
            if (info.isInput != ASIOFalse) {
                const auto* half = static_cast<const uint8_t*>(info.buffers[index]);
                for (std::size_t i = 0; i < bytes; ++i) {
                    sum += half[i];
                }
            }
        }
        return sum;
    }

    test::TestHost host;
    std::function<void(int)> onSwitch;

private:
    std::vector<ASIOBufferInfo> m_infos;
    int32_t m_width = 4;
    int32_t m_frames = 0;
    uint64_t m_sum = 0;
};

void ExpectEverythingReleased(InstalledDevice& installed) {
    EXPECT_FALSE(installed.Device().Clock().running);
    for (int p = 0; p < kUnitCount; ++p) {
        EXPECT_FALSE(installed.Device().Unit(p).mappingPending) << "unit " << p;
    }
}

// stop returns only after the host's buffer switch in progress has returned,
// and no switch follows it.
TEST(StreamingConcurrency, StopWhileTheHostIsInABufferSwitch) {
    for (int round = 0; round < kRounds; ++round) {
        InstalledDevice installed(ShapedScenario({0, 1}));
        AsioOurs driver(nullptr);
        WorkingHost host(driver);
        std::atomic<bool> inCallback{false};
        std::atomic<bool> release{false};
        std::atomic<bool> callbackDone{false};
        host.onSwitch = [&](int n) {
            if (n == 3 + round) {
                inCallback = true;
                Eventually([&] { return release.load(); });
                callbackDone = true;
            }
        };
        ASSERT_EQ(host.Create(driver), ASE_OK);
        ASSERT_EQ(driver.start(), ASE_OK);
        ASSERT_TRUE(StreamDelivers([&] { return inCallback.load(); }));

        std::atomic<bool> stopReturned{false};
        bool doneWhenStopReturned = false;
        int switchesWhenStopReturned = 0;
        std::thread stopper([&] {
            EXPECT_EQ(driver.stop(), ASE_OK);
            doneWhenStopReturned = callbackDone.load();
            switchesWhenStopReturned = host.host.Switches();
            stopReturned = true;
        });
        // stop has begun once the transport is marked stopped.
        ASSERT_TRUE(Eventually([&] { return driver.m_running.load() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(stopReturned.load()) << "stop returned during the host's buffer switch";
        release = true;
        stopper.join();
        EXPECT_TRUE(doneWhenStopReturned);
        EXPECT_EQ(switchesWhenStopReturned, 4 + round);
        ASSERT_EQ(driver.disposeBuffers(), ASE_OK);
        EXPECT_EQ(host.host.Switches(), switchesWhenStopReturned);
        ExpectEverythingReleased(installed);
    }
}

class WhileTheClockRuns : public ::testing::TestWithParam<bool> {};

// disposeBuffers without stop, or the last release of the driver, while the
// device's clock runs and the host works in the halves.
TEST_P(WhileTheClockRuns, DisposeOrDestroy) {
    const bool destroy = GetParam();
    for (int round = 0; round < kRounds; ++round) {
        InstalledDevice installed(ShapedScenario({0, 1, 3}));
        auto driver = std::make_unique<AsioOurs>(nullptr);
        WorkingHost host(*driver);
        ASSERT_EQ(host.Create(*driver), ASE_OK);
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(StreamDelivers([&] { return host.host.Switches() >= 2 + round; }));
        if (destroy) {
            driver.reset();
            for (int p = 0; p < kUnitCount; ++p) {
                EXPECT_EQ(installed.Device().Unit(p).openHandles, 0) << "unit " << p;
            }
        } else {
            EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
            EXPECT_EQ(driver->m_running.load(), 0);
            EXPECT_FALSE(driver->m_thread.HoldsSharedBuffers());
        }
        ExpectEverythingReleased(installed);
    }
}

INSTANTIATE_TEST_SUITE_P(StreamingConcurrency, WhileTheClockRuns, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Destroy" : "DisposeBuffers";
                         });

// A further unit unplugged and resets asked for while streaming: the
// others go on streaming, the host hears of the reset.
TEST(StreamingConcurrency, UnitDroppedAndResetRequestedWhileStreaming) {
    for (int round = 0; round < kRounds; ++round) {
        InstalledDevice installed(ShapedScenario({0, 1, 2}));
        AsioOurs driver(nullptr);
        WorkingHost host(driver);
        ASSERT_EQ(host.Create(driver), ASE_OK);
        ASSERT_EQ(driver.start(), ASE_OK);
        ASSERT_TRUE(StreamDelivers([&] { return host.host.Switches() >= 3; }));
        std::thread unplug([&] { EXPECT_TRUE(installed.Device().UnplugUnit(1 + round % 2)); });
        std::thread reset([&] {
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(installed.Device().RequestReset());
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        unplug.join();
        reset.join();
        ASSERT_TRUE(Eventually([&] { return installed.Count(1 + round % 2, IOCTL_KQWDM_UNREGISTER_UNIT) == 1; }));
        ASSERT_TRUE(Eventually([&] { return host.host.ResetRequests() >= 1; }));
        const int before = host.host.Switches();
        EXPECT_TRUE(StreamDelivers([&] { return host.host.Switches() >= before + 5; }));
        EXPECT_EQ(driver.stop(), ASE_OK);
        EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
        ExpectEverythingReleased(installed);
    }
}

// A unit drops out while the host still fills the first half inside start,
// on its own thread: its block is silenced only after the host is done
// with that half, and its channels read silence afterwards.
TEST(StreamingConcurrency, UnitDroppedWhileTheHostFillsTheFirstHalf) {
    for (int round = 0; round < kRounds; ++round) {
        InstalledDevice installed(ShapedScenario({0, 1}));
        AsioOurs driver(nullptr);
        WorkingHost host(driver);
        std::thread unplug;
        uint64_t sum = 0;
        host.onSwitch = [&](int n) {
            if (n != 0) {
                return;
            }
            unplug = std::thread([&] { EXPECT_TRUE(installed.Device().UnplugUnit(1)); });
            // The notification thread has taken the event; the host goes on
            // working in its half meanwhile.
            EXPECT_TRUE(Eventually([&] { return installed.Count(1, IOCTL_KQWDM_UNREGISTER_UNIT) == 1; }));
            for (int i = 0; i < 200; ++i) {
                sum += host.ReadInputs(0);
                std::this_thread::yield();
            }
        };
        ASSERT_EQ(host.Create(driver), ASE_OK);
        // The gone unit refuses to start, so the start fails as a whole.
        EXPECT_EQ(driver.start(), ASE_NotPresent);
        unplug.join();
        ASSERT_TRUE(Eventually([&] { return host.host.ResetRequests() >= 1; }));
        EXPECT_EQ(sum, 0u) << "the halves are cleared before the first switch";
        EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
        ExpectEverythingReleased(installed);
    }
}

// The notification thread (a unit event) and the host's thread
// (disposeBuffers) end the same unit's mapping at once: the cancel is sent
// once, the block freed once, after the request has completed.
TEST(StreamingConcurrency, UnitEventRacesDisposeBuffers) {
    for (int round = 0; round < 4 * kRounds; ++round) {
        InstalledDevice installed(ShapedScenario({0, 1}));
        AsioOurs driver(nullptr);
        WorkingHost host(driver);
        ASSERT_EQ(host.Create(driver), ASE_OK);
        ASSERT_EQ(driver.start(), ASE_OK);
        ASSERT_TRUE(StreamDelivers([&] { return host.host.Switches() >= 2; }));
        const int position = round % 2;  // the master too
        std::thread unplug([&] { installed.Device().UnplugUnit(position); });
        EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
        unplug.join();
        ASSERT_TRUE(Eventually([&] { return installed.Count(position, IOCTL_KQWDM_UNREGISTER_UNIT) == 1; }));
        EXPECT_EQ(installed.Count(position, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
        EXPECT_FALSE(driver.m_thread.m_units[position].MappingOutstanding());
        EXPECT_FALSE(driver.m_thread.m_units[position].HoldsSharedBlock());
        ExpectEverythingReleased(installed);
    }
}

// Every unit unplugged while the streaming driver is released.
TEST(StreamingConcurrency, DestroyWhileUnitsDropOut) {
    for (int round = 0; round < kRounds; ++round) {
        InstalledDevice installed(ShapedScenario({0, 1, 2, 3}));
        auto driver = std::make_unique<AsioOurs>(nullptr);
        WorkingHost host(*driver);
        ASSERT_EQ(host.Create(*driver), ASE_OK);
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(StreamDelivers([&] { return host.host.Switches() >= 2; }));
        std::thread unplug([&] {
            for (int p = 3; p >= 0; --p) {
                installed.Device().UnplugUnit(p);
            }
        });
        driver.reset();
        unplug.join();
        for (int p = 0; p < kUnitCount; ++p) {
            EXPECT_EQ(installed.Device().Unit(p).openHandles, 0) << "unit " << p;
        }
        ExpectEverythingReleased(installed);
    }
}

}  // namespace
}  // namespace kq::asio
