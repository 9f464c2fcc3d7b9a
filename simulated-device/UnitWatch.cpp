// Unplugs and replugs reach every process that shares the device, as a
// kernel driver tells every user of the device that the set of units changed.
// The process that unplugs or replugs a unit counts it in the shared state
// (UnitChangeCounts); each device compares the counts with those it has seen
// at every request and, while it holds a registration, on a small watch
// thread every kUnitWatchInterval. For an unplug it signals the unit event
// that the unit's registration handed over in this process; for a replug the
// reset event of this process's master registration, and then it lets go of
// what it held on the replugged unit.
#include "simulated-device/SimulatedDevice.h"

namespace kq::sim {

void SimulatedDevice::NoticeUnitChanges(Aftermath& after) {
    const UnitChangeCounts now = m_store.Changes();
    bool replugged[kqwdm::kUnitPositions] = {};
    bool anyReplugged = false;
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if (now.unplugs[p] != m_seenChanges.unplugs[p] && m_units[p].unitEvent != nullptr) {
            plat::SetEvent(m_units[p].unitEvent);
        }
        replugged[p] = now.replugs[p] != m_seenChanges.replugs[p];
        anyReplugged = anyReplugged || replugged[p];
    }
    m_seenChanges = now;
    if (!anyReplugged) {
        return;
    }
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        const UnitPersistentState& state = m_store.Unit(p);
        const bool master = state.masterRegistered != 0 && m_store.Mine(state.registrationOwner);
        // The replug has wiped the shared record of a replugged unit's
        // registration: what it handed over here is signalled as well.
        if (m_units[p].resetEvent != nullptr && (master || replugged[p])) {
            plat::SetEvent(m_units[p].resetEvent);
        }
    }
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if (replugged[p]) {
            ForgetUnit(p, after);
        }
    }
}

void SimulatedDevice::ForgetUnit(int position, Aftermath& after) {
    UnitRuntime& unit = m_units[position];
    if (unit.mapping.pending && !unit.mapping.held) {
        FinishMapping(unit.mapping, kStatusDeviceNotConnected);
    }
    unit.mapping = Mapping{};  // a request held by the never-complete fault is discarded untouched
    unit.resetEvent = nullptr;
    unit.unitEvent = nullptr;
    unit.registrationHandle = 0;
    unit.streamingHandle = 0;
    if (m_clock.running && m_clock.master == position) {
        StopClock(after);
    }
}

void SimulatedDevice::FollowRegistrations(Aftermath& after) {
    bool registered = false;
    for (const UnitRuntime& unit : m_units) {
        const bool events = unit.unitEvent != nullptr || unit.resetEvent != nullptr;
        registered = registered || (unit.registrationHandle != 0 && events);
    }
    if (!registered || !m_store.Shared()) {
        StopUnitWatch(after);
        return;
    }
    if (!m_watchThread.joinable()) {
        try {
            m_watchThread = std::thread(&SimulatedDevice::UnitWatchThread, this, ++m_watchEpoch);
        } catch (...) {
            // without the thread, changes are still noticed at this process's requests
        }
    }
}

void SimulatedDevice::StopUnitWatch(Aftermath& after) {
    if (m_watchThread.joinable()) {
        ++m_watchEpoch;
        m_watchWake.notify_all();
        after.retiredWatch = std::move(m_watchThread);
    }
}

void SimulatedDevice::UnitWatchThread(uint64_t epoch) {
    const auto ended = [this, epoch] { return m_watchEpoch != epoch; };
    for (;;) {
        std::thread retiredClock;  // joined once the lock is gone
        {
            Lock lock(m_mutex);
            if (m_watchWake.wait_for(lock, kUnitWatchInterval, ended)) {
                return;
            }
            Aftermath after;
            {
                SharedLock shared(m_store);
                NoticeUnitChanges(after);
            }
            retiredClock = std::move(after.retiredClock);
        }
        if (retiredClock.joinable()) {
            retiredClock.join();
        }
    }
}

}  // namespace kq::sim
