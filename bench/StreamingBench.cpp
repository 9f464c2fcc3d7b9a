// The streaming path measured against the bare platform wake, in one run:
// the simulated device signals the buffer event -> the host's bufferSwitch is
// entered (wake-to-callback), as p50/p99/p99.9/max and as the ratio to the
// bare wake latency of the same events; missed halves; heap allocations while
// streaming; device requests per buffer event. Figures only: nothing here is
// a pass/fail check.
#include <atomic>
#include <chrono>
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
#include "platform/DeviceIo.h"
#include "simulated-device/SimulatedDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
    kq::sim::SimulatedDevice* device = nullptr;
    std::vector<double> wakeMicros;
    std::size_t count = 0;
    uint64_t lastSequence = 0;
    std::atomic<uint64_t> switches{0};
};
Probe g_probe;

void BufferSwitch(int32_t, ASIOBool) {
    const int64_t now = Clock::now().time_since_epoch().count();
    const auto clock = g_probe.device->Clock();
    if (clock.signalSequence != g_probe.lastSequence && g_probe.count < g_probe.wakeMicros.size()) {
        g_probe.wakeMicros[g_probe.count++] = static_cast<double>(now - clock.lastSignalNs) / 1000.0;
        g_probe.lastSequence = clock.signalSequence;
    }
    g_probe.switches.fetch_add(1, std::memory_order_relaxed);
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
    std::vector<ASIOBufferInfo> buffers;
    for (int32_t c = 0; c < inputs; ++c) buffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    for (int32_t c = 0; c < outputs; ++c) buffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    ASIOCallbacks callbacks = {BufferSwitch, RateChanged, Message, TimeInfo};
    g_probe.wakeMicros.assign(static_cast<std::size_t>(seconds * rate / minSize) + 1024, 0.0);
    if (driver->createBuffers(buffers.data(), static_cast<int32_t>(buffers.size()), minSize, &callbacks) != ASE_OK) {
        std::fprintf(stderr, "createBuffers failed\n");
        return 1;
    }
    std::printf("streaming %d in / %d out at %.0f Hz, %d frames (%.3f ms) for %.0f s\n", inputs, outputs, rate,
                minSize, 1000.0 * minSize / rate, seconds);
    driver->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
    const auto clockBefore = device.Clock();
    const uint64_t requestsBefore = AllRequests(device);
    const uint64_t allocationsBefore = kq::bench::AllocationCount();
    const std::size_t samplesBefore = g_probe.count;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t allocationsAfter = kq::bench::AllocationCount();
    const auto clockAfter = device.Clock();
    const uint64_t requestsAfter = AllRequests(device);
    driver->stop();
    driver->disposeBuffers();
    driver->Release();
    kq::plat::SetDevicePort(nullptr);

    std::vector<double> path(g_probe.wakeMicros.begin() + static_cast<std::ptrdiff_t>(samplesBefore),
                             g_probe.wakeMicros.begin() + static_cast<std::ptrdiff_t>(g_probe.count));
    const auto streaming = kq::bench::Summarise(path);
    const auto bare = kq::bench::MeasureBareWake(static_cast<int>(path.size() < 20000 ? path.size() : 20000),
                                                 static_cast<int>(1e6 * minSize / rate));
    const uint64_t ticks = clockAfter.ticks - clockBefore.ticks;
    std::printf("wake-to-callback (buffer event -> bufferSwitch): %s\n", kq::bench::Format(streaming).c_str());
    std::printf("bare wake (event -> waiting thread):            %s\n", kq::bench::Format(bare).c_str());
    std::printf("ratio path/bare: p50 %.2f, p99 %.2f, p99.9 %.2f, max %.2f\n", streaming.p50 / bare.p50,
                streaming.p99 / bare.p99, streaming.p999 / bare.p999, streaming.max / bare.max);
    std::printf("buffer events: %llu, missed halves: %llu\n", static_cast<unsigned long long>(ticks),
                static_cast<unsigned long long>(clockAfter.missedHalves - clockBefore.missedHalves));
    std::printf("heap allocations while streaming: %llu\n",
                static_cast<unsigned long long>(allocationsAfter - allocationsBefore));
    std::printf("device requests per buffer event: %.3f\n",
                ticks != 0 ? static_cast<double>(requestsAfter - requestsBefore) / static_cast<double>(ticks) : 0.0);
    return 0;
}
