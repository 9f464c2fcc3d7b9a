// A unit that drops out or comes back while four units stream. The driver
// asks the host for a reset; a host that answers it as hosts do (stop,
// disposeBuffers, release, a new driver object, init, createBuffers for
// every channel, start) streams on with the units connected then: after a
// drop the units that remain, the first of them the master; after the unit
// is plugged back in, all four. In every set each input half the host gets
// is the device's test signal of the unit and channel that this set gives
// the channel number, bit for bit, and each output half the device plays
// carries what the host wrote for that unit and channel.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "simulated-device/TestSignal.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using kqwdm::kUnitPositions;

constexpr int kWidth = 4;            // bytes per sample of the default unit shape
constexpr int kChannelsPerUnit = 2;  // its inputs, and its outputs
// Halves heard on every channel of a set before its check is judged.
constexpr int kHalvesPerChannel = 8;

const std::vector<int> kAllUnits = {0, 1, 2, 3};

// What the host plays on output `channel` of the unit at `position`: one
// value per unit and channel, never zero.
int32_t OutputMark(int position, int channel) { return 0x01010000 * (position + 1) + 0x0101 * (channel + 1); }

// Counts, per unit position and channel, the halves that were what they
// should be and those that were not.
class Tallies {
public:
    void Clear() {
        for (auto& unit : m_tallies) {
            for (Tally& tally : unit) {
                tally.good = 0;
                tally.wrong = 0;
            }
        }
    }
    void Count(int position, int channel, bool good) {
        Tally& tally = m_tallies[static_cast<std::size_t>(position)][static_cast<std::size_t>(channel)];
        (good ? tally.good : tally.wrong).fetch_add(1);
    }
    int Good(int position, int channel) const { return At(position, channel).good.load(); }
    int Wrong(int position, int channel) const { return At(position, channel).wrong.load(); }

private:
    struct Tally {
        std::atomic<int> good{0};
        std::atomic<int> wrong{0};
    };
    const Tally& At(int position, int channel) const {
        return m_tallies[static_cast<std::size_t>(position)][static_cast<std::size_t>(channel)];
    }
    std::array<std::array<Tally, kChannelsPerUnit>, kUnitPositions> m_tallies;
};

// How many samples of a half are zero and how many are as expected.
struct HalfVerdict {
    int32_t zeros = 0;
    int32_t expected = 0;
};

// Every output half the device plays: the mark of its unit and channel in
// every sample, or all zero as long as the host has not written it in this
// set. Runs on the device's clock thread under its lock; cleared between
// sets, while no unit streams.
class OutputCheck final : public sim::CaptureSink {
public:
    void OnOutputCaptured(const sim::CapturedHalf& half) override {
        for (uint32_t c = 0; c < half.outputs && c < kChannelsPerUnit; ++c) {
            const int channel = static_cast<int>(c);
            HalfVerdict verdict;
            for (int32_t f = 0; f < half.frames; ++f) {
                const int32_t sample = sim::LoadSample(half.Channel(c) + f * half.width, half.width);
                verdict.zeros += sample == 0 ? 1 : 0;
                verdict.expected += sample == OutputMark(half.position, channel) ? 1 : 0;
            }
            bool& seen = m_markSeen[static_cast<std::size_t>(half.position)][c][static_cast<std::size_t>(half.half)];
            if (verdict.expected == half.frames) {
                seen = true;
                tallies.Count(half.position, channel, true);
            } else if (verdict.zeros != half.frames || seen) {
                tallies.Count(half.position, channel, false);
            }
        }
    }
    void Clear() {
        tallies.Clear();
        m_markSeen = {};
    }
    Tallies tallies;

private:
    std::array<std::array<std::array<bool, 2>, kChannelsPerUnit>, kUnitPositions> m_markSeen{};
};

// One driver object as a host holds it, from its creation to its release,
// streaming every channel of the set of units at `positions` (in position
// order, as the set numbers its channels).
class HostSession {
public:
    HostSession(sim::SimulatedDevice& device, OutputCheck& outputs, std::vector<int> positions)
        : m_device(device), m_outputs(outputs), m_positions(std::move(positions)) {
        HRESULT result = S_OK;
        com::INonDelegatingUnknown* inner = CreateAsioOurs(nullptr, &result);
        void* face = nullptr;
        if (inner != nullptr && inner->InnerQueryInterface(kAsioClassId, &face) == S_OK) {
            m_asio = static_cast<IASIO*>(face);
            m_driver = static_cast<AsioOurs*>(inner);
        }
    }
    ~HostSession() { Release(); }
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    AsioOurs& Driver() { return *m_driver; }
    int32_t Frames() const { return m_frames; }
    test::TestHost& Host() { return m_host; }

    // init, createBuffers for every channel at the preferred size, start
    // (the first unit of the set carries the clock); then every channel is
    // heard bit for bit.
    void StreamBitForBit() {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(ExpectBitForBit());
    }

    // The host learns of a change of the device set and answers: stop,
    // disposeBuffers (the release follows).
    void AnswerResetRequest() {
        EXPECT_TRUE(test::Eventually([this] { return m_host.ResetRequests() >= 1; })) << "no reset request";
        StopAndDispose();
    }

    void StopAndDispose() {
        if (m_asio != nullptr) {
            EXPECT_EQ(m_asio->stop(), ASE_OK);
            EXPECT_EQ(m_asio->disposeBuffers(), ASE_OK);
        }
    }

    // The host's last reference: the object goes.
    void Release() {
        if (m_asio != nullptr) {
            EXPECT_EQ(m_asio->Release(), 0u);
            m_asio = nullptr;
            m_driver = nullptr;
        }
    }

private:
    struct InputState {
        std::atomic<int> verified{0};
        std::atomic<int> wrong{0};
        bool signalSeen[2] = {};  // per half (callbacks only)
    };

    void Start() {
        ASSERT_NE(m_asio, nullptr);
        ASSERT_EQ(m_asio->init(nullptr), ASIOTrue);
        int32_t inputs = 0, outputs = 0, min = 0, max = 0, granularity = 0;
        ASSERT_EQ(m_asio->getChannels(&inputs, &outputs), ASE_OK);
        const auto expected = static_cast<int32_t>(kChannelsPerUnit * m_positions.size());
        ASSERT_EQ(inputs, expected);
        ASSERT_EQ(outputs, expected);
        ASSERT_EQ(m_asio->getBufferSize(&min, &max, &m_frames, &granularity), ASE_OK);
        m_infos = test::AllChannels(*m_driver);
        m_inputs = std::vector<InputState>(static_cast<std::size_t>(inputs));
        for (int32_t ch = 0; ch < outputs; ++ch) {
            std::vector<uint8_t> half(static_cast<std::size_t>(m_frames) * kWidth);
            for (int32_t f = 0; f < m_frames; ++f) {
                sim::StoreSample(half.data() + f * kWidth, OutputMark(PositionOf(ch), ch % kChannelsPerUnit), kWidth);
            }
            m_played.push_back(std::move(half));
        }
        m_outputs.Clear();
        m_host.onSwitch = [this](int, int32_t index) { OnSwitch(index); };
        ASSERT_EQ(m_asio->createBuffers(m_infos.data(), static_cast<int32_t>(m_infos.size()), m_frames,
                                        m_host.Callbacks()),
                  ASE_OK);
        ASSERT_EQ(m_asio->start(), ASE_OK);
        EXPECT_EQ(m_device.Clock().masterPosition, m_positions.front());
    }

    // Every channel has been heard as it should be often enough, or a half
    // was not what it should be.
    bool Judged() const {
        for (std::size_t ch = 0; ch < m_inputs.size(); ++ch) {
            const InputState& input = m_inputs[ch];
            const int position = PositionOf(static_cast<int32_t>(ch));
            const int channel = static_cast<int>(ch) % kChannelsPerUnit;
            if (input.wrong.load() > 0 || m_outputs.tallies.Wrong(position, channel) > 0) {
                return true;
            }
            if (input.verified.load() < kHalvesPerChannel ||
                m_outputs.tallies.Good(position, channel) < kHalvesPerChannel) {
                return false;
            }
        }
        return true;
    }

    // Waits until every channel was heard and checks that nothing was wrong.
    void ExpectBitForBit() {
        ASSERT_TRUE(test::StreamDelivers([this] { return Judged(); }));
        m_checking = false;  // what comes next, a unit leaving, is not this set's to judge
        for (std::size_t ch = 0; ch < m_inputs.size(); ++ch) {
            const int position = PositionOf(static_cast<int32_t>(ch));
            const int channel = static_cast<int>(ch) % kChannelsPerUnit;
            SCOPED_TRACE("channel " + std::to_string(ch) + ": unit " + std::to_string(position) + ", channel " +
                         std::to_string(channel));
            EXPECT_EQ(m_inputs[ch].wrong.load(), 0) << "input halves that are not the unit's test signal";
            EXPECT_EQ(m_outputs.tallies.Wrong(position, channel), 0) << "output halves the unit played wrongly";
        }
        EXPECT_EQ(m_host.ResetRequests(), 0) << "a reset request while the set was whole";
    }

    int PositionOf(int32_t channel) const {
        return m_positions[static_cast<std::size_t>(channel / kChannelsPerUnit)];
    }

    void OnSwitch(int32_t index) {
        if (!m_checking.load()) {
            return;
        }
        for (const ASIOBufferInfo& info : m_infos) {
            if (info.isInput != ASIOFalse) {
                CheckInput(info, index);
            } else {
                std::memcpy(info.buffers[index], m_played[static_cast<std::size_t>(info.channelNum)].data(),
                            m_played[0].size());
            }
        }
    }

    // A half is the test signal from the frame the device last recorded into
    // it, or all zero as long as the device has not recorded it in this set.
    void CheckInput(const ASIOBufferInfo& info, int32_t index) {
        const int position = PositionOf(info.channelNum);
        const int channel = info.channelNum % kChannelsPerUnit;
        InputState& input = m_inputs[static_cast<std::size_t>(info.channelNum)];
        const uint64_t first = m_device.Unit(position).halfFirstFrame[index];
        const auto* half = static_cast<const uint8_t*>(info.buffers[index]);
        HalfVerdict verdict;
        for (int32_t f = 0; f < m_frames; ++f) {
            const int32_t sample = sim::LoadSample(half + f * kWidth, kWidth);
            verdict.zeros += sample == 0 ? 1 : 0;
            const uint64_t frame = first + static_cast<uint64_t>(f);
            verdict.expected +=
                first != sim::kNoFrame && sample == sim::TestSignalSample(position, channel, frame, kWidth) ? 1 : 0;
        }
        if (verdict.expected == m_frames) {
            input.signalSeen[index] = true;
            input.verified.fetch_add(1);
        } else if (verdict.zeros != m_frames || input.signalSeen[index]) {
            input.wrong.fetch_add(1);
        }
    }

    sim::SimulatedDevice& m_device;
    OutputCheck& m_outputs;
    const std::vector<int> m_positions;
    IASIO* m_asio = nullptr;
    AsioOurs* m_driver = nullptr;
    test::TestHost m_host;
    int32_t m_frames = 0;
    std::vector<ASIOBufferInfo> m_infos;
    std::vector<InputState> m_inputs;
    std::vector<std::vector<uint8_t>> m_played;
    std::atomic<bool> m_checking{true};
};

std::string ErrorMessageOf(AsioOurs& driver) {
    char text[kErrorMessageBytes];
    driver.getErrorMessage(text);
    return text;
}

class UnitSetChange : public ::testing::TestWithParam<int> {};

TEST_P(UnitSetChange, HostThatResetsStreamsOnWithTheUnitsConnected) {
    const int dropped = GetParam();
    std::vector<int> remaining;
    for (const int p : kAllUnits) {
        if (p != dropped) {
            remaining.push_back(p);
        }
    }
    OutputCheck outputs;  // outlives the device, which plays into it
    test::InstalledDevice installed(test::ShapedScenario(kAllUnits));
    sim::SimulatedDevice& device = installed.Device();
    device.SetCaptureSink(&outputs);

    {
        SCOPED_TRACE("four units");
        HostSession four(device, outputs, kAllUnits);
        ASSERT_NO_FATAL_FAILURE(four.StreamBitForBit());
        ASSERT_TRUE(device.UnplugUnit(dropped));
        four.AnswerResetRequest();
        // The unit stays in this object's set: it makes no buffers again, and
        // says why.
        std::vector<ASIOBufferInfo> infos = test::AllChannels(four.Driver());
        EXPECT_EQ(four.Driver().createBuffers(infos.data(), static_cast<int32_t>(infos.size()), four.Frames(),
                                              four.Host().Callbacks()),
                  ASE_NoMemory);
        EXPECT_EQ(ErrorMessageOf(four.Driver()), kUnitGoneMessage);
    }
    {
        SCOPED_TRACE("unit " + std::to_string(dropped) + " dropped out");
        HostSession three(device, outputs, remaining);
        ASSERT_NO_FATAL_FAILURE(three.StreamBitForBit());
        ASSERT_TRUE(device.ReplugUnit(dropped));
        three.AnswerResetRequest();
    }
    {
        SCOPED_TRACE("unit " + std::to_string(dropped) + " plugged back in");
        HostSession four(device, outputs, kAllUnits);
        ASSERT_NO_FATAL_FAILURE(four.StreamBitForBit());
        four.StopAndDispose();
    }
    for (const int p : kAllUnits) {
        SCOPED_TRACE("unit " + std::to_string(p));
        EXPECT_FALSE(device.Unit(p).mappingPending);
        EXPECT_EQ(device.Unit(p).openHandles, 0);
        EXPECT_EQ(device.PersistentState(p).registered, 0u);
    }
}

// A driver object whose set lost a unit never streams again, not even once
// the unit is back: the unit's registration and mapping went with the drop,
// and a set streaming without them would not hear the unit's next drop.
TEST(LostUnit, SetStaysRefusedWhenTheUnitComesBack) {
    test::InstalledDevice installed(test::ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    int32_t min = 0, max = 0, frames = 0, granularity = 0;
    ASSERT_EQ(driver.getBufferSize(&min, &max, &frames, &granularity), ASE_OK);
    const auto count = static_cast<int32_t>(infos.size());
    ASSERT_EQ(driver.createBuffers(infos.data(), count, frames, host.Callbacks()), ASE_OK);
    ASSERT_TRUE(installed.Device().UnplugUnit(1));
    ASSERT_TRUE(test::Eventually([&] { return host.ResetRequests() == 1; }));
    ASSERT_TRUE(installed.Device().ReplugUnit(1));
    ASSERT_TRUE(test::Eventually([&] { return host.ResetRequests() == 2; }));
    EXPECT_EQ(driver.start(), ASE_NotPresent);
    EXPECT_EQ(ErrorMessageOf(driver), kUnitGoneMessage);
    EXPECT_EQ(driver.createBuffers(infos.data(), count, frames, host.Callbacks()), ASE_NoMemory);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver.createBuffers(infos.data(), count, frames, host.Callbacks()), ASE_NoMemory);
    EXPECT_EQ(ErrorMessageOf(driver), kUnitGoneMessage);
    EXPECT_FALSE(installed.Device().Unit(1).mappingPending);
}

INSTANTIATE_TEST_SUITE_P(EachPosition, UnitSetChange, ::testing::Range(0, kUnitPositions),
                         [](const ::testing::TestParamInfo<int>& info) { return "Unit" + std::to_string(info.param); });

}  // namespace
}  // namespace kq::asio
