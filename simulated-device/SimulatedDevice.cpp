// Opening and closing units, what the device does on its own, and the
// controls and statistics for tests and tools.
#include "simulated-device/SimulatedDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "simulated-device/SharedStateName.h"

namespace kq::sim {

namespace {

// Device handles are opaque values, unique in the process, never null or
// INVALID_HANDLE_VALUE, outside the range of small kernel handle values.
uintptr_t NextHandleValue() {
    // One counter for every device in the process, so handles differ between devices as well.
    static std::atomic<uintptr_t> serial{0};
    constexpr uintptr_t kBase = 0x4B510000u;
    constexpr uintptr_t kSpan = 0x0FFFFFFFu;
    // The serial is shifted left by two, so values step by 4 like kernel handles: serial 0 gives
    // 0x4B510000, serial 1 gives 0x4B510004.
    return kBase + ((serial++ % kSpan) << 2);
}

bool ValidPosition(int position) { return position >= 0 && position < kqwdm::kUnitPositions; }

}  // namespace

SimulatedDevice::SimulatedDevice(const Scenario& scenario)
    : m_scenario(scenario), m_store(m_scenario), m_loopback(scenario.loopback) {
    // A failure to share is not fatal: the device goes on with its state in this process, and only
    // a note goes to stderr.
    if (sim::SharesState(m_scenario) && !m_store.Share(m_scenario.sharedState)) {
        const uint32_t error = plat::GetLastError();
        // This error is reported as every attachment slot of the region being taken.
        if (error == plat::kErrorNotEnoughMemory) {
            // Said once per device, with what it means and how to clear it.
            const std::string clear = plat::kSharedMemoryNamesPersist
                                          ? ", or, when none of them uses the device any more, remove /dev/shm" +
                                                plat::SharedMemoryObjectName(m_scenario.sharedState)
                                          : std::string();
            std::fprintf(stderr,
                         "simulated device: the state shared as '%s' already has %d running users, the most it "
                         "takes; this process keeps its state to itself (other processes do not see its units "
                         "in use). End those processes%s.\n",
                         m_scenario.sharedState.c_str(), kMaxAttachments, clear.c_str());
        } else {
            std::fprintf(stderr,
                         "simulated device: cannot share its state as '%s' (error %u); keeping it in this process\n",
                         m_scenario.sharedState.c_str(), error);
        }
    }
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        const UnitScenario& config = m_scenario.units[p];
        UnitRuntime& unit = m_units[p];
        unit.completeCancelledMapping = config.completeCancelledMapping;
        // Forced replies beyond the unit's fixed array are dropped, since the count is capped at
        // the array's size.
        unit.forcedCount = std::min(config.forcedWriteReplies.size(), unit.forcedReplies.size());
        std::copy_n(config.forcedWriteReplies.begin(), unit.forcedCount, unit.forcedReplies.begin());
    }
    for (const Fault& fault : m_scenario.faults) {
        m_faults.Add(fault);
    }
    SharedLock shared(m_store);
    m_seenChanges = m_store.Changes();  // what happened before this device is no news to it
}

SimulatedDevice::~SimulatedDevice() {
    // The completion thread is stopped first: the quit flag is set under the mutex and the wake
    // comes after the mutex is released, so the thread can take the lock and finish.
    if (m_completionThread.joinable()) {
        {
            Lock lock(m_mutex);
            m_completionQuit = true;
        }
        m_completionWake.notify_one();
        m_completionThread.join();  // after completing what it still held
    }
    // A clock stopped here is handed over in `after` and joined only after both locks are
    // released, as every other method here that stops it does.
    Aftermath after;
    {
        Lock lock(m_mutex);
        SharedLock shared(m_store);
        StopClock(after);
        StopUnitWatch(after);
        // The device goes away: every request still pending is completed, as
        // the kernel driver does when its device object is removed. Requests
        // held by the never-complete fault are left alone: their owner may
        // have given up on them and freed the memory.
        for (UnitRuntime& unit : m_units) {
            if (unit.mapping.pending && !unit.mapping.held) {
                FinishMapping(unit.mapping, kStatusCancelled);
            }
        }
    }
    if (after.retiredClock.joinable()) {
        after.retiredClock.join();
    }
}

// ---- opening and closing -----------------------------------------------------

int SimulatedDevice::PositionOfPath(const std::string& path) const {
    // Exact match against each position's device path; -1 when none matches, which UnitPresent
    // treats as absent.
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if (path == kqwdm::DevicePathA(p)) {
            return p;
        }
    }
    return -1;
}

bool SimulatedDevice::UnitPresent(int position) const {
    // Presence is read from the store, so when state is shared an unplug made in another process
    // is seen here.
    return ValidPosition(position) && m_store.Unit(position).present != 0;
}

plat::Handle SimulatedDevice::Open(const char* path) {
    if (path == nullptr) {
        // A null path is refused with ERROR_INVALID_PARAMETER, not as a missing file, and is still
        // logged.
        return OpenPath(std::string(), false);
    }
    return OpenPath(path, true);
}

plat::Handle SimulatedDevice::OpenW(const WChar* path) {
    if (path == nullptr) {
        return OpenPath(std::string(), false);
    }
    // Wide paths are narrowed and then matched against the same narrow device paths.
    return OpenPath(Narrow(WString(path)), true);
}

plat::Handle SimulatedDevice::OpenPath(const std::string& path, bool validText) {
    uint32_t error = 0;
    uintptr_t handle = 0;
    {
        Lock lock(m_mutex);
        SharedLock shared(m_store);
        m_store.ReleaseEndedProcesses();
        const int position = validText ? PositionOfPath(path) : -1;
        // The order of the checks decides the error: bad text, then an absent unit, then a refused
        // second open, then an injected fault, so a fault only sees opens that passed the first
        // three.
        if (!validText) {
            error = plat::kErrorInvalidParameter;
        } else if (!UnitPresent(position)) {
            error = plat::kErrorFileNotFound;
        } else if (!m_scenario.secondOpenAllowed && m_store.OpenHandles(position) > 0) {
            error = plat::kErrorSharingViolation;  // open here or in another process
        } else if (!m_faults.ShouldFail(kOpenRequest, position, &error)) {
            try {
                // If emplace throws, the open count and the store's count have not been raised
                // yet, so nothing needs undoing.
                handle = NextHandleValue();
                m_handles.emplace(handle, position);
                ++m_units[position].openHandles;
                m_store.CountOpen(position, true);
            } catch (const std::bad_alloc&) {
                handle = 0;
                error = plat::kErrorNotEnoughMemory;
            }
        }
        // Every attempt is logged, failed or not, with the path text as its request bytes and -1
        // as position for an unknown path.
        Log(position, kOpenRequest, handle != 0, error, path.data(), static_cast<uint32_t>(path.size()));
    }
    if (handle == 0) {
        plat::SetLastError(error);
        return plat::kInvalidHandle;
    }
    // Success clears the last error, so a caller never reads a stale one.
    plat::SetLastError(plat::kErrorSuccess);
    return reinterpret_cast<plat::Handle>(handle);
}

bool SimulatedDevice::Close(plat::Handle device) {
    Aftermath after;
    bool ok = false;
    {
        Lock lock(m_mutex);
        SharedLock shared(m_store);
        const uintptr_t handle = reinterpret_cast<uintptr_t>(device);
        // An unknown handle, including one already closed, changes nothing and fails with
        // ERROR_INVALID_HANDLE.
        const auto it = m_handles.find(handle);
        int position = -1;
        if (it != m_handles.end()) {
            ok = true;
            position = it->second;
            m_handles.erase(it);
            UnitRuntime& unit = m_units[position];
            --unit.openHandles;
            m_store.CountOpen(position, false);
            // What the kernel driver cleans up when a handle goes away: the
            // requests and registrations made through it (unless another
            // process has taken them over since).
            if (unit.mapping.pending && !unit.mapping.held && unit.mapping.handle == handle) {
                FinishMapping(unit.mapping, kStatusCancelled);
            }
            CompleteHeldRequests(handle);
            if (unit.registrationHandle == handle) {
                DropRegistration(position);
            }
            if (unit.streamingHandle == handle) {
                unit.streamingHandle = 0;
                UnitPersistentState& state = m_store.Unit(position);
                // The shared streaming flag is cleared only when this device's attachment owns it,
                // so another process's stream goes on.
                if (m_store.Mine(state.streamingOwner)) {
                    state.streaming = 0;
                    state.streamingOwner = 0;
                }
            }
            // The clock stops only when this handle is the one that started it.
            if (m_clock.running && m_clock.ownerHandle == handle) {
                StopClock(after);
            }
            FollowRegistrations(after);
        }
        Log(position, kCloseRequest, ok, ok ? 0 : plat::kErrorInvalidHandle, nullptr, 0);
    }
    // Joined only here, after both locks are gone.
    if (after.retiredClock.joinable()) {
        after.retiredClock.join();
    }
    if (!ok) {
        plat::SetLastError(plat::kErrorInvalidHandle);
    }
    return ok;
}

// ---- what the device does on its own ---------------------------------------

bool SimulatedDevice::UnplugUnit(int position, bool completeMapping) {
    Aftermath after;
    Lock lock(m_mutex);
    SharedLock shared(m_store);
    if (!UnitPresent(position)) {
        return false;
    }
    UnitPersistentState& state = m_store.Unit(position);
    UnitRuntime& unit = m_units[position];
    // An unplug clears streaming whoever owns it, as a removed unit stops for every user.
    state.present = 0;
    state.streaming = 0;
    state.streamingOwner = 0;
    unit.streamingHandle = 0;
    unit.mapping.active = false;
    // With completeMapping false a pending mapping stays outstanding, and CompleteMapping can
    // finish it later with the same status.
    if (completeMapping && unit.mapping.pending && !unit.mapping.held) {
        FinishMapping(unit.mapping, kStatusDeviceNotConnected);
    }
    // Counted in the shared counts: other attached processes compare them with the counts they
    // have seen and signal their own events.
    ++m_store.Changes().unplugs[position];
    NoticeUnitChanges(after);  // this process's unit event; the others' see the count
    return true;
}

bool SimulatedDevice::ReplugUnit(int position) {
    if (!ValidPosition(position)) {
        return false;
    }
    Aftermath after;  // declared first: joins a stopped clock once the locks are gone
    Lock lock(m_mutex);
    SharedLock shared(m_store);
    m_store.ReleaseEndedProcesses();
    const UnitScenario& config = m_scenario.units[position];
    UnitPersistentState& state = m_store.Unit(position);
    // Refused for a unit the scenario lacks or one still present, so a replug only follows an
    // unplug.
    if (!config.present || state.present != 0) {
        return false;
    }
    // a fresh unit, which keeps the settings it stores
    const kqwdm::SettingsRecord settings = state.settings;
    // Streaming, registration and owners start cleared; join information comes back from the
    // scenario and the stored settings are kept.
    state = UnitPersistentState{};
    state.present = 1;
    state.joinUnitCount = config.joinUnitCount;
    state.joinSampleRate = config.joinSampleRate;
    state.settings = settings;
    ++m_store.Changes().replugs[position];
    NoticeUnitChanges(after);
    return true;
}

bool SimulatedDevice::RequestReset() {
    Lock lock(m_mutex);
    SharedLock shared(m_store);
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        const UnitPersistentState& state = m_store.Unit(p);
        // Only the first position whose master registration belongs to this device and has a reset
        // event is signalled; the call then returns.
        if (state.masterRegistered != 0 && m_store.Mine(state.registrationOwner) && m_units[p].resetEvent != nullptr) {
            plat::SetEvent(m_units[p].resetEvent);
            return true;
        }
    }
    return false;
}

bool SimulatedDevice::CompleteMapping(int position) {
    Lock lock(m_mutex);
    if (!ValidPosition(position)) {
        return false;
    }
    Mapping& mapping = m_units[position].mapping;
    // A request held by the never-complete fault cannot be finished this way.
    if (!mapping.pending || mapping.held) {
        return false;
    }
    FinishMapping(mapping, kStatusDeviceNotConnected);
    return true;
}

void SimulatedDevice::FinishMapping(Mapping& mapping, uintptr_t status) {
    plat::Overlapped* overlapped = mapping.overlapped;
    // The record is cleared before the event is set, so the unit no longer refers to the request
    // once its owner wakes; Internal gets the status and InternalHigh zero bytes.
    mapping = Mapping{};
    if (overlapped != nullptr) {
        overlapped->Internal = status;
        overlapped->InternalHigh = 0;
        if (overlapped->hEvent != nullptr) {
            plat::SetEvent(overlapped->hEvent);
        }
    }
}

// ---- faults and test controls -----------------------------------------------

bool SimulatedDevice::AddFault(const Fault& fault) {
    Lock lock(m_mutex);
    return m_faults.Add(fault);
}

void SimulatedDevice::ClearFaults() {
    Lock lock(m_mutex);
    m_faults.Clear();
}

bool SimulatedDevice::ForceWriteReplies(int position, const std::vector<int32_t>& replies) {
    // More than kMaxForcedWriteReplies is refused before any copy; forcedNext is reset so the new
    // list starts from its first reply.
    if (!ValidPosition(position) || replies.size() > kMaxForcedWriteReplies) {
        return false;
    }
    Lock lock(m_mutex);
    UnitRuntime& unit = m_units[position];
    std::copy(replies.begin(), replies.end(), unit.forcedReplies.begin());
    unit.forcedCount = replies.size();
    unit.forcedNext = 0;
    return true;
}

bool SimulatedDevice::SetCompleteCancelledMapping(int position, bool complete) {
    if (!ValidPosition(position)) {
        return false;
    }
    Lock lock(m_mutex);
    UnitRuntime& unit = m_units[position];
    unit.completeCancelledMapping = complete;
    // Turning completion back on forgets a held request rather than completing it.
    if (complete && unit.mapping.held) {
        // Discard the held request without touching its memory or event.
        unit.mapping = Mapping{};
    }
    return true;
}

void SimulatedDevice::SetReplyFilter(ReplyFilter filter) {
    Lock lock(m_mutex);
    m_replyFilter = std::move(filter);
}

void SimulatedDevice::SetCaptureSink(CaptureSink* sink) {
    Lock lock(m_mutex);
    m_captureSink = sink;
}

void SimulatedDevice::SetLoopback(bool loopback) {
    Lock lock(m_mutex);
    m_loopback = loopback;
}

void SimulatedDevice::SetTickHook(TickHook hook) {
    Lock lock(m_mutex);
    m_tickHook = std::move(hook);
}

void SimulatedDevice::ActAsProcess(uint32_t processId) {
    Lock lock(m_mutex);
    SharedLock shared(m_store);
    m_store.ActAsProcess(processId);
}

void SimulatedDevice::DetachSharedState() {
    Aftermath after;
    Lock lock(m_mutex);
    StopUnitWatch(after);
    // Detached before the shared lock is taken, then the counts of the store now in use are taken
    // as seen, so counts from the region it left are no news.
    m_store.Detach();
    SharedLock shared(m_store);
    m_seenChanges = m_store.Changes();
}

// ---- observation ------------------------------------------------------------

void SimulatedDevice::Log(int position, uint32_t code, bool ok, uint32_t error, const void* in, uint32_t inBytes) {
    // While disabled nothing is recorded, not even dropped entries.
    if (!m_logEnabled) {
        return;
    }
    // Entries past the capacity are only counted, never stored, so the log keeps its oldest
    // entries.
    if (m_log.size() >= m_logCapacity) {
        ++m_logDropped;
        return;
    }
    RequestLogEntry entry{};
    entry.position = position;
    entry.code = code;
    entry.ok = ok;
    entry.error = error;
    entry.requestBytes = inBytes;
    if (in != nullptr) {
        // The copy is cut at kRequestBytes while requestBytes keeps the full size; for a 300-byte
        // request with a 64-byte buffer, 64 bytes are copied and requestBytes stays 300.
        std::memcpy(entry.request, in, std::min<uint32_t>(inBytes, RequestLogEntry::kRequestBytes));
    }
    m_log.push_back(entry);  // capacity was reserved: no allocation here
}

void SimulatedDevice::EnableRequestLog(std::size_t capacity) {
    Lock lock(m_mutex);
    m_log.clear();
    // Reserving the capacity up front is what keeps Log from allocating; a capacity of 0 makes
    // every entry count as dropped.
    m_log.reserve(capacity);
    m_logCapacity = capacity;
    m_logDropped = 0;
    m_logEnabled = true;
}

void SimulatedDevice::DisableRequestLog() {
    Lock lock(m_mutex);
    m_logEnabled = false;
}

std::vector<RequestLogEntry> SimulatedDevice::RequestLog() const {
    Lock lock(m_mutex);
    return m_log;
}

void SimulatedDevice::ClearRequestLog() {
    Lock lock(m_mutex);
    m_log.clear();
    m_logDropped = 0;
}

uint64_t SimulatedDevice::DroppedLogEntries() const {
    Lock lock(m_mutex);
    return m_logDropped;
}

uint64_t SimulatedDevice::RequestCount(int position, uint32_t code) const {
    // Counts are indexed by the code's place in kControlCodes; an unknown code or a bad position
    // gives 0.
    const kqwdm::ControlCodeInfo* info = kqwdm::FindControlCode(code);
    if (!ValidPosition(position) || info == nullptr) {
        return 0;
    }
    Lock lock(m_mutex);
    return m_requestCounts[position][info - kqwdm::kControlCodes];
}

uint64_t SimulatedDevice::FailureCount(int position, uint32_t code) const {
    const kqwdm::ControlCodeInfo* info = kqwdm::FindControlCode(code);
    if (!ValidPosition(position) || info == nullptr) {
        return 0;
    }
    Lock lock(m_mutex);
    return m_failureCounts[position][info - kqwdm::kControlCodes];
}

UnitStats SimulatedDevice::Unit(int position) const {
    UnitStats stats{};
    if (!ValidPosition(position)) {
        return stats;
    }
    Lock lock(m_mutex);
    const UnitRuntime& unit = m_units[position];
    stats.mappingPending = unit.mapping.pending;
    stats.mappingActive = unit.mapping.active;
    stats.cancelHeld = unit.mapping.held;
    stats.mappedFrames = unit.mapping.frames;
    stats.mappedBytes = unit.mapping.length;
    stats.halvesWritten = unit.halvesWritten;
    stats.halvesCaptured = unit.halvesCaptured;
    stats.halfFirstFrame[0] = unit.halfFirstFrame[0];
    stats.halfFirstFrame[1] = unit.halfFirstFrame[1];
    stats.unitEvent = unit.unitEvent;
    stats.resetEvent = unit.resetEvent;
    stats.openHandles = unit.openHandles;
    // Held requests are kept in one list for all units, so they are counted by scanning it for
    // this position.
    stats.heldRequests = static_cast<int>(
        std::count_if(m_heldRequests.begin(), m_heldRequests.end(),
                      [position](const HeldRequest& held) { return held.position == position; }));
    return stats;
}

UnitPersistentState SimulatedDevice::PersistentState(int position) const {
    if (!ValidPosition(position)) {
        return UnitPersistentState{};
    }
    Lock lock(m_mutex);
    SharedLock shared(m_store);
    m_store.ReleaseEndedProcesses();
    return m_store.Unit(position);
}

uint32_t SimulatedDevice::OwnerProcessId(uint32_t owner) const {
    Lock lock(m_mutex);
    SharedLock shared(m_store);
    return m_store.ProcessOf(owner);
}

}  // namespace kq::sim
