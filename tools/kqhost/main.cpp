// kqhost: a small ASIO host for trying the driver. It loads the driver as a
// host does, creates buffers for every channel, plays a test tone on the
// outputs, records the inputs for --seconds N, shows a live progress line,
// writes played.wav and recorded.wav into --out DIR and prints a report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/LatencyStats.h"
#include "simulated-device/SharedDeviceView.h"
#include "tools/kqhost/DriverLoader.h"
#include "tools/kqhost/HostSession.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: kqhost [--seconds N] [--out DIR] [--scenario FILE] [--driver LIBRARY] [--quiet]\n"
                 "  --scenario FILE  simulated-device scenario (sets KQ_SIMULATED_DEVICE)\n"
                 "  --driver LIBRARY the driver's shared library (not on Windows, where the ASIO list is used)\n");
}

void SetScenario(const std::string& file) {
#if defined(_WIN32)
    ::SetEnvironmentVariableA("KQ_SIMULATED_DEVICE", file.c_str());
    _putenv_s("KQ_SIMULATED_DEVICE", file.c_str());
#else
    ::setenv("KQ_SIMULATED_DEVICE", file.c_str(), 1);
#endif
}

void MakeFolder(const std::string& path) {
#if defined(_WIN32)
    ::CreateDirectoryA(path.c_str(), nullptr);
#else
    ::mkdir(path.c_str(), 0755);
#endif
}

const char* TypeName(int32_t type) {
    switch (type) {
    case ASIOSTInt32LSB:
        return "Int32LSB";
    case ASIOSTInt24LSB:
        return "Int24LSB";
    case ASIOSTInt16LSB:
        return "Int16LSB";
    default:
        return "other";
    }
}

}  // namespace

int main(int argc, char** argv) {
    kq::host::SessionOptions options;
    std::string library = KQ_HOST_DEFAULT_DRIVER;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--out" && hasValue) {
            options.outDir = argv[++i];
        } else if (arg == "--scenario" && hasValue) {
            SetScenario(argv[++i]);
        } else if (arg == "--driver" && hasValue) {
            library = argv[++i];
        } else if (arg == "--quiet") {
            options.progress = false;
        } else {
            Usage();
            return 2;
        }
    }
    if (!(options.seconds > 0 && options.seconds <= 3600)) {
        std::fprintf(stderr, "kqhost: --seconds must be between 0 and 3600\n");
        return 2;
    }
    if (!options.outDir.empty()) {
        MakeFolder(options.outDir);
    }

    kq::host::DriverLoader loader;
    IASIO* driver = loader.Create("KQ-51 53", library);
    if (driver == nullptr) {
        std::fprintf(stderr, "kqhost: %s\n", loader.error().c_str());
        return 1;
    }
    char name[64] = {};
    driver->getDriverName(name);
    std::printf("driver: %s (version %d)\n", name, static_cast<int>(driver->getDriverVersion()));

    // With the simulated device, its figures give the exact wake times and
    // missed halves (the driver has created the device by now).
    const char* scenario = std::getenv("KQ_SIMULATED_DEVICE");
    std::unique_ptr<kq::sim::SharedDeviceView> view;
    if (scenario != nullptr && *scenario != 0) {
        view = kq::sim::SharedDeviceView::Open(scenario);
    }

    kq::host::SessionReport report;
    std::string error;
    bool ok = false;
    {
        kq::host::HostSession session(driver, view.get());
        ok = session.Run(options, report, error);
    }
    driver->Release();
    if (!ok) {
        std::fprintf(stderr, "kqhost: %s\n", error.c_str());
        return 1;
    }

    const auto gaps = kq::bench::Summarise(report.callbackGapsMicros);
    std::printf("channels: %d in, %d out, %s\n", report.inputs, report.outputs, TypeName(report.sampleType));
    std::printf("sample rate: %.0f Hz\n", report.sampleRate);
    std::printf("buffer size: %d frames (%.2f ms)\n", report.bufferSize, 1000.0 * report.bufferSize / report.sampleRate);
    std::printf("latencies: input %d frames, output %d frames\n", report.inputLatency, report.outputLatency);
    std::printf("sample position: %llu\n", static_cast<unsigned long long>(report.samplePosition));
    std::printf("buffer switches: %llu\n", static_cast<unsigned long long>(report.bufferSwitches));
    std::printf("missed halves: %llu\n", static_cast<unsigned long long>(report.missedHalves));
    std::printf("switch interval: %s\n", kq::bench::Format(gaps).c_str());
    if (report.deviceFigures) {
        std::printf("wake-to-callback latency: %s\n", kq::bench::Format(kq::bench::Summarise(report.wakeMicros)).c_str());
    } else {
        std::printf("wake-to-callback latency: not measured (needs the simulated device's figures)\n");
    }
    for (const auto& file : report.wavFiles) {
        std::printf("wrote %s\n", file.c_str());
    }
    return 0;
}
