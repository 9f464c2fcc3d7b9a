// Sequences of host calls with arguments from the input, against a healthy
// simulated device (one to four units of a shape from the input, or none):
// every IASIO method with null pointers, channel numbers, channel counts,
// buffer sizes, rates, clock references and selectors of any value, in any
// order, with buffer events between them, and the COM face.
//
// Each answer is compared with a model of the driver's state (device set,
// buffers, running, channels asked for, switches since start): the result
// code, what is written and what is not, the sample position. After the last
// release nothing is left in the device.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/com/Guid.h"
#include "asio-driver/driver/DriverConstants.h"
#include "fuzz/driver_fuzz_support.h"
#include "fuzz/support/FuzzCheck.h"
#include "platform/DeviceIo.h"
#include "platform/posix/PosixRecorder.h"

namespace {

using namespace kq;
using asio::AsioOurs;

// Each input makes between 1 and this many host calls.
constexpr int kMaxCalls = 40;
// Room for more entries than a direction has channels (256 + 256).
constexpr int32_t kMaxEntries = 600;

// Rates around 48000 inside and outside the ±0.1 window CallRates allows, signed zeros, extremes,
// infinities and NaN, which fails both comparisons and so is never near.
const double kInterestingRates[] = {0.0, -0.0, 44100.0, 48000.0, 48000.05, 48000.1, 47999.9, 96000.0,
                         DBL_MAX, -DBL_MAX, DBL_MIN, std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
// Boundary values for channel numbers, counts, sizes and selectors, plus the int32 extremes.
const int32_t kNumbers[] = {0, 1, 2, 3, 4, 16, 17, 255, 256, 511, 512, 1019, 1020, -1, INT_MIN, INT_MAX};

template <typename T, std::size_t N>
const T& Pick(FuzzedDataProvider& input, const T (&table)[N]) {
    return table[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// Half the time a boundary value from kNumbers, otherwise any int32.
int32_t Number(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? Pick(input, kNumbers) : input.ConsumeIntegral<int32_t>();
}

// Healthy units of one shape.
sim::Scenario ScenarioFromInput(FuzzedDataProvider& input) {
    static const uint32_t kChannels[] = {2, 0, 1, 3, 64, 255};
    static const int32_t kWidths[] = {4, 2, 3};
    // Small limits: the blocks stay small (and quick to clear) with 255 channels.
    static const kqwdm::KQWDM_BUFFER_SIZES kSizes[] = {{32, 256, 32, 32}, {40, 400, 40, 40}, {16, 64, 16, 16}};
    sim::Scenario scenario;
    scenario.clockSpeed = 1e-6;
    // Each of the four low bits makes one unit present; unlike DriverScenarioFromInput, 0 leaves
    // no unit at all, so the no-device answers get tested. Every present unit shares one shape.
    const auto present = input.ConsumeIntegralInRange<uint8_t>(0, 15);
    const uint32_t inputs = Pick(input, kChannels);
    const uint32_t outputs = Pick(input, kChannels);
    const int32_t width = Pick(input, kWidths);
    const kqwdm::KQWDM_BUFFER_SIZES sizes = Pick(input, kSizes);
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if ((present & (1u << p)) != 0) {
            sim::UnitScenario& unit = scenario.units[static_cast<std::size_t>(p)];
            unit.present = true;
            unit.inputs = inputs;
            unit.outputs = outputs;
            unit.sampleWidth = width;
            unit.bufferSizes = sizes;
        }
    }
    return scenario;
}

// What the driver's state should be.
struct Model {
    bool found = false;
    int32_t inputs = 0;  // channels offered a direction
    int32_t outputs = 0;
    int32_t granularity = 0;
    int32_t maxSize = 0;
    double rate = 0;
    bool buffers = false;
    bool running = false;
    int32_t bufferSize = 0;
    // The (isInput, channel) pairs of the last accepted createBuffers; duplicates collapse to one
    // pair.
    std::set<std::pair<bool, int32_t>> active;
    // Counts the switch start itself makes plus one per switch from a buffer event.
    uint64_t switchesSinceStart = 0;
    uint32_t framesPerSwitch = 0;  // the buffer size the last start streamed
    // Set by the first accepted start and never cleared, so after a stop or dispose the position
    // still follows the last start.
    bool started = false;
};

// infos keeps the accepted entries alive for as long as the host may use them.
struct Run {
    AsioOurs& driver;
    fuzz::FuzzHost& host;
    Model model;
    std::vector<ASIOBufferInfo> infos;
};

// Without a device every call must answer ASE_NotPresent whatever its arguments, so presence is
// checked before anything else.
ASIOError NotPresentOr(const Model& m, ASIOError result) { return m.found ? result : ASE_NotPresent; }

// -7 marks an untouched output; each pointer is null with a chance of 1 in 6, and a refusal must
// leave the other one unwritten.
void CallGetChannels(Run& r, FuzzedDataProvider& input) {
    int32_t in = -7;
    int32_t out = -7;
    const bool nullIn = input.ConsumeIntegralInRange<int>(0, 5) == 0;
    const bool nullOut = input.ConsumeIntegralInRange<int>(0, 5) == 0;
    const ASIOError result = r.driver.getChannels(nullIn ? nullptr : &in, nullOut ? nullptr : &out);
    KQ_FUZZ_CHECK(result == NotPresentOr(r.model, nullIn || nullOut ? ASE_InvalidParameter : ASE_OK));
    if (result == ASE_OK) {
        KQ_FUZZ_CHECK(in == r.model.inputs && out == r.model.outputs);
    } else if (nullIn || nullOut) {
        KQ_FUZZ_CHECK((nullIn || in == -7) && (nullOut || out == -7));
    }
}

// Any nonzero isInput counts as input; channel numbers cluster around -1 and the 256 limit. name
// is pre-filled with '#' so a write shows up.
void CallGetChannelInfo(Run& r, FuzzedDataProvider& input) {
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
        KQ_FUZZ_CHECK(r.driver.getChannelInfo(nullptr) == NotPresentOr(r.model, ASE_InvalidParameter));
        return;
    }
    ASIOChannelInfo info{};
    info.isInput = input.ConsumeBool() ? Number(input) : ASIOFalse;
    info.channel = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 257) : Number(input);
    std::memset(info.name, '#', sizeof info.name);
    const bool isInput = info.isInput != ASIOFalse;
    const int32_t total = isInput ? r.model.inputs : r.model.outputs;
    const bool exists = info.channel >= 0 && info.channel < total;
    const ASIOError result = r.driver.getChannelInfo(&info);
    KQ_FUZZ_CHECK(result == NotPresentOr(r.model, exists ? ASE_OK : ASE_InvalidParameter));
    if (result == ASE_OK) {
        const bool active = r.model.buffers && r.model.active.count({isInput, info.channel}) != 0;
        KQ_FUZZ_CHECK(info.isActive == (active ? ASIOTrue : ASIOFalse));
        KQ_FUZZ_CHECK(info.channelGroup == 0);
        // A written name must be terminated inside the array.
        KQ_FUZZ_CHECK(info.name[0] == '#' || std::memchr(info.name, '\0', sizeof info.name) != nullptr);
    } else {
        // A refused call writes nothing: name, type and isActive keep their initial values.
        KQ_FUZZ_CHECK(info.name[0] == '#' && info.type == 0 && info.isActive == 0);
    }
}

// One of the four pointers is null with a chance of 1 in 6; a refusal must leave even the non-null
// ones at -7.
void CallGetBufferSize(Run& r, FuzzedDataProvider& input) {
    int32_t v[4] = {-7, -7, -7, -7};
    int32_t* p[4] = {&v[0], &v[1], &v[2], &v[3]};
    bool anyNull = false;
    if (input.ConsumeIntegralInRange<int>(0, 5) == 0) {
        p[input.ConsumeIntegralInRange<int>(0, 3)] = nullptr;
        anyNull = true;
    }
    const ASIOError result = r.driver.getBufferSize(p[0], p[1], p[2], p[3]);
    KQ_FUZZ_CHECK(result == NotPresentOr(r.model, anyNull ? ASE_InvalidParameter : ASE_OK));
    if (result == ASE_OK) {
        KQ_FUZZ_CHECK(v[0] == r.model.granularity && v[2] == r.model.granularity && v[3] == r.model.granularity);
        KQ_FUZZ_CHECK(v[1] == r.model.maxSize);
    } else {
        KQ_FUZZ_CHECK(v[0] == -7 && v[1] == -7 && v[2] == -7 && v[3] == -7);
    }
}

// Only the output pointer is ever null here.
void CallGetLatencies(Run& r, FuzzedDataProvider& input) {
    int32_t in = -7;
    int32_t out = -7;
    const bool null = input.ConsumeIntegralInRange<int>(0, 5) == 0;
    const ASIOError result = r.driver.getLatencies(&in, null ? nullptr : &out);
    KQ_FUZZ_CHECK(result == NotPresentOr(r.model, null ? ASE_InvalidParameter : ASE_OK));
    if (result == ASE_OK) {
        // Example: granularity 32 and no buffers give latencies of 80 in and 96 out; with 64-frame
        // buffers, 112 and 128.
        const int32_t buffer = r.model.buffers ? r.model.bufferSize : r.model.granularity;
        KQ_FUZZ_CHECK(in == 48 + buffer && out == 64 + buffer);
    }
}

void CallCreateBuffers(Run& r, FuzzedDataProvider& input) {
    Model& m = r.model;
    // Entries: channel numbers of any value, or ones that exist.
    const int32_t count = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-2, 12)
                                              : input.ConsumeIntegralInRange<int32_t>(-2, kMaxEntries);
    // At least one element, so infos.data() is non-null even for a count of zero or less.
    std::vector<ASIOBufferInfo> infos(static_cast<std::size_t>(count > 0 ? count : 1));
    const bool wild = input.ConsumeIntegralInRange<int>(0, 3) == 0;
    for (ASIOBufferInfo& info : infos) {
        info.isInput = input.ConsumeBool() ? ASIOTrue : ASIOFalse;
        const int32_t total = info.isInput != ASIOFalse ? m.inputs : m.outputs;
        // With wild, any number; otherwise an existing channel, or 0 for a direction without
        // channels.
        info.channelNum = wild ? Number(input) : total > 0 ? input.ConsumeIntegralInRange<int32_t>(0, total - 1) : 0;
        info.buffers[0] = info.buffers[1] = &infos;  // must be overwritten on success
    }
    int32_t numChannels = count;
    // A count beyond every channel of the device: the driver must not read
    // beyond the array to refuse it.
    if (input.ConsumeIntegralInRange<int>(0, 9) == 0) {
        // The vector holds only count entries, so the driver must refuse this count without
        // reading that far.
        numChannels = input.ConsumeIntegralInRange<int32_t>(m.inputs + m.outputs + 1, INT_MAX);
    }
    int32_t frames = 0;
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        frames = m.granularity;
        break;
    case 1:
        // Multiples from -1 to 70 of the granularity, so zero, negative and above-maximum sizes
        // are all tried.
        frames = static_cast<int32_t>(int64_t{m.granularity} * input.ConsumeIntegralInRange<int32_t>(-1, 70));
        break;
    default:
        frames = Number(input);
        break;
    }
    // 0 drops the callbacks, 1 drops the array; 8 of 10 calls pass both.
    const int nulls = input.ConsumeIntegralInRange<int>(0, 9);
    ASIOCallbacks* callbacks = nulls == 0 ? nullptr : r.host.Callbacks();
    ASIOBufferInfo* array = nulls == 1 ? nullptr : infos.data();

    // The expected answer.
    ASIOError expected = ASE_OK;
    int32_t inputsAsked = 0;
    int32_t outputsAsked = 0;
    bool channelsExist = true;
    // Entries are read only when the count fits the device, which is also when count entries
    // exist. A channel asked twice counts twice: with two inputs, two entries for input 0 are
    // accepted.
    if (numChannels <= m.inputs + m.outputs) {
        for (int32_t i = 0; i < numChannels; ++i) {
            const ASIOBufferInfo& info = infos[static_cast<std::size_t>(i)];
            const int32_t total = info.isInput != ASIOFalse ? m.inputs : m.outputs;
            channelsExist = channelsExist && info.channelNum >= 0 && info.channelNum < total;
            ++(info.isInput != ASIOFalse ? inputsAsked : outputsAsked);
        }
    }
    // Example: granularity 32, maximum 256: 64 is allowed, 48 and 0 are refused with ASE_NoMemory.
    const bool sizeAllowed = frames >= m.granularity && frames <= m.maxSize && m.granularity > 0 &&
                             frames % m.granularity == 0;
    // The order of these checks is the order of precedence the driver must follow.
    if (!m.found) {
        expected = ASE_NotPresent;
    } else if (callbacks == nullptr || (numChannels > 0 && array == nullptr)) {
        expected = ASE_InvalidParameter;
    } else if (numChannels > m.inputs + m.outputs || !channelsExist || inputsAsked > m.inputs ||
               outputsAsked > m.outputs) {
        expected = ASE_InvalidParameter;
    } else if (!sizeAllowed) {
        expected = ASE_NoMemory;
    }
    if (expected == ASE_OK) {
        r.host.Forget();  // the old buffers go before the new ones are made
    }
    const ASIOError result = r.driver.createBuffers(array, numChannels, frames, callbacks);
    KQ_FUZZ_CHECK(result == expected);
    if (result == ASE_NoMemory) {
        // A size that cannot be made is refused before existing buffers are
        // touched; without buffers the in-use flags are cleared.
        if (!m.buffers) {
            m.active.clear();
        }
    } else if (result == ASE_OK) {
        m.buffers = true;
        // New buffers replace old ones and leave the driver stopped; a count of zero or less still
        // creates the buffer state with no entries.
        m.running = false;
        m.bufferSize = frames;
        m.active.clear();
        const int32_t entries = numChannels > 0 ? numChannels : 0;
        for (int32_t i = 0; i < entries; ++i) {
            m.active.insert({infos[static_cast<std::size_t>(i)].isInput != ASIOFalse, infos[static_cast<std::size_t>(i)].channelNum});
        }
        // Example: a 4-byte type and 64 frames give 256 bytes per half.
        const std::size_t halfBytes = fuzz::SampleBytes(fuzz::ReportedType(r.driver)) * static_cast<std::size_t>(frames);
        KQ_FUZZ_CHECK(fuzz::HalvesInsideBlocks(r.driver, infos.data(), entries, halfBytes));
        r.infos.assign(infos.begin(), infos.begin() + entries);
        r.host.Use(r.infos.data(), entries, halfBytes);
    }
    // The driver keeps a buffer size only while buffers exist.
    KQ_FUZZ_CHECK(r.driver.m_bufferSize == (m.buffers ? m.bufferSize : 0));
}

// An accepted start makes exactly one switch itself, on half 0; Starting lets that first index
// through the alternation check. A start while running is also accepted.
void CallStart(Run& r) {
    Model& m = r.model;
    const int before = r.host.switches;
    r.host.Starting();
    const ASIOError result = r.driver.start();
    KQ_FUZZ_CHECK(result == NotPresentOr(m, m.buffers ? ASE_OK : ASE_InvalidMode));
    if (result == ASE_OK) {
        KQ_FUZZ_CHECK(r.host.switches == before + 1 && r.host.lastIndex == 0);
        m.running = true;
        m.started = true;
        m.switchesSinceStart = 1;
        m.framesPerSwitch = static_cast<uint32_t>(m.bufferSize);
    }
}

// Without buffers, stop is refused and changes nothing.
void CallStop(Run& r) {
    Model& m = r.model;
    KQ_FUZZ_CHECK(r.driver.stop() == NotPresentOr(m, m.buffers ? ASE_OK : ASE_InvalidMode));
    if (m.buffers) {
        m.running = false;
    }
}

void CallDispose(Run& r) {
    Model& m = r.model;
    KQ_FUZZ_CHECK(r.driver.disposeBuffers() == NotPresentOr(m, m.buffers ? ASE_OK : ASE_InvalidMode));
    if (m.buffers) {
        m.buffers = false;
        m.running = false;
        m.active.clear();
        r.host.Forget();
    }
}

// A tick may cause at most one switch, and only while running.
void BufferEvent(Run& r) {
    const int before = r.host.switches;
    r.driver.OnPositionTick();
    if (r.host.switches != before) {
        KQ_FUZZ_CHECK(r.model.running && r.host.switches == before + 1);
        ++r.model.switchesSinceStart;
    }
}

void CallGetSamplePosition(Run& r, FuzzedDataProvider& input) {
    ASIOSamples samples{};
    ASIOTimeStamp stamp{};
    const int nulls = input.ConsumeIntegralInRange<int>(0, 7);
    const ASIOError result =
        r.driver.getSamplePosition(nulls == 0 ? nullptr : &samples, nulls == 1 ? nullptr : &stamp);
    KQ_FUZZ_CHECK(result == NotPresentOr(r.model, nulls <= 1 ? ASE_InvalidParameter : ASE_OK));
    if (result == ASE_OK) {
        const uint64_t position = (uint64_t{samples.hi} << 32) | samples.lo;
        // Example: three switches at 64 frames give a position of 192; before any start it is 0.
        const uint64_t expected =
            r.model.started ? r.model.switchesSinceStart * r.model.framesPerSwitch : 0;
        KQ_FUZZ_CHECK(!r.model.started || position == expected);
        KQ_FUZZ_CHECK(r.model.started || position == 0);
    }
}

// The device rate never changes: both calls use the same window, and getSampleRate must still
// report the model's rate after any set.
void CallRates(Run& r, FuzzedDataProvider& input) {
    const double rate = input.ConsumeBool() ? Pick(input, kInterestingRates) : input.ConsumeFloatingPoint<double>();
    const bool near = r.model.rate - 0.1 < rate && rate < r.model.rate + 0.1;
    KQ_FUZZ_CHECK(r.driver.canSampleRate(rate) == NotPresentOr(r.model, near ? ASE_OK : ASE_NoClock));
    KQ_FUZZ_CHECK(r.driver.setSampleRate(rate) == NotPresentOr(r.model, near ? ASE_OK : ASE_NoClock));
    ASIOSampleRate current = -1;
    const bool null = input.ConsumeIntegralInRange<int>(0, 5) == 0;
    KQ_FUZZ_CHECK(r.driver.getSampleRate(null ? nullptr : &current) ==
                  NotPresentOr(r.model, null ? ASE_InvalidParameter : ASE_OK));
    KQ_FUZZ_CHECK(!r.model.found || null || current == r.model.rate);
}

void CallClocks(Run& r, FuzzedDataProvider& input) {
    ASIOClockSource clocks[2] = {};
    clocks[0].index = -7;
    clocks[1].index = -7;
    int32_t count = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 2) : Number(input);
    // room is judged before the clamp, so a count of 0 or less must leave clocks[0] unwritten
    // while the count still comes back as 1.
    const bool room = count >= 1;
    if (count > 2) {
        count = 2;  // the host's array has two entries
    }
    const int nulls = input.ConsumeIntegralInRange<int>(0, 7);
    const ASIOError result = r.driver.getClockSources(nulls == 0 ? nullptr : clocks, nulls == 1 ? nullptr : &count);
    KQ_FUZZ_CHECK(result == NotPresentOr(r.model, nulls <= 1 ? ASE_InvalidParameter : ASE_OK));
    if (result == ASE_OK) {
        KQ_FUZZ_CHECK(count == 1 && clocks[1].index == -7);
        KQ_FUZZ_CHECK(room ? clocks[0].index == 0 && clocks[0].isCurrentSource == ASIOTrue : clocks[0].index == -7);
    }
    const int32_t reference = Number(input);
    // Only clock source 0 exists.
    KQ_FUZZ_CHECK(r.driver.setClockSource(reference) ==
                  NotPresentOr(r.model, reference == 0 ? ASE_OK : ASE_InvalidParameter));
}

void CallFuture(Run& r, FuzzedDataProvider& input) {
    const int32_t selector = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 18) : Number(input);
    // As unsigned, negatives land above 16, so 0 and every selector outside 1 to 16 are invalid;
    // among the rest only the input-monitor selectors succeed. The answer does not depend on the
    // device.
    const auto value = static_cast<uint32_t>(selector);
    const ASIOError expected = value == 0 || value > 16 ? ASE_InvalidParameter
                               : selector == kAsioSetInputMonitor || selector == kAsioCanInputMonitor
                                   ? ASE_SUCCESS
                                   : ASE_NotPresent;
    KQ_FUZZ_CHECK(r.driver.future(selector, input.ConsumeBool() ? nullptr : &r) == expected);
    KQ_FUZZ_CHECK(r.driver.outputReady() == ASE_OK);
}

void CallTexts(Run& r, FuzzedDataProvider& input) {
    // init reports whether a device was found.
    KQ_FUZZ_CHECK(r.driver.init(nullptr) == (r.model.found ? ASIOTrue : ASIOFalse));
    KQ_FUZZ_CHECK(r.driver.getDriverVersion() == 1);
    char name[32];
    std::memset(name, '#', sizeof name);
    r.driver.getDriverName(input.ConsumeBool() ? nullptr : name);
    KQ_FUZZ_CHECK(name[0] == '#' || std::strcmp(name, asio::kModelName) == 0);
    char message[asio::kErrorMessageBytes + 1];
    // The byte just past kErrorMessageBytes must survive, so a message may fill the buffer but not
    // run over it.
    message[asio::kErrorMessageBytes] = '!';
    r.driver.getErrorMessage(input.ConsumeBool() ? nullptr : message);
    KQ_FUZZ_CHECK(message[asio::kErrorMessageBytes] == '!');
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
        KQ_FUZZ_CHECK(r.driver.controlPanel() == ASE_OK);
        plat::posix_recorder::Reset();
    }
}

void CallCom(Run& r, FuzzedDataProvider& input) {
    // An interface id the driver does not know.
    static const GUID kOther = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID ids[] = {asio::kAsioClassId, asio::com::kIidUnknown, kOther};
    const int which = input.ConsumeIntegralInRange<int>(0, 2);
    IASIO* face = r.driver.AsIasio();
    void* out = &r;
    const bool null = input.ConsumeIntegralInRange<int>(0, 3) == 0;
    const HRESULT result = face->QueryInterface(ids[which], null ? nullptr : &out);
    if (null) {
        KQ_FUZZ_CHECK(result == E_POINTER);
        return;
    }
    if (which == 2) {
        // A refused query must also clear the out pointer, which starts out pointing at r.
        KQ_FUZZ_CHECK(result == E_NOINTERFACE && out == nullptr);
        return;
    }
    KQ_FUZZ_CHECK(result == S_OK && out != nullptr);
    // The successful query added a reference; releasing it keeps the count at the one InnerAddRef
    // gave.
    static_cast<IUnknown*>(out)->Release();
}

// kCallReset is the last value and is handled by the switch's default branch.
enum Call {
    kCallGetChannels,
    kCallGetChannelInfo,
    kCallGetBufferSize,
    kCallGetLatencies,
    kCallCreateBuffers,
    kCallStart,
    kCallStop,
    kCallDispose,
    kCallBufferEvent,
    kCallGetSamplePosition,
    kCallRates,
    kCallClocks,
    kCallFuture,
    kCallTexts,
    kCallCom,
    kCallReset,
    kCallCount
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The scenario is read before any call, so the device shape comes from the first bytes of the
    // input.
    fuzz::DriverFuzzPort port(input, ScenarioFromInput(input), fuzz::DriverFuzzPort::Mode::Healthy);
    plat::SetDevicePort(&port);
    {
        fuzz::FuzzHost host;
        AsioOurs driver(nullptr);
        driver.InnerAddRef();  // as the factory leaves it: one reference, the host's
        Run r{driver, host, Model{}, {}};
        Model& m = r.model;
        m.found = driver.m_thread.m_unitCount > 0;
        if (m.found) {
            const int32_t n = driver.m_thread.m_unitCount;
            // Channels are capped at 256 a direction. Example: three units of 255 inputs offer
            // 256, not 765.
            m.inputs = std::min(driver.m_thread.m_inputsPerUnit * n, 256);
            m.outputs = std::min(driver.m_thread.m_outputsPerUnit * n, 256);
            kqwdm::KQWDM_BUFFER_SIZES sizes{};
            KQ_FUZZ_CHECK(driver.m_thread.QueryBufferSize(&sizes));
            m.granularity = sizes.granularity;
            m.maxSize = sizes.maxSize;
            m.rate = static_cast<double>(driver.m_thread.m_sampleRate);
        }
        const int calls = input.ConsumeIntegralInRange<int>(1, kMaxCalls);
        for (int i = 0; i < calls; ++i) {
            switch (input.ConsumeIntegralInRange<int>(0, kCallCount - 1)) {
            case kCallGetChannels:
                CallGetChannels(r, input);
                break;
            case kCallGetChannelInfo:
                CallGetChannelInfo(r, input);
                break;
            case kCallGetBufferSize:
                CallGetBufferSize(r, input);
                break;
            case kCallGetLatencies:
                CallGetLatencies(r, input);
                break;
            case kCallCreateBuffers:
                CallCreateBuffers(r, input);
                break;
            case kCallStart:
                CallStart(r);
                break;
            case kCallStop:
                CallStop(r);
                break;
            case kCallDispose:
                CallDispose(r);
                break;
            case kCallBufferEvent:
                BufferEvent(r);
                break;
            case kCallGetSamplePosition:
                CallGetSamplePosition(r, input);
                break;
            case kCallRates:
                CallRates(r, input);
                break;
            case kCallClocks:
                CallClocks(r, input);
                break;
            case kCallFuture:
                CallFuture(r, input);
                break;
            case kCallTexts:
                CallTexts(r, input);
                break;
            case kCallCom:
                CallCom(r, input);
                break;
            default: {
                // A reset request reaches the host only when buffers exist and the host says it
                // supports it.
                host.resetSupported = input.ConsumeBool() ? 1 : 0;
                const int before = host.resetRequests;
                driver.OnResetRequest();
                KQ_FUZZ_CHECK(host.resetRequests == before + (m.buffers && host.resetSupported != 0 ? 1 : 0));
                break;
            }
            }
            // After every call the driver's running flag must match the model.
            KQ_FUZZ_CHECK(driver.m_running.load() == (m.running ? 1 : 0));
        }
    }
    fuzz::CheckDeviceReleased(port.Simulated());
    plat::SetDevicePort(nullptr);
    return 0;
}
