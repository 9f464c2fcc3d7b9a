// The ASIO driver against a simulated device whose units, failures and
// replies come from the input (fuzz/driver_fuzz_support.h): discovery, then a
// sequence of channel, buffer-size, latency, buffer and transport calls, buffer
// events, reset requests and units dropping out, then the last release.
//
// Checked after every step: every answer is one the call may give; no more
// than 256 channels a direction are offered; every buffer address handed out
// lies, with its whole half, inside its unit's block (and the host writes the
// whole half, so the address sanitizer sees any overrun); the halves given
// alternate 0, 1, 0, ...; and after the release no handle, registration,
// mapping or stream is left in the device.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "fuzz/driver_fuzz_support.h"
#include "fuzz/support/FuzzCheck.h"
#include "platform/DeviceIo.h"

namespace {

using namespace kq;
using asio::AsioOurs;

// Upper bound on the steps one input drives after discovery; the count itself is drawn from 1 to
// this value.
constexpr int kMaxSteps = 24;
// The host does not ask for blocks beyond this many bytes a unit.
constexpr uint64_t kLargestBlockAsked = uint64_t{4} << 20;

// The step picked each round is the input's integer in 0 to kStepCount - 1, so the order here
// fixes which input value means which call, and kStepCount must stay last.
enum Step {
    kChannels,
    kBufferSize,
    kLatencies,
    kCreate,
    kStart,
    kBufferEvent,
    kStop,
    kDispose,
    kReset,
    kDrop,
    kPosition,
    kStepCount
};

bool Either(ASIOError result, ASIOError a, ASIOError b) { return result == a || result == b; }

// State one input's steps share: found is fixed by init, while frames and infos are those of the
// last successful createBuffers, kept so that surviving buffers can be handed back to the host
// after a failed create.
struct Session {
    AsioOurs& driver;
    fuzz::FuzzHost& host;
    bool found;
    int32_t frames = 0;
    std::vector<ASIOBufferInfo> infos;
};

void Channels(Session& s, FuzzedDataProvider& input) {
    int32_t inputs = -1;
    int32_t outputs = -1;
    // inputs and outputs start at -1, and the range check below runs whatever the answer, so even
    // a not-present answer must write counts in 0 to 256.
    KQ_FUZZ_CHECK(s.driver.getChannels(&inputs, &outputs) == (s.found ? ASE_OK : ASE_NotPresent));
    KQ_FUZZ_CHECK(inputs >= 0 && inputs <= 256 && outputs >= 0 && outputs <= 256);
    for (int i = 0; i < 3; ++i) {
        ASIOChannelInfo info{};
        info.isInput = input.ConsumeBool() ? ASIOTrue : ASIOFalse;
        // Half the time the channel is near the valid range (-1 to 1021, around both ends of a
        // 256-channel direction), otherwise any 32-bit value.
        info.channel = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 1021)
                                           : input.ConsumeIntegral<int32_t>();
        const int32_t total = info.isInput != ASIOFalse ? inputs : outputs;
        const ASIOError result = s.driver.getChannelInfo(&info);
        if (!s.found) {
            KQ_FUZZ_CHECK(result == ASE_NotPresent);
        } else {
            KQ_FUZZ_CHECK(result == (info.channel >= 0 && info.channel < total ? ASE_OK : ASE_InvalidParameter));
        }
    }
}

void BufferSize(Session& s) {
    int32_t v[4] = {-7, -7, -7, -7};
    const ASIOError result = s.driver.getBufferSize(&v[0], &v[1], &v[2], &v[3]);
    // Units can drop out after discovery, so a found driver may still answer not present here.
    KQ_FUZZ_CHECK(s.found ? Either(result, ASE_OK, ASE_NotPresent) : result == ASE_NotPresent);
    if (result == ASE_OK) {
        // A linear granularity, a multiple of 16, minimum = preferred = granularity.
        KQ_FUZZ_CHECK(v[3] > 0 && v[3] % 16 == 0 && v[0] == v[3] && v[2] == v[3] && v[1] >= v[3]);
        KQ_FUZZ_CHECK(v[1] % v[3] == 0);
    } else {
        // On any failure none of the four outputs may be written; -7 marks them untouched.
        KQ_FUZZ_CHECK(v[0] == -7 && v[1] == -7 && v[2] == -7 && v[3] == -7);
    }
}

void Latencies(Session& s) {
    int32_t in = -7;
    int32_t out = -7;
    const ASIOError result = s.driver.getLatencies(&in, &out);
    KQ_FUZZ_CHECK(result == (s.found ? ASE_OK : ASE_NotPresent));
    if (result == ASE_OK) {
        KQ_FUZZ_CHECK(in >= 0 && out >= 0);
    }
}

void Create(Session& s, FuzzedDataProvider& input) {
    int32_t inputs = 0;
    int32_t outputs = 0;
    s.driver.getChannels(&inputs, &outputs);
    std::vector<ASIOBufferInfo> infos;
    // Either every channel is asked for, or each is kept by its own input bool.
    const bool every = input.ConsumeBool();
    for (int32_t c = 0; c < inputs + outputs; ++c) {
        if (every || input.ConsumeBool()) {
            // Channels are numbered inputs first, then outputs: with 2 inputs and 2 outputs, c = 3
            // becomes output channel 1.
            infos.push_back({c < inputs ? ASIOTrue : ASIOFalse, c < inputs ? c : c - inputs, {nullptr, nullptr}});
        }
    }
    kqwdm::KQWDM_BUFFER_SIZES sizes{};
    // Sizes are read from the thread directly, so the frame count can be chosen from them even
    // when getBufferSize would fail.
    s.driver.m_thread.QueryBufferSize(&sizes);
    int32_t frames = 0;
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        frames = sizes.preferredSize;
        break;
    case 1:
        // A multiple of the granularity from 0 to 8 times, so zero frames is tried as well,
        // clamped so the product fits an int32.
        frames = static_cast<int32_t>(
            std::min<int64_t>(int64_t{sizes.granularity} * input.ConsumeIntegralInRange<int32_t>(0, 8), INT32_MAX));
        break;
    default:
        frames = input.ConsumeIntegral<int32_t>();
        break;
    }
    // A host asks for what it can afford.
    const uint64_t width = s.driver.m_thread.m_sampleWidth > 0 ? static_cast<uint64_t>(s.driver.m_thread.m_sampleWidth) : 1;
    const uint64_t channels =
        static_cast<uint64_t>(s.driver.m_thread.m_inputsPerUnit) + static_cast<uint64_t>(s.driver.m_thread.m_outputsPerUnit);
    // The size cap is per unit: two halves times sample width times frames times that unit's
    // channels. With width 4 and 16 channels, 32768 frames gives exactly 4 MiB and is asked; 32769
    // is skipped. Zero and negative frame counts always reach the driver.
    if (frames > 0 && 2 * width * static_cast<uint64_t>(frames) * (channels > 0 ? channels : 1) > kLargestBlockAsked) {
        return;
    }
    s.host.Forget();
    const ASIOError result =
        s.driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, s.host.Callbacks());
    if (!s.found) {
        KQ_FUZZ_CHECK(result == ASE_NotPresent);
        return;
    }
    KQ_FUZZ_CHECK(Either(result, ASE_OK, ASE_NoMemory));
    if (result != ASE_OK) {
        // Refused before anything was touched (earlier buffers stay), or the
        // new buffers could not be made (none are left).
        KQ_FUZZ_CHECK(s.driver.m_bufferSize == 0 || s.driver.m_bufferSize == s.frames);
        if (s.driver.m_bufferSize != 0) {
            s.host.Use(s.infos.data(), static_cast<int>(s.infos.size()),
                       fuzz::SampleBytes(fuzz::ReportedType(s.driver)) * static_cast<std::size_t>(s.frames));
        }
        return;
    }
    const std::size_t halfBytes = fuzz::SampleBytes(fuzz::ReportedType(s.driver)) * static_cast<std::size_t>(frames);
    // Every returned half must lie, whole, inside its unit's block before the host is allowed to
    // write to it.
    KQ_FUZZ_CHECK(fuzz::HalvesInsideBlocks(s.driver, infos.data(), static_cast<int>(infos.size()), halfBytes));
    s.frames = frames;
    s.infos = infos;
    s.host.Use(s.infos.data(), static_cast<int>(s.infos.size()), halfBytes);
}

void Position(Session& s) {
    ASIOSamples samples{};
    ASIOTimeStamp stamp{};
    KQ_FUZZ_CHECK(s.driver.getSamplePosition(&samples, &stamp) == (s.found ? ASE_OK : ASE_NotPresent));
    ASIOSampleRate rate = -1;
    KQ_FUZZ_CHECK(s.driver.getSampleRate(&rate) == (s.found ? ASE_OK : ASE_NotPresent));
}

}  // namespace

// The simulated port is built from the input and installed before the driver exists, and removed
// only after the release check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    fuzz::DriverFuzzPort port(input, fuzz::DriverScenarioFromInput(input), fuzz::DriverFuzzPort::Mode::Faulty);
    plat::SetDevicePort(&port);
    {
        // The inner scope destroys the driver and host before CheckDeviceReleased, so the driver's
        // destructor performs the last release being checked.
        fuzz::FuzzHost host;
        AsioOurs driver(nullptr);
        const bool found = driver.init(nullptr) == ASIOTrue;
        KQ_FUZZ_CHECK(found == (driver.m_thread.m_unitCount > 0));
        Session s{driver, host, found, 0, {}};
        const int steps = input.ConsumeIntegralInRange<int>(1, kMaxSteps);
        for (int i = 0; i < steps; ++i) {
            // Whether buffers existed is taken before the step, because the expected answers to
            // start, stop and dispose depend on the state before the call.
            const bool buffers = driver.m_bufferSize != 0;
            switch (input.ConsumeIntegralInRange<int>(0, kStepCount - 1)) {
            case kChannels:
                Channels(s, input);
                break;
            case kBufferSize:
                BufferSize(s);
                break;
            case kLatencies:
                Latencies(s);
                break;
            case kCreate:
                Create(s, input);
                break;
            case kStart: {
                host.Starting();
                const ASIOError result = driver.start();
                KQ_FUZZ_CHECK(!found ? result == ASE_NotPresent
                                     : !buffers ? result == ASE_InvalidMode : Either(result, ASE_OK, ASE_NotPresent));
                // The driver may be running only when start answered ASE_OK.
                KQ_FUZZ_CHECK(driver.m_running.load() == (result == ASE_OK ? 1 : 0));
                break;
            }
            case kBufferEvent:
                driver.OnPositionTick();
                break;
            case kStop: {
                const ASIOError result = driver.stop();
                KQ_FUZZ_CHECK(result == (!found ? ASE_NotPresent : buffers ? ASE_OK : ASE_InvalidMode));
                // Stop must leave the driver not running whatever it answers.
                KQ_FUZZ_CHECK(driver.m_running.load() == 0);
                break;
            }
            case kDispose: {
                const ASIOError result = driver.disposeBuffers();
                KQ_FUZZ_CHECK(result == (!found ? ASE_NotPresent : buffers ? ASE_OK : ASE_InvalidMode));
                KQ_FUZZ_CHECK(driver.m_bufferSize == 0 && driver.m_callbacks.load() == nullptr);
                host.Forget();
                break;
            }
            case kReset:
                // The host's reset support is chosen just before the request, so both answers are
                // exercised.
                host.resetSupported = input.ConsumeBool() ? 1 : 0;
                driver.OnResetRequest();
                break;
            case kDrop:
                // Unit index -1 is tried along with 0 to 4.
                driver.m_thread.DropUnit(input.ConsumeIntegralInRange<int32_t>(-1, 4));
                break;
            default:
                Position(s);
                break;
            }
        }
    }
    fuzz::CheckDeviceReleased(port.Simulated());
    plat::SetDevicePort(nullptr);
    return 0;
}
