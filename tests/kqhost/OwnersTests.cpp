// The real kqhost, twice in a row on one device whose shared state another
// process keeps alive (this test, as the settings program would): the second
// host finds the first one's clock figures in the shared state. Each report
// is checked against its own recorded.wav, in which the device's test signal
// shows every half missed between two halves recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simulated-device/Scenario.h"
#include "simulated-device/SimulatedDevice.h"
#include "simulated-device/TestSignal.h"
#include "support/TempFolder.h"
#include "tests/kqhost/RealBinary.h"

namespace kq::host {
namespace {

constexpr int kInputs = 4;
constexpr int kWidth = 2;
constexpr std::size_t kWavHeaderBytes = 80;
// The start's own switch and the first tick's come before the device
// recorded anything: the file's third half is the device's first.
constexpr uint64_t kHalvesBeforeSignal = 2;

struct HostRun {
    int status = -1;
    std::string output;
    unsigned long long expected = 0, delivered = 0, missed = 0, wakes = 0;
    int bufferSize = 0;
};

// The number after `key` in the output ("halves: "), or false.
bool Scan(const std::string& output, const char* key, const char* format, void* out) {
    const std::size_t at = output.find(key);
    return at != std::string::npos && std::sscanf(output.c_str() + at + std::strlen(key), format, out) == 1;
}

HostRun RunHost(const std::string& scenario, const std::string& outDir, const char* seconds) {
    HostRun run;
    const std::string log = outDir + ".log";
    const pid_t pid = test::StartLogged(
        {KQ_HOST_BINARY, "--quiet", "--seconds", seconds, "--scenario", scenario, "--out", outDir}, log);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << KQ_HOST_BINARY;
        return run;
    }
    run.status = test::WaitExit(pid);
    run.output = test::ReadWhole(log);
    const bool parsed = std::sscanf(run.output.c_str() + std::min(run.output.size(), run.output.find("halves: ")),
                                    "halves: %llu expected, %llu delivered", &run.expected, &run.delivered) == 2 &&
                        Scan(run.output, "missed halves: ", "%llu", &run.missed) &&
                        Scan(run.output, "buffer size: ", "%d", &run.bufferSize) &&
                        Scan(run.output, "wake-to-callback latency: ", "%*[^(](%llu", &run.wakes);
    EXPECT_TRUE(parsed) << run.output;
    return run;
}

// Halves in recorded.wav, and how many halves are missing before and
// between them: each half's first frame is found from the test signal on all
// input channels (modulo the frames after which their waves repeat together).
struct Recorded {
    uint64_t halves = 0;
    uint64_t missing = 0;
    uint64_t unknown = 0;  // halves that are not the test signal
};

Recorded ReadRecorded(const std::string& path, int bufferSize) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    Recorded r;
    const std::size_t halfBytes = static_cast<std::size_t>(bufferSize) * kInputs * kWidth;
    if (file.size() < kWavHeaderBytes || bufferSize <= 0) {
        return r;
    }
    uint64_t cycle = 1;  // halves after which all channels' waves repeat together
    const auto repeats = [&](uint64_t halves) {
        for (int c = 0; c < kInputs; ++c) {
            if (halves * static_cast<uint64_t>(bufferSize) % sim::TestSignalPeriod(0, c) != 0) {
                return false;
            }
        }
        return true;
    };
    while (!repeats(cycle)) {
        ++cycle;
    }
    int64_t previous = -1;
    bool seenSignal = false;
    for (std::size_t at = kWavHeaderBytes; at + halfBytes <= file.size(); at += halfBytes) {
        ++r.halves;
        int64_t found = -1;
        for (uint64_t m = 0; m < cycle && found < 0; ++m) {
            bool same = true;
            for (int f = 0; f < 8 && same; ++f) {
                for (int c = 0; c < kInputs && same; ++c) {
                    const uint8_t* sample = &file[at + (static_cast<std::size_t>(f) * kInputs + c) * kWidth];
                    same = sim::LoadSample(sample, kWidth) ==
                           sim::TestSignalSample(0, c, m * static_cast<uint64_t>(bufferSize) + f, kWidth);
                }
            }
            found = same ? static_cast<int64_t>(m) : -1;
        }
        if (found < 0) {
            ++r.unknown;
            previous = -1;
            continue;
        }
        const auto ahead = [&](int64_t from) {
            return static_cast<uint64_t>((found - from + static_cast<int64_t>(cycle)) % static_cast<int64_t>(cycle));
        };
        if (previous >= 0) {
            r.missing += ahead(previous) - 1;
        } else if (!seenSignal && r.halves >= kHalvesBeforeSignal + 1) {
            // the first recorded half of a run that lost nothing has the
            // device's first half: the halves before it are missing
            r.missing += ahead(static_cast<int64_t>(r.halves - 1 - kHalvesBeforeSignal));
        }
        seenSignal = true;
        previous = found;
    }
    return r;
}

void ExpectTruthful(const HostRun& run, const std::string& recordedPath) {
    SCOPED_TRACE(run.output);
    const Recorded recorded = ReadRecorded(recordedPath, run.bufferSize);
    EXPECT_EQ(run.status, run.missed == 0 ? 0 : 3);
    EXPECT_EQ(run.delivered, recorded.halves) << "one half in the file per switch";
    EXPECT_LE(recorded.unknown, kHalvesBeforeSignal) << "halves that are not the test signal";
    // counted from this host's own start: never fewer halves than it got,
    // never a number that wrapped
    EXPECT_GE(run.expected, run.delivered);
    EXPECT_LE(run.expected - run.delivered - run.missed, 1u) << "at most one half of slack";
    // every half missing before or between recorded ones is counted; after
    // the last only a host late just before the stop can lose some (a pair)
    EXPECT_GE(run.missed, recorded.missing);
    EXPECT_LE(run.missed, recorded.missing + 2);
    // the switch inside start has no signal of this host to be woken by
    EXPECT_LT(run.wakes, run.delivered);
}

TEST(KqhostOwners, EachHostCountsFromItsOwnStartWhateverRanBefore) {
    struct Order {
        const char* what;
        const char* first;
        const char* second;
    };
    const Order orders[] = {{"a short host, then a long one", "0.3", "1.2"},
                            {"a long host, then a short one", "1.2", "0.3"}};
    int round = 0;
    for (const Order& order : orders) {
        SCOPED_TRACE(order.what);
        asio::test::TempFolder folder;
        const std::string scenarioPath = folder.Path() + "/device.kq";
        {
            std::ofstream scenario(scenarioPath);
            scenario << "[device]\nshared-state = kqhost-owners-" << ::getpid() << "-" << ++round
                     << "\n[unit 0]\nsample-width = " << kWidth << "\ninputs = " << kInputs
                     << "\noutputs = 2\nbuffer-sizes = 480 480 480 480\n";
        }
        sim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(sim::LoadScenarioFile(scenarioPath, scenario, error)) << error;
        sim::SimulatedDevice attached(scenario);  // keeps the shared state alive between the hosts
        const HostRun first = RunHost(scenarioPath, folder.Path() + "/first", order.first);
        const HostRun second = RunHost(scenarioPath, folder.Path() + "/second", order.second);
        {
            SCOPED_TRACE("first host");
            ExpectTruthful(first, folder.Path() + "/first/recorded.wav");
        }
        {
            SCOPED_TRACE("second host, which found the first one's figures");
            ExpectTruthful(second, folder.Path() + "/second/recorded.wav");
        }
    }
}

}  // namespace
}  // namespace kq::host
