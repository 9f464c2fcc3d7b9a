// Replies the driver must not trust: channel counts up to 255 a unit (up to
// 1020 channels against 256-entry in-use tables), identity lengths beyond
// the data area, granularities of 0 or below, limits and buffer sizes whose
// block does not fit 32 bits, sample widths of 0, 1, 3, 5 and beyond,
// latencies and rates out of range, buffer states with any half and time.
//
// Every row runs the same host session (discovery, every channel's info and
// numbers beyond them, buffer sizes, latencies, buffers for every channel
// offered, streaming with a host that fills every half it is given, stop,
// disposal, release) and states the answers the row must get. The address
// sanitizer stops any write outside a table or a block.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"
#include "tests/reliability-driver/DriverChecks.h"

namespace kq::asio::reliability {
namespace {

using namespace kq::kqwdm;
using test::UnitShape;

// ---- the rows ----------------------------------------------------------------------

struct Expected {
    bool found = true;
    int32_t inputs = 2;  // getChannels
    int32_t outputs = 2;
    ASIOError sizes = ASE_OK;  // getBufferSize
    int32_t granularity = 32;  // when answered: also min and preferred
    int32_t maxSize = 2048;
    ASIOSampleType type = ASIOSTInt32LSB;
    ASIOError create = ASE_OK;  // buffers for every channel offered
    ASIOError start = ASE_OK;
    // False where the kernel driver's replies may hand the host the half the
    // device is writing: the host then leaves the input halves unread (a torn
    // read is what such a kernel driver gives; where the halves lie is
    // checked all the same).
    bool inputsReadable = true;
};

struct ReplyCase {
    const char* name;
    std::vector<int> units;
    UnitShape shape;
    std::function<void(sim::Scenario&)> tweak;  // beyond the shape; may be empty
    sim::ReplyFilter filter;                    // may be empty
    int32_t frames;                             // asked of createBuffers; 0: the preferred size
    Expected expected;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

UnitShape Channels(uint32_t inputs, uint32_t outputs) {
    UnitShape shape;
    shape.inputs = inputs;
    shape.outputs = outputs;
    return shape;
}

UnitShape Width(int32_t width) {
    UnitShape shape;
    shape.sampleWidth = width;
    return shape;
}

sim::ReplyFilter Rewrite(uint32_t code, std::size_t offset, int32_t value) {
    return test::RewriteReply(code, offset, value);
}

// Several fields of one code.
sim::ReplyFilter RewriteSizes(int32_t maxSize, int32_t granularity) {
    return [maxSize, granularity](int, uint32_t code, uint8_t* reply, uint32_t bytes) {
        if (code == IOCTL_KQWDM_GET_BUFFER_SIZES && bytes == sizeof(KQWDM_BUFFER_SIZES)) {
            std::memcpy(reply + offsetof(KQWDM_BUFFER_SIZES, maxSize), &maxSize, sizeof maxSize);
            std::memcpy(reply + offsetof(KQWDM_BUFFER_SIZES, granularity), &granularity, sizeof granularity);
        }
    };
}

// Buffer states with any half word and any time stamp, in turn.
sim::ReplyFilter GarbledBufferStates() {
    auto next = std::make_shared<std::atomic<uint32_t>>(0);
    return [next](int, uint32_t code, uint8_t* reply, uint32_t bytes) {
        static const uint32_t kHalves[] = {0, 7, 0xFFFFFFFFu, 0, 0x80000000u, 0, 2, 1, 0, 1, 0};
        static const uint32_t kTimes[] = {0xFFFFFFFFu, 0, 0x80000000u, 12345, 0xFFFFFFFEu};
        if (code != IOCTL_KQWDM_GET_BUFFER_STATE || bytes != sizeof(KQWDM_BUFFER_STATE)) {
            return;
        }
        const uint32_t n = next->fetch_add(1);
        const uint32_t half = kHalves[n % (sizeof kHalves / sizeof kHalves[0])];
        const uint32_t time = kTimes[n % (sizeof kTimes / sizeof kTimes[0])];
        std::memcpy(reply + offsetof(KQWDM_BUFFER_STATE, currentHalf), &half, sizeof half);
        std::memcpy(reply + offsetof(KQWDM_BUFFER_STATE, timeStamp), &time, sizeof time);
    };
}

void IdentityLength(sim::Scenario& scenario, int position, uint32_t length) {
    sim::UnitScenario& unit = scenario.units[static_cast<std::size_t>(position)];
    unit.identityLengthSet = true;
    unit.identityLength = length;
}

// The simulated device writes every input sample of every unit at each
// tick. For a thousand channels that is more work than real time allows
// under a sanitizer on a busy core: the clock falls behind and takes the
// device's lock tick after tick, and the driver's polls, which land a whole
// period late, find the half they already had. Such a set runs on a clock a
// tenth of real time; what is checked here is the driver's answers, not its
// timing.
void SlowClock(sim::Scenario& scenario) { scenario.clockSpeed = 0.1; }

// Any half the kernel driver names is taken: the host may be handed the
// half the device is writing into.
Expected AnyHalf(Expected e) {
    e.inputsReadable = false;
    return e;
}

Expected NoSet() {
    Expected e;
    e.found = false;
    e.inputs = e.outputs = 0;
    e.sizes = ASE_NotPresent;
    e.create = ASE_NotPresent;
    e.start = ASE_NotPresent;
    return e;
}

Expected WithChannels(int32_t inputs, int32_t outputs, int32_t granularity = 32, int32_t maxSize = 2048) {
    Expected e;
    e.inputs = inputs;
    e.outputs = outputs;
    e.granularity = granularity;
    e.maxSize = maxSize;
    return e;
}

// Limits that cannot be scaled: no sizes, no buffers, nothing to start.
Expected NoSizes(int32_t channels = 2) {
    Expected e;
    e.inputs = e.outputs = channels;
    e.sizes = ASE_NotPresent;
    e.create = ASE_NoMemory;
    e.start = ASE_InvalidMode;
    return e;
}

Expected SizesButNoBlock(int32_t granularity, int32_t maxSize) {
    Expected e;
    e.granularity = granularity;
    e.maxSize = maxSize;
    e.create = ASE_NoMemory;
    e.start = ASE_InvalidMode;
    return e;
}

Expected OfWidth(ASIOSampleType type, bool streamed) {
    Expected e;
    e.type = type;
    e.create = streamed ? ASE_OK : ASE_NoMemory;
    e.start = streamed ? ASE_OK : ASE_InvalidMode;
    return e;
}

constexpr std::size_t kGranularityAt = offsetof(KQWDM_BUFFER_SIZES, granularity);
constexpr std::size_t kMaxSizeAt = offsetof(KQWDM_BUFFER_SIZES, maxSize);
constexpr std::size_t kWidthAt = offsetof(KQWDM_SAMPLE_WIDTH, sampleWidth);

const ReplyCase kReplyCases[] = {
    // 255 a unit, four units: 1020 channels a direction, 256 offered.
    {"FourUnitsOf255Channels", {0, 1, 2, 3}, Channels(255, 255), SlowClock, {}, 0, WithChannels(256, 256, 80, 5120)},
    {"TwoUnitsOf255InputsOnly", {0, 1}, Channels(255, 0), SlowClock, {}, 0, WithChannels(256, 0, 48, 3072)},
    {"OneUnitOf255Outputs", {0}, Channels(0, 255), {}, {}, 0, WithChannels(0, 255)},
    {"NoChannelsAtAll", {0, 1}, Channels(0, 0), {}, {}, 0, WithChannels(0, 0, 48, 3072)},
    // Identity lengths beyond the 2048-byte data area.
    {"MasterIdentity2049", {0, 1}, UnitShape(), [](sim::Scenario& s) { IdentityLength(s, 0, 2049); }, {}, 0,
     NoSet()},
    {"MasterIdentityAllOnes", {0}, UnitShape(), [](sim::Scenario& s) { IdentityLength(s, 0, 0xFFFFFFFFu); }, {}, 0,
     NoSet()},
    {"FurtherIdentityAllOnes", {0, 1}, UnitShape(), [](sim::Scenario& s) { IdentityLength(s, 1, 0xFFFFFFFFu); },
     {}, 0, WithChannels(2, 2)},
    // Granularities the scaling cannot divide by, limits it cannot scale.
    {"GranularityZero", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_BUFFER_SIZES, kGranularityAt, 0), 256,
     NoSizes()},
    {"GranularityNegative", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_BUFFER_SIZES, kGranularityAt, -32), 256,
     NoSizes()},
    {"GranularityMostNegative", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_BUFFER_SIZES, kGranularityAt, INT_MIN),
     256, NoSizes()},
    {"MaximumBelowGranularity", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_BUFFER_SIZES, kMaxSizeAt, 16), 256,
     NoSizes()},
    {"MaximumNegative", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_BUFFER_SIZES, kMaxSizeAt, INT_MIN), 256,
     NoSizes()},
    {"ScaledMaximumBeyond32Bits", {0, 1, 2, 3}, UnitShape(), {}, RewriteSizes(INT_MAX, 1), 256, NoSizes(8)},
    {"ScaledGranularityBeyond32Bits", {0, 1, 2, 3}, UnitShape(), {}, RewriteSizes(INT_MAX, INT_MAX), 256,
     NoSizes(8)},
    // Limits that fit, buffer sizes whose block does not: a block beyond
    // 4 GiB, a half beyond 2 GiB.
    {"BlockBeyond32Bits", {0}, UnitShape(), {}, RewriteSizes(INT_MAX, 16), 1 << 28,
     SizesButNoBlock(16, INT_MAX / 16 * 16)},
    {"HalfBeyond31Bits", {0}, UnitShape(), {}, RewriteSizes(INT_MAX, 16), 1 << 29,
     SizesButNoBlock(16, INT_MAX / 16 * 16)},
    // Sample widths.
    {"WidthZero", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_SAMPLE_WIDTH, kWidthAt, 0), 0,
     OfWidth(ASIOSTInt16LSB, false)},
    {"WidthOne", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_SAMPLE_WIDTH, kWidthAt, 1), 0,
     OfWidth(ASIOSTInt16LSB, false)},
    {"WidthTwo", {0}, Width(2), {}, {}, 0, OfWidth(ASIOSTInt16LSB, true)},
    {"WidthThree", {0}, Width(3), {}, {}, 0, OfWidth(ASIOSTInt24LSB, true)},
    {"WidthFive", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_SAMPLE_WIDTH, kWidthAt, 5), 0,
     OfWidth(ASIOSTInt16LSB, false)},
    {"WidthHuge", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_SAMPLE_WIDTH, kWidthAt, INT_MAX), 0,
     OfWidth(ASIOSTInt16LSB, false)},
    {"WidthNegative", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_SAMPLE_WIDTH, kWidthAt, -4), 0,
     OfWidth(ASIOSTInt16LSB, false)},
    // A width the device does not use: the device refuses the mapping.
    {"WidthThreeOnAFourByteDevice", {0}, UnitShape(), {}, Rewrite(IOCTL_KQWDM_GET_SAMPLE_WIDTH, kWidthAt, 3), 0,
     OfWidth(ASIOSTInt24LSB, false)},
    // Buffer states with any half and time stamp: halves 0 and 1 only.
    {"BufferStatesGarbled", {0, 1}, UnitShape(), {}, GarbledBufferStates(), 0,
     AnyHalf(WithChannels(4, 4, 48, 3072))},
};

// ---- the session -----------------------------------------------------------------

// Channel numbers a host might try, beyond those that exist.
const int32_t kProbedChannels[] = {INT_MIN, -1, 0, 1, 2, 3, 254, 255, 256, 257, 1019, 1020, INT_MAX};

void CheckChannelInfos(AsioOurs& driver, const Expected& e) {
    for (const bool isInput : {true, false}) {
        const int32_t total = isInput ? e.inputs : e.outputs;
        for (const int32_t channel : kProbedChannels) {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = isInput ? ASIOTrue : ASIOFalse;
            std::memset(info.name, '#', sizeof info.name);
            const ASIOError expected =
                !e.found ? ASE_NotPresent : channel >= 0 && channel < total ? ASE_OK : ASE_InvalidParameter;
            EXPECT_EQ(driver.getChannelInfo(&info), expected) << (isInput ? "input " : "output ") << channel;
            if (expected == ASE_OK) {
                EXPECT_EQ(info.type, e.type);
                EXPECT_EQ(info.isActive, ASIOFalse);
                // Named and terminated within the field, or left as it was.
                EXPECT_TRUE(info.name[0] == '#' || std::memchr(info.name, '\0', sizeof info.name) != nullptr);
            } else {
                EXPECT_EQ(info.name[0], '#') << "a refused channel got a name";
            }
        }
    }
}

// A host that fills every output half it is given with the whole half, and
// reads every input half (unless told not to), as the type it was told says.
class FillingHost {
public:
    FillingHost(std::vector<ASIOBufferInfo>* infos, std::size_t halfBytes, bool readInputs)
        : m_infos(infos), m_halfBytes(halfBytes), m_readInputs(readInputs) {
        host.onSwitch = [this](int n, int32_t index) {
            if (index != 0 && index != 1) {
                badIndex = true;
                return;
            }
            if (n > 0 && index == m_lastIndex) {
                repeatedIndex = true;
            }
            m_lastIndex = index;
            FillHalf(index, n);
        };
    }
    void FillHalf(int32_t index, int n) {
        for (const ASIOBufferInfo& info : *m_infos) {
            auto* half = static_cast<uint8_t*>(info.buffers[index]);
            if (info.isInput != ASIOFalse) {
                for (std::size_t i = 0; m_readInputs && i < m_halfBytes; ++i) {
                    m_sum += half[i];
                }
            } else {
                std::memset(half, n & 0xFF, m_halfBytes);
            }
        }
    }

    test::TestHost host;
    std::atomic<bool> badIndex{false};
    std::atomic<bool> repeatedIndex{false};

private:
    std::vector<ASIOBufferInfo>* m_infos;
    std::size_t m_halfBytes;
    bool m_readInputs;
    int32_t m_lastIndex = -1;
    uint64_t m_sum = 0;
};

void RunSession(const ReplyCase& c) {
    const Expected& e = c.expected;
    sim::Scenario scenario = test::ShapedScenario(c.units, c.shape);
    if (c.tweak) {
        c.tweak(scenario);
    }
    test::InstalledDevice installed(scenario);
    if (c.filter) {
        installed.Device().SetReplyFilter(c.filter);
    }
    auto driver = std::make_unique<AsioOurs>(nullptr);
    EXPECT_EQ(driver->init(nullptr), e.found ? ASIOTrue : ASIOFalse);

    int32_t inputs = -1;
    int32_t outputs = -1;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), e.found ? ASE_OK : ASE_NotPresent);
    EXPECT_EQ(inputs, e.inputs);
    EXPECT_EQ(outputs, e.outputs);
    CheckChannelInfos(*driver, e);

    int32_t sizes[4] = {-7, -7, -7, -7};
    EXPECT_EQ(driver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), e.sizes);
    if (e.sizes == ASE_OK) {
        EXPECT_EQ(sizes[0], e.granularity);
        EXPECT_EQ(sizes[1], e.maxSize);
        EXPECT_EQ(sizes[2], e.granularity);
        EXPECT_EQ(sizes[3], e.granularity);
    } else {
        EXPECT_EQ(sizes[0], -7) << "written although not answered";
        EXPECT_EQ(sizes[3], -7);
    }
    int32_t latencies[2] = {-7, -7};
    EXPECT_EQ(driver->getLatencies(&latencies[0], &latencies[1]), e.found ? ASE_OK : ASE_NotPresent);
    if (e.found) {
        EXPECT_GE(latencies[0], 0);
        EXPECT_GE(latencies[1], 0);
    }

    const int32_t frames = c.frames != 0 ? c.frames : e.granularity;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(*driver);
    const std::size_t halfBytes = BytesPerSample(e.type) * static_cast<std::size_t>(frames);
    FillingHost host(&infos, halfBytes, e.inputsReadable);
    const ASIOError created =
        driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.host.Callbacks());
    EXPECT_EQ(created, e.create);
    if (created == ASE_OK) {
        EXPECT_TRUE(HalvesInsideBlocks(*driver, infos.data(), static_cast<int>(infos.size()), frames));
        host.FillHalf(0, 0);
        host.FillHalf(1, 0);
    }

    const ASIOError started = driver->start();
    EXPECT_EQ(started, e.start);
    if (started == ASE_OK) {
        EXPECT_TRUE(test::StreamDelivers([&] { return host.host.Switches() >= 6; }));
        EXPECT_EQ(driver->stop(), ASE_OK);
        EXPECT_FALSE(host.badIndex.load());
        EXPECT_FALSE(host.repeatedIndex.load());
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
        const uint64_t samples = (uint64_t{position.hi} << 32) | position.lo;
        EXPECT_EQ(samples, static_cast<uint64_t>(host.host.Switches()) * static_cast<uint32_t>(frames));
    }
    const ASIOError disposed = driver->disposeBuffers();
    EXPECT_EQ(disposed, !e.found ? ASE_NotPresent : created == ASE_OK ? ASE_OK : ASE_InvalidMode);
    driver.reset();
    ExpectDeviceReleased(installed.Device());
}

class UntrustedReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(UntrustedReply, GetsItsDefinedAnswer) { RunSession(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Driver, UntrustedReply, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// ---- latencies and rates ---------------------------------------------------------

struct LatencyCase {
    const char* name;
    int32_t extraInput;
    int32_t extraOutput;
    int32_t expectedInput;
    int32_t expectedOutput;
};

void PrintTo(const LatencyCase& c, std::ostream* out) { *out << c.name; }

class UntrustedLatency : public ::testing::TestWithParam<LatencyCase> {};

// Each sum of extra latency and buffer stays within 0 .. 2^31 - 1.
TEST_P(UntrustedLatency, StaysWithinRange) {
    const LatencyCase& c = GetParam();
    UnitShape shape;
    shape.inputLatency = c.extraInput;
    shape.outputLatency = c.extraOutput;
    test::InstalledDevice installed(test::ShapedScenario({0}, shape));
    AsioOurs driver(nullptr);
    int32_t input = 0;
    int32_t output = 0;
    EXPECT_EQ(driver.getLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(input, c.expectedInput);
    EXPECT_EQ(output, c.expectedOutput);
}

INSTANTIATE_TEST_SUITE_P(Driver, UntrustedLatency,
                         ::testing::Values(LatencyCase{"Negative", -1000, INT_MIN, 0, 0},
                                           LatencyCase{"NegativeWithinTheBuffer", -31, -32, 1, 0},
                                           LatencyCase{"Largest", INT_MAX, INT_MAX - 31, INT_MAX, INT_MAX},
                                           LatencyCase{"JustFitting", INT_MAX - 32, 0, INT_MAX, 32}),
                         [](const ::testing::TestParamInfo<LatencyCase>& info) {
                             return std::string(info.param.name);
                         });

// Rates the device may report are taken as they are; nothing divides by them.
TEST(UntrustedRate, AnyReportedRateIsTheDevicesRate) {
    for (const uint32_t rate : {0u, 1u, 0xFFFFFFFFu}) {
        test::InstalledDevice installed(test::ShapedScenario({0}));
        installed.Device().SetReplyFilter(
            Rewrite(IOCTL_KQWDM_GET_SAMPLE_RATE, offsetof(KQWDM_SAMPLE_RATE, sampleRate), static_cast<int32_t>(rate)));
        AsioOurs driver(nullptr);
        ASIOSampleRate reported = -1;
        EXPECT_EQ(driver.getSampleRate(&reported), ASE_OK);
        EXPECT_EQ(reported, static_cast<double>(rate));
        EXPECT_EQ(driver.canSampleRate(static_cast<double>(rate)), ASE_OK);
        EXPECT_EQ(driver.canSampleRate(static_cast<double>(rate) + 1), ASE_NoClock);
    }
}

// ---- what the kernel driver writes back into a registration ------------------------

// The registration record goes back to the kernel driver as it wrote it; the
// driver's own view of which unit is the master does not come from it.
struct RegistrationCase {
    const char* name;
    int position;         // whose registration reply is rewritten, and who drops out
    uint32_t masterFlag;  // what the reply says
};

void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }

class RegistrationWrittenBack : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationWrittenBack, DoesNotDecideWhoIsTheMaster) {
    const RegistrationCase& c = GetParam();
    test::InstalledDevice installed(test::ShapedScenario({0, 1}));
    installed.Device().SetReplyFilter([c](int position, uint32_t code, uint8_t* reply, uint32_t bytes) {
        if (code == IOCTL_KQWDM_REGISTER_UNIT && position == c.position && bytes == sizeof(KQWDM_REGISTRATION)) {
            std::memcpy(reply + offsetof(KQWDM_REGISTRATION, masterFlag), &c.masterFlag, sizeof c.masterFlag);
            std::memset(reply + offsetof(KQWDM_REGISTRATION, resetEvent), 0xA5, 8);
        }
    });
    AsioOurs driver(nullptr);
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    FillingHost host(&infos, 4 * 48, true);
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 48, host.host.Callbacks()),
              ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(test::StreamDelivers([&] { return host.host.Switches() >= 3; }));

    ASSERT_TRUE(installed.Device().UnplugUnit(c.position));
    ASSERT_TRUE(test::Eventually([&] { return installed.Count(c.position, IOCTL_KQWDM_UNREGISTER_UNIT) == 1; }));
    ASSERT_TRUE(test::Eventually([&] { return host.host.ResetRequests() == 1; }));
    // A second event for the same unit: nothing at all (the thread takes it
    // before the reset event signalled after it).
    plat::SetEvent(driver.m_thread.DeviceEvent(c.position));
    plat::SetEvent(driver.m_thread.DeviceEvent(kResetEventIndex));
    ASSERT_TRUE(test::Eventually([&] { return host.host.ResetRequests() == 2; }));
    EXPECT_EQ(installed.Count(c.position, IOCTL_KQWDM_UNREGISTER_UNIT), 1u);
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(host.host.ResetRequests(), 2);
    EXPECT_EQ(driver.m_thread.m_pMaster, &driver.m_thread.m_units[0]);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(Driver, RegistrationWrittenBack,
                         ::testing::Values(RegistrationCase{"FurtherUnitClaimsTheMasterFlag", 1, 1},
                                           RegistrationCase{"MasterReturnsNoMasterFlag", 0, 0}),
                         [](const ::testing::TestParamInfo<RegistrationCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kq::asio::reliability
