// kqhost: a small ASIO host for trying the driver. It loads the driver as a
// host does, creates buffers for every channel, plays a test tone on the
// outputs, records the inputs for --seconds N, shows a live progress line,
// writes played.wav and recorded.wav into --out DIR and prints a report.
// A reset request is answered as hosts do, with a new driver object; a new
// channel layout goes on into new files. Ctrl-C stops the run with its files
// complete.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/LatencyStats.h"
#include "simulated-device/Scenario.h"
#include "simulated-device/SharedDeviceView.h"
#include "tools/common/RunSeconds.h"
#include "tools/kqhost/DriverLoader.h"
#include "tools/kqhost/ExitStatus.h"
#include "tools/kqhost/HostSession.h"
#include "tools/kqhost/Interrupt.h"
#include "tools/kqhost/OutputFolder.h"
#include "tools/kqhost/SharedViewWatch.h"
#include "tools/kqhost/SvgPlot.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: kqhost [--seconds N] [--out DIR] [--plot FILE.svg] [--allow-loss] [--scenario FILE]\n"
                 "              [--driver LIBRARY] [--quiet]\n"
                 "  --out DIR        write played.wav and recorded.wav there while streaming\n"
                 "  --plot FILE.svg  draw the wake-to-callback histogram and the switch intervals\n"
                 "  --allow-loss     exit 0 even when halves were missed\n"
                 "  --scenario FILE  simulated-device scenario (sets KQ_SIMULATED_DEVICE)\n"
                 "  --driver LIBRARY the driver's shared library (not on Windows, where the ASIO list is used)\n"
                 "exit: 0 clean, 1 failed or output lost, 2 usage, 3 halves missed, 4 interrupted\n");
}

void SetScenario(const std::string& file) {
#if defined(_WIN32)
    ::SetEnvironmentVariableA("KQ_SIMULATED_DEVICE", file.c_str());
    _putenv_s("KQ_SIMULATED_DEVICE", file.c_str());
#else
    ::setenv("KQ_SIMULATED_DEVICE", file.c_str(), 1);
#endif
}

void PrintLoss(const kq::host::SessionReport& report) {
    const kq::host::LossReport& loss = report.loss;
    const kq::host::LossCauses& c = loss.causes;
    std::printf("halves: %llu expected, %llu delivered (%.3f s of audio in %.3f s)\n",
                static_cast<unsigned long long>(loss.expected), static_cast<unsigned long long>(loss.delivered),
                loss.deliveredSeconds,
                static_cast<double>(loss.elapsedNs) / 1e9);
    std::printf("missed halves: %llu", static_cast<unsigned long long>(loss.missed));
    if (report.deviceFigures) {
        std::printf(" (unpolled ticks the device counted: host late %llu, device or clock late %llu, poll failed "
                    "%llu; unit gone %llu, reset %llu, not explained by those %llu)",
                    static_cast<unsigned long long>(c.hostLate), static_cast<unsigned long long>(c.deviceLate),
                    static_cast<unsigned long long>(c.pollFailed), static_cast<unsigned long long>(c.unitGone),
                    static_cast<unsigned long long>(c.reset), static_cast<unsigned long long>(c.unattributed));
    } else {
        std::printf(" (from the time elapsed; reset %llu, unit gone or other %llu)",
                    static_cast<unsigned long long>(c.reset), static_cast<unsigned long long>(c.unattributed));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    kq::host::SessionOptions options;
    std::string library = KQ_HOST_DEFAULT_DRIVER;
    std::string plot;
    bool allowLoss = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            const char* given = argv[++i];
            if (!kq::tools::ParseRunSeconds(given, options.seconds)) {
                std::fprintf(stderr, "kqhost: %s\n", kq::tools::RunSecondsProblem(given).c_str());
                return kq::host::kExitUsage;
            }
        } else if (arg == "--out" && hasValue) {
            options.outDir = argv[++i];
        } else if (arg == "--plot" && hasValue) {
            plot = argv[++i];
        } else if (arg == "--allow-loss") {
            allowLoss = true;
        } else if (arg == "--scenario" && hasValue) {
            SetScenario(argv[++i]);
        } else if (arg == "--driver" && hasValue) {
            library = argv[++i];
        } else if (arg == "--quiet") {
            options.progress = false;
        } else {
            Usage();
            return kq::host::kExitUsage;
        }
    }
    std::string error;
    // A scenario the simulated device cannot honour is refused here, with the
    // parser's message, before the driver makes a device without units of it.
    const std::string scenarioPath = kq::sim::DefaultScenarioPath();
    kq::sim::Scenario checked;
    if (!scenarioPath.empty() && !kq::sim::LoadScenarioFile(scenarioPath, checked, error)) {
        std::fprintf(stderr, "kqhost: scenario refused: %s\n", error.c_str());
        return kq::host::kExitFailed;
    }
    if (!options.outDir.empty() && !kq::host::MakeOutputFolder(options.outDir, error)) {
        std::fprintf(stderr, "kqhost: %s\n", error.c_str());
        return kq::host::kExitFailed;
    }

    constexpr const char* kEntryName = "KQ-51 53";
    kq::host::DriverLoader loader;
    IASIO* driver = loader.Create(kEntryName, library);
    if (driver == nullptr) {
        std::fprintf(stderr, "kqhost: %s\n", loader.error().c_str());
        return kq::host::kExitFailed;
    }
    char name[64] = {};
    driver->getDriverName(name);
    std::printf("driver: %s (version %d)\n", name, static_cast<int>(driver->getDriverVersion()));

    // With the simulated device, its figures give the exact wake times and
    // the causes of missed halves (the driver has created the device by now).
    std::unique_ptr<kq::sim::SharedDeviceView> view;
    if (!scenarioPath.empty()) {
        view = kq::sim::SharedDeviceView::Open(scenarioPath);
    }
    std::unique_ptr<kq::host::SharedViewWatch> watch;
    if (view != nullptr) {
        watch = std::make_unique<kq::host::SharedViewWatch>(*view);
    }

    // The session takes the first object, and makes a new one on every reset request.
    IASIO* first = driver;
    const kq::host::DriverFactory create = [&](std::string& why) -> IASIO* {
        IASIO* made = first != nullptr ? first : loader.Create(kEntryName, library);
        first = nullptr;
        if (made == nullptr) {
            why = loader.error();
        }
        return made;
    };
    options.interrupted = &kq::host::InstallInterruptHandlers();
    kq::host::SessionReport report;
    bool ok = false;
    {
        kq::host::HostSession session(create, watch.get());
        ok = session.Run(options, report, error);
    }
    if (!ok) {
        std::fprintf(stderr, "kqhost: %s\n", error.c_str());
        if (report.loss.expected == 0) {
            return kq::host::kExitFailed;
        }
    }

    const auto gaps = kq::bench::Summarise(report.callbackGapsMicros);
    std::printf("channels: %d in, %d out, %s\n", report.inputs, report.outputs,
                kq::host::SampleTypeName(report.sampleType));
    std::printf("sample rate: %.0f Hz\n", report.sampleRate);
    std::printf("buffer size: %d frames (%.2f ms)\n", report.bufferSize, 1000.0 * report.bufferSize / report.sampleRate);
    std::printf("latencies: input %d frames, output %d frames\n", report.inputLatency, report.outputLatency);
    std::printf("sample position: %llu\n", static_cast<unsigned long long>(report.samplePosition));
    std::printf("buffer switches: %llu\n", static_cast<unsigned long long>(report.loss.delivered));
    PrintLoss(report);
    std::printf("resets: %llu; losses the driver reported (resync requests): %llu\n",
                static_cast<unsigned long long>(report.resets), static_cast<unsigned long long>(report.resyncRequests));
    for (const auto& event : report.events) {
        std::printf("at %.3f s: %s\n", event.seconds, event.text.c_str());
    }
    std::printf("switch interval: %s\n", kq::bench::Format(gaps).c_str());
    if (report.deviceFigures) {
        std::printf("wake-to-callback latency: %s\n", kq::bench::Format(kq::bench::Summarise(report.wakeMicros)).c_str());
    } else {
        std::printf("wake-to-callback latency: not measured (needs the simulated device's figures)\n");
    }
    kq::host::RunOutcome outcome;
    outcome.sessionRan = ok;
    outcome.missedHalves = report.loss.missed;
    outcome.allowLoss = allowLoss;
    outcome.interrupted = report.interrupted;
    for (std::size_t n = 0; n < report.layouts.size(); ++n) {
        const kq::host::OutputLayout& layout = report.layouts[n];
        std::printf("layout %zu from %.3f s: %s%s", n + 1, layout.seconds, layout.description.c_str(),
                    layout.files.empty() ? "\n" : "; files:");
        for (std::size_t f = 0; f < layout.files.size(); ++f) {
            std::printf(" %s%s", layout.files[f].c_str(), f + 1 < layout.files.size() ? "," : "\n");
        }
    }
    if (!report.outputError.empty()) {
        std::fprintf(stderr, "kqhost: output lost: %s\n", report.outputError.c_str());
        outcome.outputLost = true;
    }
    if (!plot.empty()) {
        if (kq::host::WriteSvgPlot(plot, report, error)) {
            std::printf("plot: %s\n", plot.c_str());
        } else {
            std::fprintf(stderr, "kqhost: %s\n", error.c_str());
            outcome.outputLost = true;
        }
    }
    const int status = kq::host::ExitStatusOf(outcome);
    kq::host::InterruptHandled();
    if (report.interrupted) {
        std::fprintf(stderr, "kqhost: the run was interrupted; the files hold what came until then\n");
    }
    if (status == kq::host::kExitLoss) {
        std::fprintf(stderr, "kqhost: %llu halves were missed\n", static_cast<unsigned long long>(report.loss.missed));
    } else if (status == kq::host::kExitClean && report.loss.missed > 0) {
        std::printf("halves were missed (allowed by --allow-loss)\n");
    }
    return status;
}
