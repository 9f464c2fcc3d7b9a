/*
 * Packs the callback's switch count into the upper 40 bits and the low 24 bits of the signal
 * sequence it last answered, so that one atomic load gives both. ReadAtStop loads the state
 * between two reads of the device figures. It retries until neither ticks nor signalSequence
 * changed between those reads, for at most kMostReads rounds.
 */
#include "tools/kqhost/SwitchState.h"

namespace kq::host {

namespace {
// The count above, the signal's low bits below: a count of 2^40 switches, or
// a switch 2^24 ticks behind the device's last signal, is never reached.
constexpr unsigned kSignalBits = 24;
constexpr uint64_t kSignalMask = (uint64_t{1} << kSignalBits) - 1;
constexpr int kMostReads = 100;
}  // namespace

uint64_t NextSwitchState(uint64_t state, uint64_t signalSequence) {
    // Example: a count of 5 and signal 0x1000005 give a count of 6 with low bits 5.
    return (SwitchCount(state) + 1) << kSignalBits | (signalSequence & kSignalMask);
}

uint64_t SwitchCount(uint64_t state) { return state >> kSignalBits; }

bool AnswersSignal(uint64_t state, uint64_t signalSequence) {
    // Only the low 24 bits are compared, so sequences 2^24 apart match.
    return (state & kSignalMask) == (signalSequence & kSignalMask);
}

StopFigures ReadAtStop(const DeviceWatch* watch, const std::atomic<uint64_t>& state, const DeviceFigures& atStart) {
    StopFigures stop;
    uint64_t word = state.load();
    if (watch != nullptr) {
        for (int read = 1;; ++read) {
            const DeviceFigures first = watch->Figures();
            word = state.load();
            stop.device = watch->Figures();
            const bool noTick =
                stop.device.ticks == first.ticks && stop.device.signalSequence == first.signalSequence;
            // After the hundredth round the figures are taken even if a tick fell between the
            // reads.
            if (noTick || read == kMostReads) {
                break;
            }
        }
        stop.lastSwitchArrived =
            stop.device.signalSequence == atStart.signalSequence || AnswersSignal(word, stop.device.signalSequence);
    }
    // Without a watch, the count comes from the first load and the device figures stay unknown.
    stop.switches = SwitchCount(word);
    return stop;
}

}  // namespace kq::host
