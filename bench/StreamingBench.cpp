// The streaming path measured against the machine's own floor, in one run:
// the periodic baseline (the simulated clock's schedule signalling a bare
// waiter, PeriodicBaseline.h) and the driver take turns in stretches of about
// ten seconds, so that both meet the same load on a shared machine. The
// driver: the simulated device signals the buffer event -> the host's
// bufferSwitch is entered
// (wake-to-callback) as p50/p99/p99.9/max and as ratios to the baseline;
// missed halves (the host's, by the device's rule) against the baseline's;
// the driver's own cost per buffer event (OnPositionTick run back to back on
// one thread against a device whose clock stands still and whose replies
// alternate the half, so every call polls and switches; the host's callback
// does nothing; the wake is not included, it is the wake figure's); the
// device request alone; heap allocations while streaming;
// device requests per buffer event. The driver runs each stretch twice, with
// its diagnostic log off and on (a Kqasio.log in a profile folder of the
// benchmark's own), and the figures of both are printed side by side.
// Figures only: nothing here is a pass/fail check.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asio-driver/asio/IAsio.h"
#include "asio-driver/com/Guid.h"
#include "asio-driver/diagnostics/Log.h"
#include "asio-driver/diagnostics/LogConstants.h"
#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/DriverConstants.h"
#include "bench/AllocationCounter.h"
#include "bench/BareWake.h"
#include "bench/LatencyStats.h"
#include "bench/PeriodicBaseline.h"
#include "platform/DeviceIo.h"
#include "simulated-device/SimulatedDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

// The baseline and the driver take turns in stretches of about this long.
constexpr double kStretchSeconds = 10;
// Streaming settles this long after each start before it is measured.
constexpr auto kSettle = std::chrono::milliseconds(500);

// The driver's two modes, each stretch run in both.
enum Mode { kLogOff, kLogOn, kModes };
const char* const kModeNames[kModes] = {"log off", "log on"};

struct Probe {
    kq::sim::SimulatedDevice* device = nullptr;
    std::atomic<bool> recording{false};  // within a measured stretch
    Mode mode = kLogOff;                 // whose samples these are (set while not recording)
    std::vector<double> wakeMicros[kModes];
    std::size_t count[kModes] = {};
    uint64_t lastSequence = 0;
    bool bare = false;  // the cost run: the callback does nothing
    std::atomic<uint64_t> switches{0};
};
Probe g_probe;

void BufferSwitch(int32_t, ASIOBool) {
    if (g_probe.bare) {
        return;
    }
    const int64_t now = Clock::now().time_since_epoch().count();
    // without the device's lock, which the clock thread may hold for its next tick
    const auto signal = g_probe.device->LastSignal();
    std::vector<double>& samples = g_probe.wakeMicros[g_probe.mode];
    std::size_t& count = g_probe.count[g_probe.mode];
    if (signal.sequence != g_probe.lastSequence && g_probe.recording.load(std::memory_order_relaxed) &&
        count < samples.size()) {
        samples[count++] = static_cast<double>(now - signal.ns) / 1000.0;
        g_probe.lastSequence = signal.sequence;
    }
    g_probe.switches.fetch_add(1, std::memory_order_relaxed);
}

// The buffer-state request alone, on this thread: wall time per request.
kq::bench::Percentiles TimeDeviceRequest(int requests) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(requests));
    kq::plat::Handle device = kq::plat::DeviceOpenA("\\\\.\\Kqwdm001");
    for (int i = 0; i < requests && device != kq::plat::kInvalidHandle; ++i) {
        kq::kqwdm::KQWDM_BUFFER_STATE state{};
        const auto before = Clock::now();
        kq::plat::DeviceControl(device, kq::kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, &state, sizeof state);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    if (device != kq::plat::kInvalidHandle) {
        kq::plat::DeviceClose(device);
    }
    return kq::bench::Summarise(micros);
}

// The driver's own work per buffer event, the wake left out: a device whose
// clock stands still (one tick at the start) answers every poll with the
// other half, and OnPositionTick runs back to back on this thread. Also
// gives the device request alone against the same device.
struct Cost {
    kq::bench::Percentiles event;
    kq::bench::Percentiles request;
    uint64_t allocations = 0;
};
Cost MeasureDriverCost(kq::sim::Scenario scenario, ASIOCallbacks* callbacks, int events) {
    scenario.clockSpeed = 1e-6;
    kq::sim::SimulatedDevice device(scenario);
    std::atomic<uint32_t> half{0};
    device.SetReplyFilter([&half](int, uint32_t code, uint8_t* reply, uint32_t) {
        if (code == kq::kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE) {
            reinterpret_cast<kq::kqwdm::KQWDM_BUFFER_STATE*>(reply)->currentHalf = half.fetch_xor(1) ^ 1;
        }
    });
    kq::plat::SetDevicePort(&device);
    Cost cost;
    HRESULT result = S_OK;
    auto* inner = kq::asio::CreateAsioOurs(nullptr, &result);
    IASIO* iasio = nullptr;
    inner->InnerQueryInterface(kq::asio::kAsioClassId, reinterpret_cast<void**>(&iasio));
    if (iasio != nullptr && iasio->init(nullptr) != ASIOFalse) {
        auto* driver = static_cast<kq::asio::AsioOurs*>(iasio);
        int32_t inputs = 0, outputs = 0, minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        driver->getChannels(&inputs, &outputs);
        driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        std::vector<ASIOBufferInfo> buffers;
        for (int32_t c = 0; c < inputs; ++c) buffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
        for (int32_t c = 0; c < outputs; ++c) buffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(events));
        g_probe.bare = true;
        if (driver->createBuffers(buffers.data(), static_cast<int32_t>(buffers.size()), minSize, callbacks) == ASE_OK &&
            driver->start() == ASE_OK) {
            // the clock's one tick has polled once by now or will find the lock taken; either is fine
            const uint64_t allocationsBefore = kq::bench::AllocationCount();
            for (int i = 0; i < events; ++i) {
                const auto before = Clock::now();
                if (kq::asio::diag::On()) {
                    driver->m_streamTrace.NoteWake();  // as the notification thread does at its wake
                }
                driver->OnPositionTick();
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
            }
            cost.allocations = kq::bench::AllocationCount() - allocationsBefore;
            driver->stop();
            cost.request = TimeDeviceRequest(events);
            driver->disposeBuffers();
        }
        g_probe.bare = false;
        cost.event = kq::bench::Summarise(micros);
        iasio->Release();
    }
    kq::plat::SetDevicePort(nullptr);
    return cost;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// A profile folder of the benchmark's own: the driver's log is on while it
// holds a Kqasio.log. Each driver object made after SetMode looks afresh.
class LogSwitch {
public:
    LogSwitch() {
        std::string pattern = "/tmp/kq-bench-log-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_folder = pattern;
            ::setenv("HOME", m_folder.c_str(), 1);
        }
    }
    ~LogSwitch() {
        std::remove(Path().c_str());
        std::remove((Path() + kq::asio::diag::kRotatedSuffix).c_str());
        ::rmdir(m_folder.c_str());
    }
    bool Usable() const { return !m_folder.empty(); }
    std::string Path() const { return m_folder + "/" + kq::asio::diag::kLogFileName; }
    void SetMode(Mode mode) const {
        if (mode == kLogOn) {
            std::fclose(std::fopen(Path().c_str(), "a"));
        } else {
            std::remove(Path().c_str());
        }
        kq::asio::diag::ForgetSwitchForTesting();
    }
    // The bytes the log holds now.
    long Bytes() const {
        FILE* file = std::fopen(Path().c_str(), "rb");
        if (file == nullptr) {
            return 0;
        }
        std::fseek(file, 0, SEEK_END);
        const long bytes = std::ftell(file);
        std::fclose(file);
        return bytes;
    }

private:
    std::string m_folder;
};

// One driver object, made with the log in the given mode.
IASIO* MakeDriver() {
    HRESULT result = S_OK;
    auto* inner = kq::asio::CreateAsioOurs(nullptr, &result);
    IASIO* driver = nullptr;
    if (inner != nullptr) {
        inner->InnerQueryInterface(kq::asio::kAsioClassId, reinterpret_cast<void**>(&driver));
    }
    if (driver != nullptr && driver->init(nullptr) == ASIOFalse) {
        driver->Release();
        driver = nullptr;
    }
    return driver;
}
// Every request any unit answered so far.
uint64_t AllRequests(const kq::sim::SimulatedDevice& device) {
    uint64_t total = 0;
    for (int position = 0; position < kq::kqwdm::kUnitPositions; ++position) {
        for (const auto& code : kq::kqwdm::kControlCodes) {
            total += device.RequestCount(position, code.code);
        }
    }
    return total;
}

void RateChanged(ASIOSampleRate) {}
int32_t Message(int32_t, int32_t, void*, double*) { return 0; }
ASIOTime* TimeInfo(ASIOTime* t, int32_t, ASIOBool) { return t; }

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    std::string scenarioPath = "scenarios/four-units-48k-32frames.kq";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--scenario") == 0) {
            scenarioPath = argv[++i];
        }
    }
    if (!(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "--seconds must be above 0 and at most 3600\n");
        return 1;
    }
    kq::sim::Scenario scenario;
    std::string error;
    if (!kq::sim::LoadScenarioFile(scenarioPath, scenario, error)) {
        std::fprintf(stderr, "scenario: %s\n", error.c_str());
        return 1;
    }
    LogSwitch logSwitch;
    if (!logSwitch.Usable()) {
        std::fprintf(stderr, "no folder for the log\n");
        return 1;
    }
    kq::sim::SimulatedDevice device(scenario);
    kq::plat::SetDevicePort(&device);
    g_probe.device = &device;

    logSwitch.SetMode(kLogOff);
    IASIO* driver = MakeDriver();
    if (driver == nullptr) {
        std::fprintf(stderr, "no device set\n");
        return 1;
    }
    int32_t inputs = 0, outputs = 0, minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    driver->getChannels(&inputs, &outputs);
    driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    double rate = 0;
    driver->getSampleRate(&rate);
    driver->Release();
    const double speed = scenario.clockSpeed > 0 ? scenario.clockSpeed : 1.0;
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * minSize / rate / speed));
    const int stretches = std::max(1, static_cast<int>(std::lround(seconds / kStretchSeconds)));
    const double stretchSeconds = seconds / stretches;
    std::vector<ASIOBufferInfo> buffers;
    for (int32_t c = 0; c < inputs; ++c) buffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    for (int32_t c = 0; c < outputs; ++c) buffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    ASIOCallbacks callbacks = {BufferSwitch, RateChanged, Message, TimeInfo};
    for (auto& samples : g_probe.wakeMicros) {
        samples.assign(static_cast<std::size_t>(seconds * rate / minSize) + 1024, 0.0);
    }
    std::printf("driver: %d in / %d out at %.0f Hz, %d frames (%.3f ms); baseline, driver with its log off and "
                "with its log on in turn, %d stretches of %.1f s each\n",
                inputs, outputs, rate, minSize, 1000.0 * minSize / rate, stretches, stretchSeconds);
    kq::bench::PeriodicFigures baseline;
    kq::sim::ClockStats driven[kModes]{};  // the driver's stretches added up
    uint64_t requests[kModes] = {};
    uint64_t allocations[kModes] = {};
    for (int stretch = 0; stretch < stretches; ++stretch) {
        // the baseline, on the same schedule, while the driver is stopped
        const kq::bench::PeriodicFigures bare = kq::bench::RunPeriodicBaseline(period, stretchSeconds);
        kq::bench::Accumulate(baseline, bare);
        uint64_t missedNow[kModes] = {};
        for (int m = 0; m < kModes; ++m) {
            const Mode mode = static_cast<Mode>(m);
            logSwitch.SetMode(mode);
            g_probe.mode = mode;
            driver = MakeDriver();
            if (driver == nullptr ||
                driver->createBuffers(buffers.data(), static_cast<int32_t>(buffers.size()), minSize, &callbacks) !=
                    ASE_OK) {
                std::fprintf(stderr, "createBuffers failed (%s)\n", kModeNames[m]);
                return 1;
            }
            driver->start();
            std::this_thread::sleep_for(kSettle);
            const auto clockBefore = device.Clock();
            const uint64_t requestsBefore = AllRequests(device);
            const uint64_t allocationsBefore = kq::bench::AllocationCount();
            g_probe.recording.store(true);
            std::this_thread::sleep_for(std::chrono::duration<double>(stretchSeconds));
            g_probe.recording.store(false);
            allocations[m] += kq::bench::AllocationCount() - allocationsBefore;
            const auto clockAfter = device.Clock();
            requests[m] += AllRequests(device) - requestsBefore;
            driver->stop();
            driver->disposeBuffers();
            driver->Release();
            driven[m].ticks += clockAfter.ticks - clockBefore.ticks;
            driven[m].missedHalves += clockAfter.missedHalves - clockBefore.missedHalves;
            driven[m].lateHalves += clockAfter.lateHalves - clockBefore.lateHalves;
            driven[m].pollFailedHalves += clockAfter.pollFailedHalves - clockBefore.pollFailedHalves;
            driven[m].skippedHalves += clockAfter.skippedHalves - clockBefore.skippedHalves;
            missedNow[m] = clockAfter.missedHalves - clockBefore.missedHalves;
        }
        std::printf("  stretch %d: missed halves baseline %llu, driver log off %llu, log on %llu\n", stretch + 1,
                    static_cast<unsigned long long>(bare.missed), static_cast<unsigned long long>(missedNow[kLogOff]),
                    static_cast<unsigned long long>(missedNow[kLogOn]));
        std::fflush(stdout);
    }
    const long logBytes = logSwitch.Bytes();
    kq::plat::SetDevicePort(nullptr);
    Cost cost[kModes];
    for (int m = 0; m < kModes; ++m) {
        logSwitch.SetMode(static_cast<Mode>(m));
        cost[m] = MeasureDriverCost(scenario, &callbacks, 20000);
    }

    const kq::bench::Percentiles& bare = baseline.wake;
    std::printf("baseline wake (clock -> bare waiter):             %s\n", kq::bench::Format(bare).c_str());
    std::printf("baseline ticks %llu: missed %llu, late %llu, skipped %llu\n",
                static_cast<unsigned long long>(baseline.ticks), static_cast<unsigned long long>(baseline.missed),
                static_cast<unsigned long long>(baseline.late), static_cast<unsigned long long>(baseline.skipped));
    kq::bench::Percentiles streaming[kModes];
    for (int m = 0; m < kModes; ++m) {
        streaming[m] = kq::bench::Summarise(std::vector<double>(
            g_probe.wakeMicros[m].begin(), g_probe.wakeMicros[m].begin() + static_cast<std::ptrdiff_t>(g_probe.count[m])));
        const uint64_t ticks = driven[m].ticks;
        std::printf("--- driver, %s\n", kModeNames[m]);
        std::printf("driver wake-to-callback (event -> bufferSwitch):  %s\n", kq::bench::Format(streaming[m]).c_str());
        std::printf("ratio driver/baseline: p50 %.2f, p99 %.2f, p99.9 %.2f, max %.2f   (goal: p50, p99 <= 1.25)\n",
                    Ratio(streaming[m].p50, bare.p50), Ratio(streaming[m].p99, bare.p99),
                    Ratio(streaming[m].p999, bare.p999), Ratio(streaming[m].max, bare.max));
        std::printf("driver buffer events %llu: missed by the host %llu, clock late %llu, poll failed %llu, skipped %llu"
                    "   (goal: missed <= baseline's)\n",
                    static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(driven[m].missedHalves),
                    static_cast<unsigned long long>(driven[m].lateHalves),
                    static_cast<unsigned long long>(driven[m].pollFailedHalves),
                    static_cast<unsigned long long>(driven[m].skippedHalves));
        std::printf("missed halves driver/baseline: %llu/%llu\n", static_cast<unsigned long long>(driven[m].missedHalves),
                    static_cast<unsigned long long>(baseline.missed));
        std::printf("driver's own work per buffer event (no wake, empty callback): %s   (goal: p50 <= 5 us)\n",
                    kq::bench::Format(cost[m].event).c_str());
        std::printf("buffer-state request alone:                               %s\n",
                    kq::bench::Format(cost[m].request).c_str());
        std::printf("heap allocations in those %zu events: %llu\n", cost[m].event.count,
                    static_cast<unsigned long long>(cost[m].allocations));
        std::printf("heap allocations while streaming: %llu   (goal: 0)\n",
                    static_cast<unsigned long long>(allocations[m]));
        std::printf("device requests per buffer event: %.3f   (goal: 1)\n",
                    ticks != 0 ? static_cast<double>(requests[m]) / static_cast<double>(ticks) : 0.0);
    }
    std::printf("--- log on against log off\n");
    std::printf("own work per event p50: %.2f us against %.2f us (difference %.2f us; goal: within 1 us)\n",
                cost[kLogOn].event.p50, cost[kLogOff].event.p50, cost[kLogOn].event.p50 - cost[kLogOff].event.p50);
    std::printf("wake-to-callback ratio log on/off: p50 %.2f, p99 %.2f, p99.9 %.2f\n",
                Ratio(streaming[kLogOn].p50, streaming[kLogOff].p50), Ratio(streaming[kLogOn].p99, streaming[kLogOff].p99),
                Ratio(streaming[kLogOn].p999, streaming[kLogOff].p999));
    std::printf("log written while streaming: %ld bytes\n", logBytes);
    return 0;
}
