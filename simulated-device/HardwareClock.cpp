// The hardware clock: one thread for the device while the master streams.
// Halves follow a schedule: the half of slot n (n periods after the start) is
// half n % 2. At each tick the clock first finishes the half that has just
// been played and recorded (c, current since the last tick) for every
// streaming unit with a mapping: it reads the unit's output halves c and
// writes its input halves c. Then it makes the half of its slot current and
// signals the buffer event.
//
// The clock keeps hardware time: slot n is due at start + n periods, and its
// time stamp is that place on the schedule in the millisecond clock (TimeMs
// at the start + n periods), whenever the thread gets to run. A late
// thread therefore shows as a late signal, never as stretched time. When it
// is more than two periods late, the halves it can no longer give are
// skipped, as hardware moves on whoever keeps up: that tick takes the last
// place already due (the schedule keeps its places), its half and stamp jump
// over the skipped ones, and the stamps show the gap.
//
// The host and the device take turns on the memory through the buffer-state
// poll: the host touches a half only after a poll, and the clock touches half
// c at a tick only when a poll has arrived since the last tick, which orders it
// after the host's work on that half. A tick without such a poll leaves the
// memory alone and counts a missed half: the host's when it had its period
// after the last signal (HostWindow.h), else the clock's own lateness.
//
// The clock thread asks for time-critical priority, like the driver's
// notification thread (on POSIX: real-time scheduling where allowed).
//
// The clock belongs to one process at a time: while it runs, a master start
// from another process fails with ERROR_BUSY. Its figures go where observers
// in any process read them (SharedClockFigures).
#include <algorithm>
#include <cstring>

#include "platform/Platform.h"
#include "simulated-device/HostWindow.h"
#include "simulated-device/SimulatedDevice.h"
#include "simulated-device/TestSignal.h"

namespace kq::sim {

using SteadyClock = std::chrono::steady_clock;

namespace {
// The longest period a scenario can ask for (a slow clock and a huge buffer).
constexpr double kLongestPeriodSeconds = 60.0;
}  // namespace

bool SimulatedDevice::StartClock(int master, plat::Handle bufferEvent, uintptr_t owner, Aftermath& after,
                                 uint32_t* error) {
    if (m_clock.running) {
        if (m_clock.master != master) {
            *error = kErrorBusy;
            return false;
        }
        // another start from the master while running: keep the pace, take the event
        m_clock.bufferEvent = bufferEvent;
        m_clock.ownerHandle = owner;
        return true;
    }
    if (m_store.ClockOwner() != 0 && !m_store.Mine(m_store.ClockOwner())) {
        *error = kErrorBusy;  // the clock runs in another process
        return false;
    }
    if (m_clockThread.joinable()) {
        StopClock(after);
    }
    const int32_t frames = m_units[master].mapping.frames;
    const double speed = m_scenario.clockSpeed > 0.0 ? m_scenario.clockSpeed : 1.0;
    const double seconds = std::min(
        static_cast<double>(frames) / static_cast<double>(m_scenario.units[master].sampleRate) / speed,
        kLongestPeriodSeconds);
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1.0e9));
    m_clock.period = std::max<std::chrono::nanoseconds>(period, kShortestClockPeriod);
    m_clock.frames = frames;
    m_clock.running = true;
    ++m_clock.epoch;
    m_clock.master = master;
    m_clock.bufferEvent = bufferEvent;
    m_clock.ownerHandle = owner;
    m_clock.currentHalf = 0;
    m_clock.scheduleStart = SteadyClock::now();
    m_clock.startMs = plat::TimeMs();
    m_clock.timeStamp = m_clock.startMs;
    m_clock.slot = 0;
    m_clock.masterReplugs = m_store.Changes().replugs[master];
    m_clock.runTicks = 0;
    m_clock.pollsSinceTick = 0;
    try {
        m_clockThread = std::thread(&SimulatedDevice::ClockThread, this, m_clock.epoch);
    } catch (...) {
        m_clock.running = false;
        m_clock.bufferEvent = nullptr;
        *error = plat::kErrorNotEnoughMemory;
        return false;
    }
    m_store.ClockOwner() = m_store.Self();
    PublishClock();
    return true;
}

void SimulatedDevice::StopClock(Aftermath& after) {
    const bool wasRunning = m_clock.running;
    m_clock.running = false;
    ++m_clock.epoch;
    m_clock.bufferEvent = nullptr;
    m_clock.ownerHandle = 0;
    if (wasRunning && m_store.Mine(m_store.ClockOwner())) {
        m_store.ClockOwner() = 0;
        PublishClock();
    }
    if (m_clockThread.joinable()) {
        // joined by the caller once the lock is gone
        after.retiredClock = std::move(m_clockThread);
    }
    m_clockWake.notify_all();
}

void SimulatedDevice::ClockThread(uint64_t epoch) {
    // as a device's clock keeps time: above the threads it serves, as far as allowed
    plat::SetCurrentThreadTimeCritical();
    Lock lock(m_mutex);
    const auto stopped = [this, epoch] { return !m_clock.running || m_clock.epoch != epoch; };
    SteadyClock::time_point next = m_clock.scheduleStart;
    uint64_t slot = 0;  // the tick's place on the schedule: periods since the start
    while (!stopped()) {
        if (m_clockWake.wait_until(lock, next, stopped)) {
            break;
        }
        if (m_tickHook) {
            const uint64_t tick = m_clock.runTicks;
            lock.unlock();
            m_tickHook(tick);
            lock.lock();
            if (stopped()) {
                break;
            }
        }
        const SteadyClock::time_point now = SteadyClock::now();
        // A steady absolute schedule. More than two periods behind, the
        // halves that can no longer be given are skipped: this tick takes the
        // last place already due, the schedule keeps its places.
        const SteadyClock::duration late = now - next;
        if (late > 2 * m_clock.period) {
            const auto skipped = late / m_clock.period;
            ++m_clock.slips;
            m_clock.skippedHalves += static_cast<uint64_t>(skipped);
            slot += static_cast<uint64_t>(skipped);
            next += skipped * m_clock.period;
        }
        const plat::Handle signal = Tick(now, slot);
        if (signal != nullptr) {
            // Signalled without the lock, so the woken thread's poll does not
            // wait for this thread. The event stays valid: a stop joins this
            // thread before the stop request returns to its sender.
            lock.unlock();
            plat::SetEvent(signal);
            lock.lock();
        }
        ++slot;
        next += m_clock.period;
    }
}

plat::Handle SimulatedDevice::Tick(SteadyClock::time_point now, uint64_t slot) {
    CancelRequestsOfEndedThreads();
    ClockRuntime& clock = m_clock;
    bool streaming[kqwdm::kUnitPositions] = {};
    {
        SharedLock shared(m_store);
        if (m_store.Unit(clock.master).present == 0 ||
            m_store.Changes().replugs[clock.master] != clock.masterReplugs) {
            ++clock.masterGonePeriods;
            return nullptr;  // the unit that carries the clock is gone (or back as a fresh one): no more halves
        }
        for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
            const UnitPersistentState& state = m_store.Unit(p);
            streaming[p] = state.present != 0 && state.streaming != 0;
        }
    }
    const uint64_t k = clock.runTicks;
    if (k >= 1) {
        const uint64_t played = clock.slot;  // the half current since the last tick
        const uint32_t half = static_cast<uint32_t>(played % 2);
        if (clock.pollsSinceTick > 0) {
            for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
                if (streaming[p] && m_units[p].mapping.active) {
                    ProcessHalf(p, half, played * static_cast<uint64_t>(m_units[p].mapping.frames));
                }
            }
            ++clock.processedHalves;
        } else if (clock.failedPollsSinceTick > 0) {
            ++clock.pollFailedHalves;
        } else if (!HostHadItsPeriod(now - clock.lastSignalAt, clock.period)) {
            ++clock.lateHalves;  // the last signal came late: the host had less than its period
        } else {
            ++clock.missedHalves;
        }
    }
    clock.pollsSinceTick = 0;
    clock.failedPollsSinceTick = 0;
    clock.slot = slot;
    clock.currentHalf = static_cast<uint32_t>(slot % 2);
    // the half's place on the schedule, not the moment this thread got to it
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.period * static_cast<int64_t>(slot));
    clock.timeStamp = clock.startMs + static_cast<uint32_t>(sinceStart.count());
    if (k == 0) {
        clock.firstTick = now;
    }
    clock.lastTick = now;
    ++clock.runTicks;
    ++clock.ticks;
    if (clock.bufferEvent != nullptr) {
        clock.lastSignalAt = SteadyClock::now();
        clock.lastSignalNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock.lastSignalAt.time_since_epoch()).count();
        ++clock.signalSequence;
        m_signalStamp.Publish(clock.lastSignalNs, clock.signalSequence);
    }
    {
        SharedLock shared(m_store);
        if (m_store.Mine(m_store.ClockOwner())) {
            PublishClock();
            if (clock.bufferEvent != nullptr) {
                m_store.Signal().Publish(clock.lastSignalNs, clock.signalSequence);
            }
        }
    }
    return clock.bufferEvent;
}

void SimulatedDevice::PublishClock() {
    SharedClockFigures& figures = m_store.Figures();
    figures.ticks = m_clock.ticks;
    figures.polls = m_clock.polls;
    figures.missedHalves = m_clock.missedHalves;
    figures.lateHalves = m_clock.lateHalves;
    figures.pollFailedHalves = m_clock.pollFailedHalves;
    figures.skippedHalves = m_clock.skippedHalves;
    figures.processedHalves = m_clock.processedHalves;
    figures.scheduleSlips = m_clock.slips;
    figures.lastSignalNs = m_clock.lastSignalNs;
    figures.signalSequence = m_clock.signalSequence;
    figures.running = m_clock.running ? 1u : 0u;
    figures.masterPosition = m_clock.master;
    figures.ownerProcessId = m_store.ProcessId();
    figures.currentHalf = m_clock.currentHalf;
    figures.timeStamp = m_clock.timeStamp;
}

void SimulatedDevice::ProcessHalf(int position, uint32_t half, uint64_t firstFrame) {
    const UnitScenario& config = m_scenario.units[position];
    UnitRuntime& unit = m_units[position];
    const int width = config.sampleWidth;
    const int32_t frames = unit.mapping.frames;
    const std::size_t halfBytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(width);
    uint8_t* const block = unit.mapping.block;
    const uint32_t inputs = config.inputs;
    const uint32_t outputs = config.outputs;
    const auto halfAt = [&](uint32_t channelSlot) { return block + (2 * std::size_t{channelSlot} + half) * halfBytes; };

    // play: the output halves are read
    if (outputs > 0) {
        if (m_captureSink != nullptr) {
            const CapturedHalf captured{position,  static_cast<int>(half), firstFrame,   frames,
                                        width,     outputs,                halfAt(inputs), 2 * halfBytes};
            m_captureSink->OnOutputCaptured(captured);
        }
        ++unit.halvesCaptured;
    }
    // record: the input halves are written
    for (uint32_t c = 0; c < inputs; ++c) {
        uint8_t* target = halfAt(c);
        if (m_loopback) {
            if (outputs > 0) {
                std::memcpy(target, halfAt(inputs + c % outputs), halfBytes);
            } else {
                std::memset(target, 0, halfBytes);
            }
            continue;
        }
        for (int32_t f = 0; f < frames; ++f) {
            StoreSample(target + static_cast<std::size_t>(f) * width,
                        TestSignalSample(position, static_cast<int>(c), firstFrame + static_cast<uint64_t>(f), width),
                        width);
        }
    }
    if (inputs > 0) {
        unit.halfFirstFrame[half] = firstFrame;
        ++unit.halvesWritten;
    }
}

ClockStats SimulatedDevice::Clock() const {
    Lock lock(m_mutex);
    ClockStats stats{};
    stats.running = m_clock.running;
    stats.masterPosition = m_clock.master;
    stats.ticks = m_clock.ticks;
    stats.polls = m_clock.polls;
    stats.missedHalves = m_clock.missedHalves;
    stats.lateHalves = m_clock.lateHalves;
    stats.pollFailedHalves = m_clock.pollFailedHalves;
    stats.skippedHalves = m_clock.skippedHalves;
    stats.masterGonePeriods = m_clock.masterGonePeriods;
    stats.processedHalves = m_clock.processedHalves;
    stats.scheduleSlips = m_clock.slips;
    stats.currentHalf = m_clock.currentHalf;
    stats.timeStamp = m_clock.timeStamp;
    stats.expectedPeriodMs = std::chrono::duration<double, std::milli>(m_clock.period).count();
    if (m_clock.runTicks >= 2) {
        stats.measuredPeriodMs = std::chrono::duration<double, std::milli>(m_clock.lastTick - m_clock.firstTick).count() /
                                 static_cast<double>(m_clock.runTicks - 1);
    }
    stats.lastSignalNs = m_clock.lastSignalNs;
    stats.signalSequence = m_clock.signalSequence;
    return stats;
}

}  // namespace kq::sim
