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
// device requests per buffer event. Figures only: nothing here is a
// pass/fail check.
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

struct Probe {
    kq::sim::SimulatedDevice* device = nullptr;
    std::atomic<bool> recording{false};  // within a measured stretch
    std::vector<double> wakeMicros;
    std::size_t count = 0;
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
    if (signal.sequence != g_probe.lastSequence && g_probe.recording.load(std::memory_order_relaxed) &&
        g_probe.count < g_probe.wakeMicros.size()) {
        g_probe.wakeMicros[g_probe.count++] = static_cast<double>(now - signal.ns) / 1000.0;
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
    kq::sim::SimulatedDevice device(scenario);
    kq::plat::SetDevicePort(&device);
    g_probe.device = &device;

    HRESULT result = S_OK;
    auto* inner = kq::asio::CreateAsioOurs(nullptr, &result);
    IASIO* driver = nullptr;
    inner->InnerQueryInterface(kq::asio::kAsioClassId, reinterpret_cast<void**>(&driver));
    if (driver == nullptr || driver->init(nullptr) == ASIOFalse) {
        std::fprintf(stderr, "no device set\n");
        return 1;
    }
    int32_t inputs = 0, outputs = 0, minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    driver->getChannels(&inputs, &outputs);
    driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    double rate = 0;
    driver->getSampleRate(&rate);
    const double speed = scenario.clockSpeed > 0 ? scenario.clockSpeed : 1.0;
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * minSize / rate / speed));
    const int stretches = std::max(1, static_cast<int>(std::lround(seconds / kStretchSeconds)));
    const double stretchSeconds = seconds / stretches;
    std::vector<ASIOBufferInfo> buffers;
    for (int32_t c = 0; c < inputs; ++c) buffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    for (int32_t c = 0; c < outputs; ++c) buffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    ASIOCallbacks callbacks = {BufferSwitch, RateChanged, Message, TimeInfo};
    g_probe.wakeMicros.assign(static_cast<std::size_t>(seconds * rate / minSize) + 1024, 0.0);
    if (driver->createBuffers(buffers.data(), static_cast<int32_t>(buffers.size()), minSize, &callbacks) != ASE_OK) {
        std::fprintf(stderr, "createBuffers failed\n");
        return 1;
    }
    std::printf("driver: %d in / %d out at %.0f Hz, %d frames (%.3f ms); baseline and driver in turn, "
                "%d stretches of %.1f s each\n",
                inputs, outputs, rate, minSize, 1000.0 * minSize / rate, stretches, stretchSeconds);
    kq::bench::PeriodicFigures baseline;
    kq::sim::ClockStats driven{};  // the driver's stretches added up
    uint64_t requests = 0;
    uint64_t allocations = 0;
    for (int stretch = 0; stretch < stretches; ++stretch) {
        // the baseline, on the same schedule, while the driver is stopped
        const kq::bench::PeriodicFigures bare = kq::bench::RunPeriodicBaseline(period, stretchSeconds);
        kq::bench::Accumulate(baseline, bare);
        driver->start();
        std::this_thread::sleep_for(kSettle);
        const auto clockBefore = device.Clock();
        const uint64_t requestsBefore = AllRequests(device);
        const uint64_t allocationsBefore = kq::bench::AllocationCount();
        g_probe.recording.store(true);
        std::this_thread::sleep_for(std::chrono::duration<double>(stretchSeconds));
        g_probe.recording.store(false);
        allocations += kq::bench::AllocationCount() - allocationsBefore;
        const auto clockAfter = device.Clock();
        requests += AllRequests(device) - requestsBefore;
        driver->stop();
        driven.ticks += clockAfter.ticks - clockBefore.ticks;
        driven.missedHalves += clockAfter.missedHalves - clockBefore.missedHalves;
        driven.lateHalves += clockAfter.lateHalves - clockBefore.lateHalves;
        driven.pollFailedHalves += clockAfter.pollFailedHalves - clockBefore.pollFailedHalves;
        driven.skippedHalves += clockAfter.skippedHalves - clockBefore.skippedHalves;
        std::printf("  stretch %d: missed halves baseline %llu, driver %llu\n", stretch + 1,
                    static_cast<unsigned long long>(bare.missed),
                    static_cast<unsigned long long>(clockAfter.missedHalves - clockBefore.missedHalves));
        std::fflush(stdout);
    }
    driver->disposeBuffers();
    driver->Release();
    kq::plat::SetDevicePort(nullptr);
    const Cost cost = MeasureDriverCost(scenario, &callbacks, 20000);

    const auto streaming = kq::bench::Summarise(
        std::vector<double>(g_probe.wakeMicros.begin(), g_probe.wakeMicros.begin() + static_cast<std::ptrdiff_t>(g_probe.count)));
    const uint64_t ticks = driven.ticks;
    const uint64_t missed = driven.missedHalves;
    const kq::bench::Percentiles& bare = baseline.wake;
    std::printf("baseline wake (clock -> bare waiter):             %s\n", kq::bench::Format(bare).c_str());
    std::printf("driver wake-to-callback (event -> bufferSwitch):  %s\n", kq::bench::Format(streaming).c_str());
    std::printf("ratio driver/baseline: p50 %.2f, p99 %.2f, p99.9 %.2f, max %.2f   (goal: p50, p99 <= 1.25)\n",
                Ratio(streaming.p50, bare.p50), Ratio(streaming.p99, bare.p99), Ratio(streaming.p999, bare.p999),
                Ratio(streaming.max, bare.max));
    std::printf("baseline ticks %llu: missed %llu, late %llu, skipped %llu\n",
                static_cast<unsigned long long>(baseline.ticks), static_cast<unsigned long long>(baseline.missed),
                static_cast<unsigned long long>(baseline.late), static_cast<unsigned long long>(baseline.skipped));
    std::printf("driver buffer events %llu: missed by the host %llu, clock late %llu, poll failed %llu, skipped %llu"
                "   (goal: missed <= baseline's)\n",
                static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(missed),
                static_cast<unsigned long long>(driven.lateHalves),
                static_cast<unsigned long long>(driven.pollFailedHalves),
                static_cast<unsigned long long>(driven.skippedHalves));
    std::printf("missed halves driver/baseline: %llu/%llu\n", static_cast<unsigned long long>(missed),
                static_cast<unsigned long long>(baseline.missed));
    std::printf("driver's own work per buffer event (no wake, empty callback): %s   (goal: p50 <= 5 us)\n",
                kq::bench::Format(cost.event).c_str());
    std::printf("buffer-state request alone:                               %s\n",
                kq::bench::Format(cost.request).c_str());
    std::printf("heap allocations in those %zu events: %llu\n", cost.event.count,
                static_cast<unsigned long long>(cost.allocations));
    std::printf("heap allocations while streaming: %llu   (goal: 0)\n",
                static_cast<unsigned long long>(allocations));
    std::printf("device requests per buffer event: %.3f   (goal: 1)\n",
                ticks != 0 ? static_cast<double>(requests) / static_cast<double>(ticks) : 0.0);
    return 0;
}
