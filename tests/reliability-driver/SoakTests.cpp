// Soak: sessions of start/stop cycles while the hardware clock runs at its
// fastest, with a second thread that unplugs units and asks for resets at
// random moments, and sessions that end by disposeBuffers or by the last
// release in the middle of streaming. Meant for the linux-tsan preset (no
// race, no deadlock) and the address-sanitizer build (no leak). Every session
// must end with nothing of the driver left in the device.
//
// The regular run does kShortCycles cycles. A longer run by hand:
//   KQ_SOAK_SECONDS=600 [KQ_SOAK_SEED=n] build/reld-tsan/tests/reliability-driver/kq_driver_soak_tests
// The figures are printed and recorded as test properties; nothing is
// asserted about time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"
#include "tests/reliability-driver/DriverChecks.h"

namespace kq::asio::reliability {
namespace {

constexpr int kShortCycles = 2000;
constexpr uint32_t kDefaultSeed = 5153;
// Fast enough that the clock runs at its shortest period.
constexpr double kFastestClock = 1e6;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Figures {
    uint64_t sessions = 0;
    uint64_t cycles = 0;
    uint64_t switches = 0;
    uint64_t unitsDropped = 0;
    uint64_t mastersDropped = 0;
    uint64_t resetsAsked = 0;
    uint64_t resetsHeard = 0;
    uint64_t buffersRecreated = 0;
    uint64_t disposedWhileStreaming = 0;
    uint64_t releasedWhileStreaming = 0;
    uint64_t startsRefused = 0;
};

// Unplugs at most one unit after a delay, and asks for resets every few
// hundred microseconds, until told to stop.
class Chaos {
public:
    Chaos(sim::SimulatedDevice& device, const std::vector<int>& units, uint32_t seed, bool drop)
        : m_device(device), m_units(units), m_random(seed), m_drop(drop) {
        m_thread = std::thread([this] { Run(); });
    }
    ~Chaos() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Set before the unit goes: a refusal seen later may be its doing.
    bool Dropped() const { return m_dropped.load(); }
    bool MasterDropped() const { return m_masterDropped.load(); }
    uint64_t Resets() const { return m_resets.load(); }

private:
    void Run() {
        const auto dropAt = std::chrono::steady_clock::now() + std::chrono::microseconds(m_random() % 40000);
        while (!m_stop.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50 + m_random() % 700));
            if (m_drop && !m_dropped.load() && std::chrono::steady_clock::now() >= dropAt) {
                const int position = m_units[m_random() % m_units.size()];
                m_masterDropped = position == m_units.front();
                m_dropped = true;
                m_device.UnplugUnit(position, m_random() % 2 == 0);
            } else if (m_random() % 3 == 0 && m_device.RequestReset()) {
                ++m_resets;
            }
        }
    }

    sim::SimulatedDevice& m_device;
    const std::vector<int> m_units;
    std::mt19937 m_random;
    const bool m_drop;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropped{false};
    std::atomic<bool> m_masterDropped{false};
    std::atomic<uint64_t> m_resets{0};
    std::thread m_thread;
};

// A host that works in every half it is given, and, like a real host,
// disposes and creates its buffers again when the driver asks for a reset.
class SoakHost {
public:
    SoakHost() {
        host.onSwitch = [this](int, int32_t index) {
            for (const ASIOBufferInfo& info : m_infos) {
                auto* half = static_cast<uint8_t*>(info.buffers[index]);
                if (info.isInput != ASIOFalse) {
                    m_sum += half[0] + half[m_halfBytes - 1];
                } else {
                    std::memset(half, 0x11, m_halfBytes);
                }
            }
        };
    }
    ASIOError Create(AsioOurs& driver) {
        m_infos = test::AllChannels(driver);
        const int32_t frames = test::ScaledSizes(driver).preferredSize;
        m_halfBytes = 4 * static_cast<std::size_t>(frames > 0 ? frames : 1);
        const ASIOError result =
            driver.createBuffers(m_infos.data(), static_cast<int32_t>(m_infos.size()), frames, host.Callbacks());
        if (result != ASE_OK) {
            m_infos.clear();  // no halves to work in
        }
        return result;
    }

    test::TestHost host;

private:
    std::vector<ASIOBufferInfo> m_infos;
    std::size_t m_halfBytes = 4;
    uint64_t m_sum = 0;
};

enum class Ending { StopAndDispose, DisposeWhileStreaming, ReleaseWhileStreaming };

// One session: a fresh device and driver, cycles until the budget or a
// refusal, then one of the endings.
void RunSession(std::mt19937& random, int cycleBudget, Figures& figures) {
    std::vector<int> units;
    for (int p = 0; p < kUnitCount; ++p) {
        if (units.empty() || random() % 3 != 0) {
            units.push_back(p);
        }
    }
    sim::Scenario scenario = test::ShapedScenario(units);
    scenario.clockSpeed = kFastestClock;
    test::InstalledDevice installed(scenario);
    installed.Device().DisableRequestLog();

    auto driver = std::make_unique<AsioOurs>(nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    auto host = std::make_unique<SoakHost>();
    ASSERT_EQ(host->Create(*driver), ASE_OK);
    bool buffers = true;
    Chaos chaos(installed.Device(), units, static_cast<uint32_t>(random()), random() % 4 == 0);

    int resetsHandled = 0;
    bool streaming = false;
    for (int cycle = 0; cycle < cycleBudget; ++cycle) {
        if (host->host.ResetRequests() > resetsHandled) {
            // The host's answer to a reset request: new buffers.
            resetsHandled = host->host.ResetRequests();
            EXPECT_EQ(driver->disposeBuffers(), buffers ? ASE_OK : ASE_InvalidMode);
            const ASIOError created = host->Create(*driver);
            EXPECT_TRUE(created == ASE_OK || (created == ASE_NoMemory && chaos.Dropped())) << created;
            buffers = created == ASE_OK;
            ++figures.buffersRecreated;
        }
        if (!buffers) {
            break;
        }
        ++figures.cycles;
        const ASIOError started = driver->start();
        if (started != ASE_OK) {
            EXPECT_EQ(started, ASE_NotPresent);
            EXPECT_TRUE(chaos.Dropped()) << "start refused with every unit present";
            ++figures.startsRefused;
            break;
        }
        streaming = true;
        const int target = host->host.Switches() + static_cast<int>(random() % 4);
        EXPECT_TRUE(test::StreamDelivers([&] { return host->host.Switches() >= target || chaos.MasterDropped(); }));
        if (cycle + 1 < cycleBudget) {
            EXPECT_EQ(driver->stop(), ASE_OK);
            streaming = false;
        }
    }

    const Ending ending = !streaming ? Ending::StopAndDispose : static_cast<Ending>(random() % 3);
    switch (ending) {
    case Ending::StopAndDispose:
        if (driver->stop() == ASE_OK) {
            EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        }
        driver.reset();
        break;
    case Ending::DisposeWhileStreaming:
        EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        ++figures.disposedWhileStreaming;
        driver.reset();
        break;
    case Ending::ReleaseWhileStreaming:
        driver.reset();
        ++figures.releasedWhileStreaming;
        break;
    }
    chaos.Stop();
    ++figures.sessions;
    figures.switches += static_cast<uint64_t>(host->host.Switches());
    figures.resetsAsked += chaos.Resets();
    figures.resetsHeard += static_cast<uint64_t>(host->host.ResetRequests());
    figures.unitsDropped += chaos.Dropped() ? 1 : 0;
    figures.mastersDropped += chaos.MasterDropped() ? 1 : 0;
    ExpectDeviceReleased(installed.Device());
}

TEST(Soak, StartStopCyclesWithDropsResetsAndEndingsWhileStreaming) {
    const uint64_t seconds = EnvNumber("KQ_SOAK_SECONDS", 0);
    const auto seed = static_cast<uint32_t>(EnvNumber("KQ_SOAK_SEED", kDefaultSeed));
    std::mt19937 random(seed);
    Figures figures;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seconds > 0 ? std::chrono::steady_clock::now() < end : figures.cycles < kShortCycles) {
        RunSession(random, 1 + static_cast<int>(random() % 60), figures);
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    std::cout << "[ soak ] seed " << seed << ": " << figures.sessions << " sessions, " << figures.cycles
              << " start/stop cycles, " << figures.switches << " buffer switches, " << figures.unitsDropped
              << " units dropped (" << figures.mastersDropped << " masters), " << figures.startsRefused
              << " starts refused after a drop, " << figures.resetsAsked << " resets asked, " << figures.resetsHeard
              << " heard, " << figures.buffersRecreated << " buffer re-creations, " << figures.disposedWhileStreaming
              << " disposals and " << figures.releasedWhileStreaming << " releases while streaming\n";
    ::testing::Test::RecordProperty("seed", static_cast<int>(seed));
    ::testing::Test::RecordProperty("sessions", static_cast<int>(figures.sessions));
    ::testing::Test::RecordProperty("cycles", static_cast<int>(figures.cycles));
    ::testing::Test::RecordProperty("switches", static_cast<int>(figures.switches));
    ::testing::Test::RecordProperty("units_dropped", static_cast<int>(figures.unitsDropped));
    ::testing::Test::RecordProperty("resets_heard", static_cast<int>(figures.resetsHeard));
}

}  // namespace
}  // namespace kq::asio::reliability
