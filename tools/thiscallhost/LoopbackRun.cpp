// A streaming run with the device in loopback: every input of a unit
// receives that unit's output (input % outputs-per-unit) of the same half.
// The host plays a distinct pattern on every output half at every switch and
// checks each recorded input half, bit for bit, against what was played.
#include <atomic>
#include <cstring>
#include <vector>

#include "simulated-device/LoopbackPattern.h"
#include "tools/thiscallhost/HostParts.h"
#include "tools/thiscallhost/HostReport.h"

namespace kq::thiscallhost {

namespace {

using Bytes = std::vector<uint8_t>;

// Only a hang guard: the run waits for the switches it needs, and the
// emulated 32-bit processor may be slow.
constexpr DWORD kHangGuardMs = 300000;

// Shared between CheckLoopback and the driver callbacks through g_stream. played[n][ch] is what
// output ch plays at switch n and recorded[n][ch] is what input ch held then. indexes[n] is the
// half used at switch n. count counts every switch, including those past `switches`, and `done` is
// signalled when it reaches `switches`.
struct Stream {
    std::vector<ASIOBufferInfo> infos;
    std::size_t halfBytes = 0;
    int switches = 0;
    std::vector<std::vector<Bytes>> played;
    std::vector<std::vector<Bytes>> recorded;
    std::vector<int32_t> indexes;
    std::atomic<int> count{0};
    HANDLE done = nullptr;
};

Stream* g_stream = nullptr;

// Only the first `switches` calls copy halves (inputs out, planned outputs in); later calls only
// count.
void KQ_ASIO_CDECL OnBufferSwitch(int32_t index, ASIOBool) {
    Stream& s = *g_stream;
    const int n = s.count.load();
    if (n < s.switches) {
        const auto at = static_cast<std::size_t>(n);
        s.indexes[at] = index;
        for (const ASIOBufferInfo& entry : s.infos) {
            const auto ch = static_cast<std::size_t>(entry.channelNum);
            if (entry.isInput != ASIOFalse) {
                std::memcpy(s.recorded[at][ch].data(), entry.buffers[index], s.halfBytes);
            } else {
                std::memcpy(entry.buffers[index], s.played[at][ch].data(), s.halfBytes);
            }
        }
    }
    // fetch_add returns the old value, so with switches = 4 the fourth call sets the event and no
    // later call does.
    if (s.count.fetch_add(1) + 1 == s.switches) {
        ::SetEvent(s.done);
    }
}

void KQ_ASIO_CDECL OnRateChange(ASIOSampleRate) {}

// Reports the engine-version selector as supported and answers it with 2; every other query gets
// 0.
int32_t KQ_ASIO_CDECL OnMessage(int32_t selector, int32_t value, void*, double*) {
    if (selector == kAsioSelectorSupported) {
        return value == kAsioEngineVersion ? 1 : 0;
    }
    return selector == kAsioEngineVersion ? 2 : 0;
}

// The time-info path forwards to OnBufferSwitch so both kinds of driver callback record alike.
ASIOTime* KQ_ASIO_CDECL OnSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool direct) {
    OnBufferSwitch(index, direct);
    return nullptr;
}

// Bytes per sample: 4 for Int32LSB, 3 for Int24LSB, and 2 for every other type.
int32_t WidthOf(ASIOSampleType type) { return type == ASIOSTInt32LSB ? 4 : type == ASIOSTInt24LSB ? 3 : 2; }

}  // namespace

void CheckLoopback(AsioObject* d, int units, int switches) {
    int32_t inputs = 0, outputs = 0, minSize = 0, maxSize = 0, frames = 0, granularity = 0;
    d->vtable->getChannels(d, &inputs, &outputs);
    d->vtable->getBufferSize(d, &minSize, &maxSize, &frames, &granularity);
    ASIOChannelInfo info{};
    info.isInput = ASIOTrue;
    d->vtable->getChannelInfo(d, &info);
    const int32_t width = WidthOf(info.type);
    // E.g. 8 inputs and 4 outputs over 2 units give 4 inputs and 2 outputs per unit.
    const int32_t unitInputs = inputs / units;
    const int32_t unitOutputs = outputs / units;
    Check(unitInputs * units == inputs && unitOutputs * units == outputs && unitOutputs > 0, "channels per unit",
          Number(unitInputs) + " in, " + Number(unitOutputs) + " out, " + Number(units) + " units");
    if (unitOutputs <= 0 || unitInputs * units != inputs) {
        return;
    }

    Stream s;
    g_stream = &s;
    s.switches = switches;
    // E.g. 256 frames of 3-byte samples make 768 bytes per half.
    s.halfBytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(width);
    s.done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Outputs first, then inputs, each from the highest number down.
    for (int32_t ch = outputs - 1; ch >= 0; --ch) {
        s.infos.push_back({ASIOFalse, ch, {nullptr, nullptr}});
    }
    for (int32_t ch = inputs - 1; ch >= 0; --ch) {
        s.infos.push_back({ASIOTrue, ch, {nullptr, nullptr}});
    }
    // -1 marks a switch that never happened.
    s.indexes.assign(static_cast<std::size_t>(switches), -1);
    for (int n = 0; n < switches; ++n) {
        s.played.emplace_back();
        for (int32_t ch = 0; ch < outputs; ++ch) {
            // Every pattern is built before start, so the callback only copies memory.
            s.played.back().push_back(sim::LoopbackPattern(n, ch, s.halfBytes));
        }
        s.recorded.emplace_back(static_cast<std::size_t>(inputs), Bytes(s.halfBytes));
    }
    ASIOCallbacks callbacks{OnBufferSwitch, OnRateChange, OnMessage, OnSwitchTimeInfo};
    const ASIOError created =
        d->vtable->createBuffers(d, s.infos.data(), static_cast<int32_t>(s.infos.size()), frames, &callbacks);
    Check(created == ASE_OK, "createBuffers of every channel", Number(created) + ", " + Number(frames) + " frames, " +
                                                                  Number(width) + "-byte samples");
    if (created != ASE_OK) {
        ::CloseHandle(s.done);
        return;
    }
    const ASIOError started = d->vtable->start(d);
    Check(started == ASE_OK, "start", Number(started));
    // The wait happens only after a successful start, but stop is called in every case.
    const bool reached = started == ASE_OK && ::WaitForSingleObject(s.done, kHangGuardMs) == WAIT_OBJECT_0;
    const ASIOError stopped = d->vtable->stop(d);
    Check(reached, "buffer switches", Number(s.count.load()) + " of " + Number(switches));
    Check(stopped == ASE_OK, "stop", Number(stopped));
    // Switches that arrive between the event and stop count too, so `total` may exceed `switches`.
    const int total = s.count.load();

    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    d->vtable->getSamplePosition(d, &position, &stamp);
    // The two 32-bit halves make one count; hi = 1 and lo = 0 give 4294967296.
    const uint64_t samples = (uint64_t{position.hi} << 32) | position.lo;
    // Expects exactly one buffer of frames per counted switch, including the switches whose halves
    // were not copied.
    Check(samples == static_cast<uint64_t>(total) * static_cast<uint64_t>(frames), "getSamplePosition after stop",
          Number(static_cast<long long>(samples)) + " = " + Number(total) + " x " + Number(frames));
    int alternating = 0;
    for (int n = 0; n < switches && n < total; ++n) {
        // Expects halves 0, 1, 0, 1, and so on; a switch that never happened (index -1) matches
        // neither.
        alternating += s.indexes[static_cast<std::size_t>(n)] == n % 2 ? 1 : 0;
    }
    Check(alternating == (total < switches ? total : switches), "halves alternate from half 0", Number(alternating));

    // What input ch records in half n is what its unit's output played two
    // switches before, or an earlier one of the same half when the device
    // missed a half; silence before anything was played.
    const Bytes silence(s.halfBytes);
    int corrupt = 0;
    int verified = 0;
    int silentInputs = 0;
    for (int32_t ch = 0; ch < inputs; ++ch) {
        const int32_t unit = ch / unitInputs;
        // The output this input loops from: with 4 inputs and 2 outputs per unit, input 5 is in
        // unit 1, 5 % 4 = 1 and 1 % 2 = 1, so the output is 2 + 1 = 3.
        const auto looped = static_cast<std::size_t>(unit * unitOutputs + (ch % unitInputs) % unitOutputs);
        int matched = 0;
        for (int n = 0; n < switches && n < total; ++n) {
            const Bytes& got = s.recorded[static_cast<std::size_t>(n)][static_cast<std::size_t>(ch)];
            bool found = false;
            // Stepping back by 2 keeps only switches that used the same half; switches 0 and 1
            // have no candidate, so they can only be silence.
            for (int k = n - 2; k >= 0 && !found; k -= 2) {
                found = got == s.played[static_cast<std::size_t>(k)][looped];
            }
            matched += found ? 1 : 0;
            // A half that matches nothing is corrupt only when it is not all zeros.
            corrupt += !found && got != silence ? 1 : 0;
        }
        verified += matched;
        // An input that matched at no switch counts as silent.
        silentInputs += matched == 0 ? 1 : 0;
    }
    Check(corrupt == 0, "every recorded half is silence or a half played on its output", Number(corrupt) + " corrupt");
    Check(silentInputs == 0 && verified > 0, "every input received played halves",
          Number(verified) + " halves verified bit for bit");
    const ASIOError disposed = d->vtable->disposeBuffers(d);
    Check(disposed == ASE_OK, "disposeBuffers", Number(disposed));
    // Cleared only after disposeBuffers, once the driver makes no more callbacks that read it.
    g_stream = nullptr;
    ::CloseHandle(s.done);
}

}  // namespace kq::thiscallhost
