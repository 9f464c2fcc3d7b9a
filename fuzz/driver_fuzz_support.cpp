/*
 * Builds the driver fuzzers' device scenarios from the input and supplies the port, host and
 * checks they share. DriverFuzzPort sits between the driver and sim::SimulatedDevice: in Faulty
 * mode it spends one decision byte per open or request to pass, garble or fail it, and in both
 * modes it swaps the driver's event handles for a quiet event of its own. FuzzHost registers
 * itself in g_host so the context-free ASIO callbacks can find it; it must be constructed before
 * the driver is handed its callbacks and outlive every switch. Use must be given the driver's
 * buffer entries before any switch touches them.
 */
#include "fuzz/driver_fuzz_support.h"

#include <climits>
#include <cstring>

#include "fuzz/support/FuzzCheck.h"
#include "kernel-interface/KqwdmInterface.h"

namespace kq::fuzz {

namespace {

using namespace kq::kqwdm;

// An exhausted provider yields the range minimum, so the first entry of each table is the one
// chosen when input runs out; the tables below keep an ordinary value first.
template <typename T, std::size_t N>
const T& Pick(FuzzedDataProvider& input, const T (&table)[N]) {
    return table[input.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// ---- the scenario --------------------------------------------------------------

const char* const kIdentities[] = {"KQ-51 53", "kq-51 53", "KQ-51 53 B", ""};
// Each table starts with the ordinary value and then lists edge cases: zero, all bits set, signed
// extremes and off-by-one neighbours.
constexpr uint32_t kFlags[] = {1, 0, 0xFFFFFFFFu};
constexpr uint32_t kRates[] = {48000, 44100, 96000, 0, 0xFFFFFFFFu};
constexpr int32_t kWidths[] = {4, 2, 3, 0, 1, 5, -1, INT_MAX};
constexpr uint32_t kChannels[] = {2, 0, 1, 3, 255, 128};
constexpr uint32_t kIdentityLengths[] = {2048, 2049, 0xFFFFFFFFu};
// Limits that disagree with each other, are zero or negative, or sit at the int32 extremes, so the
// driver's size checks see impossible combinations.
constexpr KQWDM_BUFFER_SIZES kBufferSizes[] = {
    {32, 2048, 256, 32}, {40, 400, 40, 40},         {16, 2048, 16, 16},   {0, 0, 0, 0},
    {32, 16, 32, 32},    {1, INT_MAX, 1, 1},        {16, INT_MAX, 16, 16}, {-32, -1, -32, -32},
    {1, 3, 1, 3},        {INT_MIN, INT_MIN, 0, INT_MIN},
};
constexpr int32_t kLatencies[] = {48, 0, -1, INT_MIN, INT_MAX};

// ---- what the device answers -----------------------------------------------------

// Decision bytes: below the first threshold a request goes through, below the
// second its reply is garbled, above it fails. An exhausted input reads 0.
constexpr uint8_t kPassBelow = 184;
// Worked split of a decision byte: 0 to 183 pass, 184 to 223 pass but are garbled, 224 to 255
// fail, so 32 of 256 requests fail.
constexpr uint8_t kGarbleBelow = 224;
// Opens use their own threshold: bytes 232 to 255 fail, 24 of 256.
constexpr uint8_t kOpenPassBelow = 232;

// None of these is 0 or ERROR_IO_PENDING, so a refused request never looks like success or a
// pending one.
constexpr uint32_t kErrors[] = {
    plat::kErrorGenFailure,       plat::kErrorAccessDenied, plat::kErrorInvalidParameter,
    plat::kErrorOperationAborted, 55 /* ERROR_DEV_NOT_EXIST */, 1167 /* ERROR_DEVICE_NOT_CONNECTED */,
};

// Half of Garble's writes come from here: small counts, powers of two and the sign and range
// boundaries of 32-bit words.
constexpr uint32_t kInterestingWords[] = {0,          1,          2,          3,          4,          5,
                                          7,          16,         255,        256,        2048,       2049,
                                          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x10000000, 44100};

// The callbacks have no context: the host of the input being run.
FuzzHost* g_host = nullptr;

// Called on every switch; it checks the index, that halves alternate, and touches every half at
// full length so a half smaller than halfBytes shows up under a sanitizer.
void KQ_ASIO_CDECL BufferSwitch(int32_t index, ASIOBool directProcess) {
    FuzzHost* host = g_host;
    KQ_FUZZ_CHECK(host != nullptr);
    KQ_FUZZ_CHECK(index == 0 || index == 1);
    KQ_FUZZ_CHECK(directProcess == ASIOTrue);
    // lastIndex is -1 right after Starting, so the first switch of a start may use either half;
    // each later one must differ from the one before.
    KQ_FUZZ_CHECK(host->lastIndex < 0 || index != host->lastIndex);
    host->lastIndex = index;
    ++host->switches;
    for (const ASIOBufferInfo& info : host->buffers) {
        auto* half = static_cast<uint8_t*>(info.buffers[index]);
        if (info.isInput != ASIOFalse) {
            // volatile keeps the compiler from dropping the reads of an input half's first and
            // last bytes.
            volatile uint8_t sink = half[0];
            sink = static_cast<uint8_t>(sink + half[host->halfBytes - 1]);
        } else {
            std::memset(half, 0x5A, host->halfBytes);
        }
    }
}

// The scenario never changes the rate, so any call here fails the run.
void KQ_ASIO_CDECL SampleRateDidChange(ASIOSampleRate) { KQ_FUZZ_CHECK(false); }

// The only query the driver may make is whether reset requests are supported, and the answer is
// the host's resetSupported; any other selector must be the reset request itself, which is
// counted.
int32_t KQ_ASIO_CDECL AsioMessage(int32_t selector, int32_t value, void*, double*) {
    FuzzHost* host = g_host;
    KQ_FUZZ_CHECK(host != nullptr);
    if (selector == kAsioSelectorSupported) {
        KQ_FUZZ_CHECK(value == kAsioResetRequest);
        return host->resetSupported;
    }
    KQ_FUZZ_CHECK(selector == kAsioResetRequest);
    ++host->resetRequests;
    return 1;
}

// The driver must use the plain BufferSwitch; reaching this fails the run.
ASIOTime* KQ_ASIO_CDECL BufferSwitchTimeInfo(ASIOTime*, int32_t, ASIOBool) {
    KQ_FUZZ_CHECK(false);
    return nullptr;
}

}  // namespace

// Byte layout: one presence byte, then per present unit a shape byte and, when the shape asks for
// it, picks and raw values.
sim::Scenario DriverScenarioFromInput(FuzzedDataProvider& input) {
    sim::Scenario scenario;
    scenario.clockSpeed = 1e-6;
    scenario.secondOpenAllowed = input.ConsumeBool();
    const auto present = input.ConsumeIntegral<uint8_t>();
    for (int p = 0; p < kUnitPositions; ++p) {
        // Bit p of the presence byte makes unit p present; a zero byte still keeps unit 0, so
        // there is always at least one unit. Example: 0x05 gives units 0 and 2.
        if ((present & (1u << p)) == 0 && !(p == 0 && present == 0)) {
            continue;
        }
        sim::UnitScenario& unit = scenario.units[static_cast<std::size_t>(p)];
        unit.present = true;
        // Shape bits: 0x80 customises the unit, 1 and 2 take raw channel counts instead of table
        // ones, 4 raw maxSize and granularity, 8 a broken identity length. Example: 0x85 gives raw
        // inputs, table outputs and raw size limits.
        const auto shape = input.ConsumeIntegral<uint8_t>();
        if ((shape & 0x80) == 0) {
            continue;  // the default unit
        }
        unit.identity = Pick(input, kIdentities);
        unit.unitFlag = Pick(input, kFlags);
        unit.sampleRate = Pick(input, kRates);
        unit.sampleWidth = Pick(input, kWidths);
        unit.inputs = (shape & 1) != 0 ? input.ConsumeIntegral<uint8_t>() : Pick(input, kChannels);
        unit.outputs = (shape & 2) != 0 ? input.ConsumeIntegral<uint8_t>() : Pick(input, kChannels);
        unit.bufferSizes = Pick(input, kBufferSizes);
        if ((shape & 4) != 0) {
            unit.bufferSizes.maxSize = input.ConsumeIntegral<int32_t>();
            unit.bufferSizes.granularity = input.ConsumeIntegral<int32_t>();
        }
        unit.inputLatency = Pick(input, kLatencies);
        unit.outputLatency = Pick(input, kLatencies);
        if ((shape & 8) != 0) {
            unit.identityLengthSet = true;
            unit.identityLength = Pick(input, kIdentityLengths);
        }
    }
    return scenario;
}

// ---- the port --------------------------------------------------------------------

DriverFuzzPort::DriverFuzzPort(FuzzedDataProvider& input, const sim::Scenario& scenario, Mode mode)
    : m_input(input),
      m_mode(mode),
      m_inputThread(std::this_thread::get_id()),
      m_device(scenario),
      m_quietEvent(plat::NewEvent(false)) {}

// The quiet event lives as long as the port, since the device may still hold it until the driver's
// last request.
DriverFuzzPort::~DriverFuzzPort() { plat::CloseHandle(m_quietEvent); }

// Only the input thread decides opens, so a run's consumption of input does not depend on thread
// timing.
plat::Handle DriverFuzzPort::Open(const char* path) {
    if (m_mode == Mode::Faulty && FromInputThread() && m_input.ConsumeIntegral<uint8_t>() >= kOpenPassBelow) {
        plat::SetLastError(Pick(m_input, kErrors));
        return plat::kInvalidHandle;
    }
    return m_device.Open(path);
}

plat::Handle DriverFuzzPort::OpenW(const WChar* path) { return m_device.OpenW(path); }

bool DriverFuzzPort::Close(plat::Handle device) { return m_device.Close(device); }

// A failing request reports zero bytes returned and an error from kErrors; a passing one reaches
// the device and may then be garbled.
bool DriverFuzzPort::Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                             uint32_t outBytes, uint32_t* returned, plat::Overlapped* overlapped) {
    // The driver's request thread maps while the input thread waits for it.
    const bool decides =
        (FromInputThread() || code == IOCTL_KQWDM_MAP_BUFFER) && code != IOCTL_KQWDM_CANCEL_BUFFER_MAP;
    uint8_t verdict = 0;
    if (decides && m_mode == Mode::Faulty) {
        verdict = m_input.ConsumeIntegral<uint8_t>();
        if (verdict >= kGarbleBelow) {
            if (returned != nullptr) {
                *returned = 0;
            }
            plat::SetLastError(Pick(m_input, kErrors));
            return false;
        }
    }
    // The device gets events of the port's own: the driver's buffer, reset
    // and unit events fire only when the fuzzer sets them.
    auto* record = static_cast<uint8_t*>(in);
    uint64_t kept[2] = {};
    std::size_t keptAt[2] = {0, 0};
    int diverted = 0;
    // Diversion only when the record is read and written in place and has the exact size, the only
    // layout in which the event fields can be located.
    if (record != nullptr && in == out) {
        if (code == IOCTL_KQWDM_START_STREAM && inBytes == sizeof(KQWDM_START_STREAM)) {
            keptAt[diverted++] = offsetof(KQWDM_START_STREAM, bufferEvent);
        } else if (code == IOCTL_KQWDM_REGISTER_UNIT && inBytes == sizeof(KQWDM_REGISTRATION)) {
            keptAt[diverted++] = offsetof(KQWDM_REGISTRATION, resetEvent);
            keptAt[diverted++] = offsetof(KQWDM_REGISTRATION, unitEvent);
        }
    }
    // A zero handle is passed through unchanged; only real event handles are replaced, and all are
    // restored after the call so the driver sees its own values in the reply.
    const uint64_t quiet = EncodeHandle(m_quietEvent);
    for (int i = 0; i < diverted; ++i) {
        std::memcpy(&kept[i], record + keptAt[i], sizeof kept[i]);
        if (kept[i] != 0) {
            std::memcpy(record + keptAt[i], &quiet, sizeof quiet);
        }
    }
    const bool ok = m_device.Control(device, code, in, inBytes, out, outBytes, returned, overlapped);
    for (int i = 0; i < diverted; ++i) {
        std::memcpy(record + keptAt[i], &kept[i], sizeof kept[i]);
    }
    // Failed, undecided and mapping requests, and those with no reply space, are returned as the
    // device answered them.
    if (!ok || !decides || code == IOCTL_KQWDM_MAP_BUFFER || out == nullptr || outBytes == 0) {
        return ok;
    }
    if (m_mode == Mode::Faulty && verdict >= kPassBelow) {
        Garble(code, static_cast<uint8_t*>(out), outBytes);
    } else if (m_mode == Mode::Healthy && code == IOCTL_KQWDM_GET_BUFFER_STATE && outBytes == sizeof(KQWDM_BUFFER_STATE)) {
        const uint32_t half = m_input.ConsumeBool() ? 1 : 0;
        std::memcpy(static_cast<uint8_t*>(out) + offsetof(KQWDM_BUFFER_STATE, currentHalf), &half, sizeof half);
    }
    return ok;
}

// Writes one to three whole words at 4-byte aligned offsets; a trailing part under four bytes is
// never touched, and a reply under four bytes is left as is. Example: 10 bytes give two words, so
// offsets 0 or 4. A later write to the same offset wins.
void DriverFuzzPort::Garble(uint32_t, uint8_t* reply, uint32_t bytes) {
    const uint32_t words = bytes / 4;
    if (words == 0) {
        return;
    }
    // Reply fields start at byte 4 in most records; the identity's data at 8.
    const int changes = m_input.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < changes; ++i) {
        const uint32_t at = 4 * m_input.ConsumeIntegralInRange<uint32_t>(0, words - 1);
        const uint32_t value =
            m_input.ConsumeBool() ? Pick(m_input, kInterestingWords) : m_input.ConsumeIntegral<uint32_t>();
        std::memcpy(reply + at, &value, sizeof value);
    }
}

// ---- the host --------------------------------------------------------------------

FuzzHost::FuzzHost() : callbacks{&BufferSwitch, &SampleRateDidChange, &AsioMessage, &BufferSwitchTimeInfo} {
    // Only one host may exist at a time: a second overwrites g_host and either destructor clears
    // it.
    g_host = this;
}

FuzzHost::~FuzzHost() { g_host = nullptr; }

// The entries are copied, so the callbacks keep working after the caller's array goes away; every
// entry's halves are taken to be halfBytes long.
void FuzzHost::Use(const ASIOBufferInfo* infos, int count, std::size_t bytes) {
    buffers.assign(infos, infos + count);
    halfBytes = bytes;
}

// Example: a 4-byte type with 256 frames gives 1024 bytes per half; every type not listed counts
// as 2 bytes.
std::size_t SampleBytes(ASIOSampleType type) {
    switch (type) {
    case ASIOSTInt32LSB:
        return 4;
    case ASIOSTInt24LSB:
        return 3;
    default:
        return 2;
    }
}

// Asks for channel 0 as an output, then as an input, and returns the type of the first that
// answers; a device with neither reports 16-bit.
ASIOSampleType ReportedType(asio::AsioOurs& driver) {
    for (const ASIOBool isInput : {ASIOFalse, ASIOTrue}) {
        ASIOChannelInfo info{};
        info.isInput = isInput;
        if (driver.getChannelInfo(&info) == ASE_OK) {
            return info.type;
        }
    }
    return ASIOSTInt16LSB;
}

// Each entry's channel is resolved to its unit; an unresolved channel or an unmapped block fails
// the check.
bool HalvesInsideBlocks(asio::AsioOurs& driver, const ASIOBufferInfo* infos, int count, std::size_t halfBytes) {
    for (int i = 0; i < count; ++i) {
        const asio::ChannelPlace place =
            driver.m_thread.ResolveChannel(infos[i].isInput != ASIOFalse, infos[i].channelNum);
        if (place.position < 0) {
            return false;
        }
        const asio::UnitRecord& unit = driver.m_thread.m_units[place.position];
        const auto* start = static_cast<const uint8_t*>(unit.m_pSharedBlock);
        if (start == nullptr) {
            return false;
        }
        const uint8_t* end = start + plat::GlobalSize(unit.m_hSharedBlock);
        for (int h = 0; h < 2; ++h) {
            const auto* half = static_cast<const uint8_t*>(infos[i].buffers[h]);
            // half is compared with end before the subtraction, so end - half is never negative;
            // each half must fit in [start, end - halfBytes].
            if (half == nullptr || half < start || half > end || static_cast<std::size_t>(end - half) < halfBytes) {
                return false;
            }
        }
    }
    return true;
}

// Checks that the clock is stopped and that every unit position has no open handle, no pending
// mapping, and is neither registered nor streaming.
void CheckDeviceReleased(const sim::SimulatedDevice& device) {
    KQ_FUZZ_CHECK(!device.Clock().running);
    for (int p = 0; p < kUnitPositions; ++p) {
        const sim::UnitStats unit = device.Unit(p);
        const sim::UnitPersistentState state = device.PersistentState(p);
        KQ_FUZZ_CHECK(unit.openHandles == 0);
        KQ_FUZZ_CHECK(!unit.mappingPending);
        KQ_FUZZ_CHECK(state.registered == 0);
        KQ_FUZZ_CHECK(state.streaming == 0);
    }
}

}  // namespace kq::fuzz
