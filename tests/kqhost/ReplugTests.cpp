// The real kqhost on four alike units while kqclock, another process, takes
// the unit at one position away and plugs it in again, as the hardware does.
// The host answers each reset request with a new driver object and goes on
// into new files: recorded.wav with all four units, recorded-2.wav with the
// three left (numbered in position order by the new set), recorded-3.wav
// with all four again. Every half of every file is read back against the
// device's test signal, bit for bit: a half lost shows as a jump of whole
// halves, anything else (another unit's signal, silence, a torn half) as a
// half that matches no frame at all. Only the unit that went may, in the
// last halves of the first file, read silence or repeat its last two halves.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "asio-driver/driver/BufferSizes.h"
#include "simulated-device/TestSignal.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"
#include "tests/kqhost/RealBinary.h"

namespace kq::host {
namespace {

constexpr int kUnits = 4;
constexpr int kChannels = 2;  // inputs and outputs of each unit
constexpr int kWidth = 2;
constexpr int32_t kGranularity = 192;  // of one unit; preferred = minimum = granularity
constexpr int32_t kLargest = 20 * kGranularity;
constexpr std::size_t kWavHeaderBytes = 80;
constexpr std::size_t kWavChannelsAt = 58;
constexpr std::size_t kWavDataSizeAt = 76;
constexpr std::size_t kHalvesToWaitFor = 16;
constexpr std::size_t kLeadingSilence = 2;  // the start's own half and the next: cleared blocks
constexpr std::size_t kShortestRun = 8;     // halves in a row, none lost

// The buffer size the driver offers a set of `units` alike units.
int32_t SetBufferSize(int units) {
    kqwdm::KQWDM_BUFFER_SIZES sizes{kGranularity, kLargest, kGranularity, kGranularity};
    return asio::ScaleBufferSizes(&sizes, units) ? sizes.preferredSize : 0;
}

uint32_t Word(const std::string& file, std::size_t at, std::size_t bytes) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < bytes && at + i < file.size(); ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])) << (8 * i);
    }
    return v;
}

// What one recorded file holds, half by half, against the test signal of
// the unit positions whose inputs it carries side by side.
struct Recording {
    std::size_t halves = 0;
    std::size_t leadingSilence = 0;  // halves of silence before the first signal
    std::size_t matched = 0;         // halves that are the signal at some frame
    std::size_t lost = 0;            // halves skipped between two matched ones
    std::size_t longestRun = 0;      // matched halves in a row with none lost
    std::size_t goneTail = 0;        // matched halves after the unit that went stopped moving
    std::size_t foreign = 0;         // halves that are neither
    std::string firstForeign;
};

class SignalFile {
public:
    // `gone`: the position of a unit that may stop moving at some half and
    // from then on read silence or repeat its last two halves (the kernel
    // driver keeps its mapping until the host lets go), or -1.
    SignalFile(const std::string& file, std::vector<int> positions, int32_t frames, uint64_t mostHalves, int gone)
        : m_file(file), m_positions(std::move(positions)), m_frames(frames), m_mostHalves(mostHalves), m_gone(gone) {
        m_inputs = static_cast<int>(m_positions.size()) * kChannels;
        for (int i = 0; i < m_inputs; ++i) {
            m_cycle = std::lcm(m_cycle, uint64_t{sim::TestSignalPeriod(Position(i), i % kChannels)});
        }
    }

    Recording Read() {
        Recording r;
        const std::size_t halfBytes = static_cast<std::size_t>(m_frames) * m_inputs * kWidth;
        bool found = false;
        uint64_t frame = 0;  // of the last matched half, modulo the cycle
        std::size_t run = 0;
        for (std::size_t at = kWavHeaderBytes; halfBytes > 0 && at + halfBytes <= m_file.size(); at += halfBytes) {
            ++r.halves;
            m_half = reinterpret_cast<const uint8_t*>(m_file.data()) + at;
            if (!found && Silent()) {
                ++r.leadingSilence;
                continue;
            }
            uint64_t skipped = 0;
            const bool matches = found ? Next(frame, skipped) : First(frame);
            if (!matches) {
                ++r.foreign;
                run = 0;
                if (r.firstForeign.empty()) {
                    r.firstForeign = "half " + std::to_string(r.halves - 1);
                }
                continue;
            }
            found = true;
            ++r.matched;
            r.goneTail += m_stopped ? 1 : 0;
            r.lost += skipped;
            run = skipped == 0 ? run + 1 : 1;
            r.longestRun = std::max(r.longestRun, run);
        }
        return r;
    }

private:
    int Position(int input) const { return m_positions[static_cast<std::size_t>(input / kChannels)]; }
    int32_t Sample(int input, int32_t f) const {
        return sim::LoadSample(m_half + (static_cast<std::size_t>(f) * m_inputs + input) * kWidth, kWidth);
    }
    bool Silent() const {
        for (int i = 0; i < m_inputs; ++i) {
            if (!Channel(i, std::nullopt)) {
                return false;
            }
        }
        return true;
    }
    // The whole half of input i: the signal from `frame` on, or silence.
    bool Channel(int i, std::optional<uint64_t> frame) const {
        for (int32_t f = 0; f < m_frames; ++f) {
            const uint64_t at = frame ? *frame + static_cast<uint64_t>(f) : 0;
            const int32_t expected = frame ? sim::TestSignalSample(Position(i), i % kChannels, at, kWidth) : 0;
            if (Sample(i, f) != expected) {
                return false;
            }
        }
        return true;
    }
    // Every input the signal from `frame` on; those of a unit that stopped
    // moving silent or one of its last two halves.
    bool Half(uint64_t frame) const {
        for (int i = 0; i < m_inputs; ++i) {
            const bool ok = m_stopped && Position(i) == m_gone
                                ? Channel(i, std::nullopt) || Channel(i, m_last[0]) || Channel(i, m_last[1])
                                : Channel(i, frame);
            if (!ok) {
                return false;
            }
        }
        return true;
    }
    // The first signal: any frame of the cycle, among those where the first
    // input's wave is at the right place.
    bool First(uint64_t& frame) {
        const uint64_t period = sim::TestSignalPeriod(Position(0), 0);
        for (uint64_t start = 0; start < period; ++start) {
            for (uint64_t f = start; Channel(0, start) && f < m_cycle; f += period) {
                if (Half(f)) {
                    frame = f;
                    m_last = {f, f};
                    return true;
                }
            }
        }
        return false;
    }

    // The half after `frame`: one half on, or a whole number of halves more
    // (at most the halves the whole run took); the unit that may go taken
    // as stopped only where it does not move on.
    bool Next(uint64_t& frame, uint64_t& skipped) {
        const bool was = m_stopped;
        for (uint64_t k = 1; k <= m_mostHalves && k * static_cast<uint64_t>(m_frames) <= m_cycle; ++k) {
            const uint64_t f = (frame + k * static_cast<uint64_t>(m_frames)) % m_cycle;
            for (const bool stopped : {was, m_gone >= 0}) {
                m_stopped = stopped;
                if (Half(f)) {
                    frame = f;
                    skipped = k - 1;
                    m_last = m_stopped ? m_last : std::array<uint64_t, 2>{f, m_last[0]};
                    return true;
                }
            }
        }
        m_stopped = was;
        return false;
    }

    const std::string& m_file;
    std::vector<int> m_positions;
    int32_t m_frames;
    uint64_t m_mostHalves;
    int m_gone;
    int m_inputs = 0;
    uint64_t m_cycle = 1;
    const uint8_t* m_half = nullptr;
    bool m_stopped = false;
    std::array<uint64_t, 2> m_last{};  // frames of the last two halves before the unit stopped
};

// One recorded file: a complete WAV of the inputs of `positions` in that
// order, every half the test signal after at most the start's silence, a
// run of halves in a row, no jump beyond `mostHalves`. The unit at `gone`
// may stop moving at some half while the others go on. The halves lost
// between two recorded ones.
std::size_t ExpectSignal(const std::string& path, const std::vector<int>& positions, uint64_t mostHalves,
                         int gone = -1) {
    SCOPED_TRACE(path);
    const std::string file = test::ReadWhole(path);
    EXPECT_EQ(Word(file, kWavChannelsAt, 2), positions.size() * kChannels) << "channels in the header";
    EXPECT_EQ(Word(file, kWavDataSizeAt, 4), file.size() - kWavHeaderBytes) << "data size in the header";
    const Recording r =
        SignalFile(file, positions, SetBufferSize(static_cast<int>(positions.size())), mostHalves, gone).Read();
    EXPECT_LE(r.leadingSilence, kLeadingSilence);
    EXPECT_EQ(r.foreign, 0u) << "halves that are not the test signal of these units, first at " << r.firstForeign;
    EXPECT_EQ(r.leadingSilence + r.matched + r.foreign, r.halves);
    EXPECT_GE(r.longestRun, kShortestRun) << r.matched << " halves matched, " << r.lost << " lost between them";
    EXPECT_LT(r.goneTail, r.matched) << "the unit that went moved before it stopped";
    return r.lost;
}

class KqhostReplug : public ::testing::TestWithParam<int> {};

TEST_P(KqhostReplug, EveryFileHoldsTheSignalOfItsUnitsBitForBit) {
    const int gone = GetParam();
    asio::test::TempFolder folder;
    const std::string scenario = folder.Path() + "/device.kq";
    {
        std::ofstream out(scenario);
        out << "[unit 0]\nsample-width = " << kWidth << "\ninputs = " << kChannels << "\noutputs = " << kChannels
            << "\nbuffer-sizes = " << kGranularity << " " << kLargest << " " << kGranularity << " "
            << kGranularity << "\n";
        for (int p = 1; p < kUnits; ++p) {
            out << "[unit " << p << "]\nsame-as = 0\n";
        }
    }
    const std::string dir = folder.Path() + "/out";
    const std::string log = folder.Path() + "/host.log";
    const pid_t host = test::StartLogged({KQ_HOST_BINARY, "--seconds", "3600", "--quiet", "--allow-loss",
                                          "--scenario", scenario, "--out", dir},
                                         log);
    ASSERT_GT(host, 0);
    std::vector<int> all(kUnits);
    std::iota(all.begin(), all.end(), 0);
    std::vector<int> left = all;
    left.erase(left.begin() + gone);
    // true once the file holds that many halves of audio; false if the host
    // ended or it never does
    const auto audioIn = [&](const char* name, std::size_t units) {
        const std::size_t bytes =
            kWavHeaderBytes + kHalvesToWaitFor * static_cast<std::size_t>(SetBufferSize(static_cast<int>(units))) *
                                  units * kChannels * kWidth;
        const auto size = [&] {
            std::error_code error;
            const auto n = std::filesystem::file_size(dir + "/" + name, error);
            return error ? 0 : static_cast<std::size_t>(n);
        };
        return asio::test::Eventually([&] { return size() >= bytes || test::Ended(host); }) && size() >= bytes;
    };
    const auto clock = [&](const char* what) {
        return test::WaitExit(test::StartLogged({KQ_CLOCK_BINARY, "--scenario", scenario, what, std::to_string(gone)},
                                                folder.Path() + "/clock.log"));
    };
    const bool first = audioIn("recorded.wav", kUnits);
    const int unplugged = first ? clock("--unplug") : -1;
    const bool second = unplugged == 0 && audioIn("recorded-2.wav", kUnits - 1);
    const int replugged = second ? clock("--replug") : -1;
    const bool third = replugged == 0 && audioIn("recorded-3.wav", kUnits);
    kill(host, SIGINT);
    const int status = test::WaitExit(host);
    const std::string report = test::ReadWhole(log);
    SCOPED_TRACE(report);
    ASSERT_TRUE(first) << "no audio in recorded.wav";
    ASSERT_EQ(unplugged, 0) << test::ReadWhole(folder.Path() + "/clock.log");
    ASSERT_TRUE(second) << "no audio in recorded-2.wav after the unit went";
    ASSERT_EQ(replugged, 0) << test::ReadWhole(folder.Path() + "/clock.log");
    ASSERT_TRUE(third) << "no audio in recorded-3.wav after the unit came back";
    EXPECT_EQ(status, 4);

    // kqhost numbers the units by position, as kqclock does
    const std::string unit = "unit " + std::to_string(gone);
    // only the master's going is marked
    const std::string went = unit + " dropped out" + (gone == 0 ? " (it carried the clock)" : "") + "\n";
    const std::size_t dropped = report.find(went);
    const std::size_t back = report.find(unit + " came back");
    EXPECT_NE(dropped, std::string::npos) << went;
    EXPECT_NE(back, std::string::npos) << unit << " came back";
    EXPECT_LT(dropped, back) << "events in time order";
    for (const char* layout : {"layout 1 from [0-9.]+ s: 8 in, 8 out", "layout 2 from [0-9.]+ s: 6 in, 6 out",
                               "layout 3 from [0-9.]+ s: 8 in, 8 out"}) {
        EXPECT_TRUE(std::regex_search(report, std::regex(layout))) << layout;
    }
    EXPECT_EQ(report.find("layout 4 from"), std::string::npos);

    unsigned long long expected = 0, missed = 0;
    const std::size_t halves = report.find("halves: "), missing = report.find("missed halves: ");
    ASSERT_TRUE(halves != std::string::npos && std::sscanf(report.c_str() + halves, "halves: %llu", &expected) == 1);
    ASSERT_TRUE(missing != std::string::npos &&
                std::sscanf(report.c_str() + missing, "missed halves: %llu", &missed) == 1);
    const std::size_t lost = ExpectSignal(dir + "/recorded.wav", all, expected, gone) +
                             ExpectSignal(dir + "/recorded-2.wav", left, expected) +
                             ExpectSignal(dir + "/recorded-3.wav", all, expected);
    EXPECT_LE(lost, missed) << "halves lost inside the files are counted as missed";
}

INSTANTIATE_TEST_SUITE_P(EachPosition, KqhostReplug, ::testing::Range(0, kUnits),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Position" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kq::host
