// Transport, clock and sample position, and the notification thread's
// handlers.
//
// Two locks: m_transportLock is held by OnPositionTick from before it reads
// m_running until after its buffer switch (the host's callback included),
// by start around the first switch, and around silencing a dropped unit's
// block; stop passes through it. m_positionLock guards only the position snapshot;
// the host is never called under it. When both are held, the transport lock
// was taken first.
#include <algorithm>
#include <cstring>

#include "asio-driver/diagnostics/DriverTrace.h"
#include "asio-driver/driver/AsioOurs.h"

namespace kq::asio {

using namespace kq::kqwdm;

namespace {

// The sample rates within this distance of the device's rate count as it.
constexpr double kSampleRateTolerance = 0.1;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;
// A kernel driver that fails this many buffer-state requests in a row has
// stopped serving the stream: one failure only skips that event.
constexpr uint32_t kFailedPollsBeforeReset = 4;
// A stream with no buffer event for this many periods, and at least this
// long, has stopped moving (generous: a loaded machine delays events, it
// does not swallow them for this long).
constexpr uint32_t kStallPeriods = 32;
constexpr uint32_t kShortestStallMs = 2000;

uint32_t StallTimeout(int32_t bufferSize, uint32_t sampleRate) {
    const uint64_t rate = sampleRate != 0 ? sampleRate : 1;
    const uint64_t periods = uint64_t{kStallPeriods} * static_cast<uint32_t>(bufferSize) * 1000 / rate;
    return periods > kShortestStallMs ? static_cast<uint32_t>(std::min<uint64_t>(periods, 0x7FFFFFFF))
                                      : kShortestStallMs;
}

void Split(uint64_t value, uint32_t* hi, uint32_t* lo) {
    *hi = static_cast<uint32_t>(value >> 32);
    *lo = static_cast<uint32_t>(value & 0xFFFFFFFFu);
}

}  // namespace

ASIOError AsioOurs::startUntraced() {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (m_bufferSize == 0) {
        return ASE_InvalidMode;
    }
    if (m_running.load() != 0) {
        StopOnItsOwn("start: the stream was running; stopped first");
    }
    if (LostAUnit()) {
        return ASE_NotPresent;
    }
    // Nothing on the notification thread touches these while not running.
    m_bufferIndex = 0;
    m_sampleCount = 0;
    const uint32_t now = plat::TimeMs();
    m_lastTime = now;
    m_skippedHalves.Reset(m_bufferSize, m_thread.m_sampleRate);
    if (diag::On()) {
        m_streamTrace.Reset();
    }
    {
        plat::Lock position(m_positionLock);
        m_samplePosition = 0;
        m_positionTime = now;
    }
    m_failedPolls = 0;
    m_stallReported = false;
    {
        // The host fills half 0 on its own thread before any unit starts; a
        // unit dropping out meanwhile silences its block only afterwards.
        plat::Lock transport(m_transportLock);
        m_thread.ClearSharedBuffers();
        BufferSwitch();
    }
    m_stallTimeoutMs = StallTimeout(m_bufferSize, m_thread.m_sampleRate);
    m_running = 1;
    if (m_thread.StartAllUnits()) {
        CopyErrorMessage("");
        m_thread.WakeThread();  // its wait takes the stall time limit from now on
        return ASE_OK;
    }
    // Only what this call started is stopped again.
    m_thread.StopAllUnits();
    stopUntraced();
    NoteDeviceInUse();
    return ASE_NotPresent;
}

ASIOError AsioOurs::stopUntraced() {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (m_bufferSize == 0) {
        return ASE_InvalidMode;
    }
    m_running = 0;
    m_stallTimeoutMs = plat::kInfinite;
    m_thread.StopAllUnits();
    // Waits out a buffer switch in progress; one that starts later finds
    // m_running at 0.
    { plat::Lock transport(m_transportLock); }
    return ASE_OK;
}

ASIOError AsioOurs::canSampleRateUntraced(ASIOSampleRate sampleRate) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    const auto rate = static_cast<double>(m_thread.m_sampleRate);
    // A NaN fails both comparisons.
    return rate - kSampleRateTolerance < sampleRate && sampleRate < rate + kSampleRateTolerance ? ASE_OK
                                                                                              : ASE_NoClock;
}

ASIOError AsioOurs::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (sampleRate == nullptr) {
        return ASE_InvalidParameter;
    }
    *sampleRate = static_cast<double>(m_thread.m_sampleRate);
    return ASE_OK;
}

ASIOError AsioOurs::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (clocks == nullptr || numSources == nullptr) {
        return ASE_InvalidParameter;
    }
    // An array with room for no entry gets none; the count says there is one.
    if (*numSources >= 1) {
        ASIOClockSource& clock = clocks[0];
        clock.index = 0;
        clock.associatedChannel = 0;
        clock.associatedGroup = 0;
        clock.isCurrentSource = ASIOTrue;
        std::memset(clock.name, 0, sizeof clock.name);
        std::memcpy(clock.name, kClockSourceName, sizeof kClockSourceName);
    }
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioOurs::setClockSource(int32_t reference) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError AsioOurs::getSamplePositionUntraced(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (sPos == nullptr || tStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    uint64_t samples = 0;
    uint32_t milliseconds = 0;
    {
        plat::Lock position(m_positionLock);
        samples = m_samplePosition;
        milliseconds = m_positionTime;
    }
    Split(samples, &sPos->hi, &sPos->lo);
    Split(uint64_t{milliseconds} * kNanosecondsPerMillisecond, &tStamp->hi, &tStamp->lo);
    return ASE_OK;
}

ASIOError AsioOurs::futureUntraced(int32_t selector) {
    const auto value = static_cast<uint32_t>(selector);
    if (value == 0 || value > static_cast<uint32_t>(kAsioCanOutputMeter)) {
        return ASE_InvalidParameter;
    }
    if (selector == kAsioSetInputMonitor || selector == kAsioCanInputMonitor) {
        return ASE_SUCCESS;
    }
    return ASE_NotPresent;
}

void AsioOurs::BufferSwitch() {
    m_sampleCount += static_cast<uint32_t>(m_bufferSize);
    {
        plat::Lock position(m_positionLock);
        m_samplePosition = m_sampleCount;
        m_positionTime = m_lastTime;
    }
    ASIOCallbacks* const callbacks = m_callbacks.load();
    if (diag::On()) {
        m_streamTrace.NoteSwitch();
        m_streamTrace.NoteCall(diag::StreamMethod::BufferSwitch, ASE_OK);
    }
    if (callbacks != nullptr && callbacks->bufferSwitch != nullptr) {
        callbacks->bufferSwitch(m_bufferIndex, ASIOTrue);
    }
    m_bufferIndex = 1 - m_bufferIndex;
}

void AsioOurs::SilenceDroppedUnit(UnitRecord& unit) {
    plat::Lock transport(m_transportLock);
    unit.SilenceSharedBlock();
}

void AsioOurs::OnPositionTick() {
    bool askReset = false;
    bool askResync = false;
    {
        plat::Lock transport(m_transportLock);
        if (m_running.load() == 0) {
            return;
        }
        const int32_t due = m_bufferIndex;
        const UnitRecord* master = m_thread.m_pMaster;
        KQWDM_BUFFER_STATE state{};
        state.requestTime = plat::TimeMs();
        if (master == nullptr || !master->IsOpen() ||
            !plat::DeviceControl(master->m_hDevice, IOCTL_KQWDM_GET_BUFFER_STATE, &state, sizeof state,
                                 m_thread.PollRequest())) {
            // No switch on a failed poll; a run of them ends the stream.
            askReset = ++m_failedPolls == kFailedPollsBeforeReset;
            if (askReset) {
                diag::ResetCause("buffer-state requests failed in a row", kFailedPollsBeforeReset);
            }
        } else {
            m_failedPolls = 0;
            m_lastTime = state.timeStamp;
            const int32_t current = state.currentHalf != 0 ? 1 : 0;
            if (current != due) {
                m_stallReported = false;
                const uint32_t lost = m_skippedHalves.OnSwitch(state.timeStamp);
                askResync = lost > 0;
                if (askResync && diag::On()) {
                    m_streamTrace.NoteLost(lost);
                    diag::ResyncCause(lost);
                }
                BufferSwitch();
            }
        }
    }
    // The host may stop or dispose from inside its message: asked without
    // the lock.
    if (askResync) {
        RequestResync();
    }
    if (askReset) {
        OnResetRequest();
    }
}

void AsioOurs::OnStreamStalled() {
    bool askReset = false;
    {
        plat::Lock transport(m_transportLock);
        if (m_running.load() != 0 && !m_stallReported) {
            m_stallReported = true;
            askReset = true;
            diag::Stall(m_stallTimeoutMs.load());
        }
    }
    if (askReset) {
        OnResetRequest();
    }
}

void AsioOurs::OnResetRequest() { SendHostMessage(kAsioResetRequest); }

void AsioOurs::RequestResync() { SendHostMessage(kAsioResyncRequest); }

void AsioOurs::SendHostMessage(int32_t selector) {
    // The callbacks stay the host's to free once disposeBuffers has returned,
    // and disposeBuffers does not return while this lock is held.
    plat::Lock messages(m_messageLock);
    ASIOCallbacks* const callbacks = m_callbacks.load();
    if (callbacks == nullptr || callbacks->asioMessage == nullptr) {
        return;
    }
    const auto supported = callbacks->asioMessage(kAsioSelectorSupported, selector, nullptr, nullptr);
    if (supported != 0 && m_callbacks.load() == callbacks) {
        // (Not when the host disposed of its buffers during the first call.)
        const auto answer = callbacks->asioMessage(selector, 0, nullptr, nullptr);
        diag::HostMessage(selector, supported, answer, true);
    } else {
        diag::HostMessage(selector, supported, 0, false);
    }
}

}  // namespace kq::asio
