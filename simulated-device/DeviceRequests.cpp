// The answers to the control codes of the kernel-driver contract.
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "simulated-device/SimulatedDevice.h"

namespace kq::sim {

namespace {

using namespace kqwdm;

// Copies a record out of the byte buffer with memcpy, so the buffer needs no alignment for Record;
// Write does the same in the other direction and writes exactly sizeof(Record) bytes.
template <typename Record>
Record Read(const uint8_t* bytes) {
    Record record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

template <typename Record>
void Write(uint8_t* bytes, const Record& record) {
    std::memcpy(bytes, &record, sizeof record);
}

// Requests a unit that has been unplugged still answers: those that let a
// driver let go of it.
bool AnsweredWhenGone(uint32_t code) {
    return code == IOCTL_KQWDM_CANCEL_BUFFER_MAP || code == IOCTL_KQWDM_UNREGISTER_UNIT ||
           code == IOCTL_KQWDM_STOP_STREAM;
}

// Completes a request as its cancel does: cancelled, no bytes, its event
// signalled.
void CompleteAsCancelled(plat::Overlapped* overlapped) {
    overlapped->Internal = kStatusCancelled;
    overlapped->InternalHigh = 0;
    plat::SetEvent(overlapped->hEvent);
}

// The largest record of the contract, the identity block.
constexpr std::size_t kLargestRecord = sizeof(KQWDM_UNIT_IDENTITY);

// Size rules per request: the mapping request needs its exact input record, a non-empty output
// block and an OVERLAPPED; the cancel of a mapping takes no buffers at all; every other code needs
// input and output of exactly its record size, and that size must fit the stack buffer Control
// copies it into.
bool SizesValid(const ControlCodeInfo& info, const void* in, uint32_t inBytes, const void* out, uint32_t outBytes,
                const plat::Overlapped* overlapped) {
    if (info.code == IOCTL_KQWDM_MAP_BUFFER) {
        return in != nullptr && inBytes == info.recordBytes && out != nullptr && outBytes > 0 && overlapped != nullptr;
    }
    if (info.code == IOCTL_KQWDM_CANCEL_BUFFER_MAP) {
        return inBytes == 0 && outBytes == 0;
    }
    return in != nullptr && out != nullptr && inBytes == info.recordBytes && outBytes == info.recordBytes &&
           info.recordBytes <= kLargestRecord;
}

}  // namespace

// Answers one control request under m_mutex. The checks run in a fixed order and the first that
// fails names the error: an unknown handle, an unknown code, wrong sizes, an unplugged unit
// (except for the requests that let go of it), then an injected fault. A request with wrong sizes
// to an unplugged unit thus fails with the invalid-parameter error, not the device-missing one.
// Only past all of these is the request carried out. Returns false with the last error set on
// failure and also for a request left pending, as an overlapped DeviceIoControl does.
bool SimulatedDevice::Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                              uint32_t outBytes, uint32_t* returned, plat::Overlapped* overlapped) {
    Aftermath after;
    uint32_t error = 0;
    uint32_t replied = 0;
    bool ok = false;
    bool ignoresCancel = false;
    // The log keeps the request as it was sent: the reply may overwrite it.
    uint8_t sent[RequestLogEntry::kRequestBytes] = {};
    // Up to kRequestBytes of the input are kept; a longer record is logged cut short.
    if (in != nullptr) {
        std::memcpy(sent, in, std::min<uint32_t>(inBytes, RequestLogEntry::kRequestBytes));
    }
    {
        Lock lock(m_mutex);
        SharedLock shared(m_store);
        const uintptr_t handle = reinterpret_cast<uintptr_t>(device);
        const auto it = m_handles.find(handle);
        const ControlCodeInfo* info = FindControlCode(code);
        // -1 marks a handle this device never opened; such a request skips the counters below.
        const int position = it != m_handles.end() ? it->second : -1;
        if (code != IOCTL_KQWDM_GET_BUFFER_STATE) {
            // the poll stays quick; every other request first lets go of
            // what ended processes held
            m_store.ReleaseEndedProcesses();
        }
        // These run before the handle is even checked, so a request that then fails still lets go
        // of mappings whose issuing threads have ended.
        CancelRequestsOfEndedThreads();
        NoticeUnitChanges(after);
        if (position < 0) {
            error = plat::kErrorInvalidHandle;
        } else if (info == nullptr) {
            error = kErrorInvalidFunction;
        } else if (!SizesValid(*info, in, inBytes, out, outBytes, overlapped)) {
            error = plat::kErrorInvalidParameter;
        } else if (m_store.Unit(position).present == 0 && !AnsweredWhenGone(code)) {
            error = kErrorDevNotExist;
        } else if (m_faults.ShouldFail(code, position, &error, &ignoresCancel)) {
            // A pending answer is held until its cancel (the mapping request's
            // answer stays a pending request never made).
            if (error == plat::kErrorIoPending && overlapped != nullptr && code != IOCTL_KQWDM_MAP_BUFFER) {
                // The result of HoldRequest is not looked at here: when it cannot store the
                // request it sets error to the out-of-memory error itself, and ok stays false
                // either way.
                HoldRequest(position, handle, overlapped, ignoresCancel, &error);
            }
        } else {
            if (code == IOCTL_KQWDM_MAP_BUFFER) {
                if (RegistrationHeldByOther(position, handle)) {
                    error = kErrorBusy;  // another handle's unit lends no memory to this one
                } else {
                    // MapBuffer leaves ok false with the I/O-pending error even when it succeeds:
                    // the mapping stays outstanding until it is cancelled or its thread ends.
                    ok = MapBuffer(position, handle, in, out, outBytes, overlapped, &error);
                }
            } else if (code == IOCTL_KQWDM_CANCEL_BUFFER_MAP) {
                ok = CancelMapping(position);
            } else {
                // Dispatch works on a copy of the request, so the caller's output buffer is
                // written only once the request has succeeded.
                alignas(8) uint8_t record[kLargestRecord];
                const uint32_t bytes = info->recordBytes;
                std::memcpy(record, in, bytes);
                ok = Dispatch(position, handle, code, record, after, &error);
                if (ok) {
                    // The filter gets the reply record after Dispatch, before it is copied out or
                    // queued.
                    if (m_replyFilter) {
                        m_replyFilter(position, code, record, bytes);
                    }
                    // In a scenario that pends requests the reply goes to the completion thread,
                    // which writes it out and signals the event later; replied stays 0 since no
                    // bytes are returned now.
                    if (!m_scenario.pendRequests) {
                        std::memcpy(out, record, bytes);
                        replied = bytes;
                    } else if (overlapped != nullptr && PendReply(overlapped, out, record, bytes)) {
                        ok = false;
                        error = plat::kErrorIoPending;
                    }
                    // (pending without a record to complete: the caller is
                    // told of success before the reply is written)
                }
            }
            // The cancel of a mapping is pended the same way, with no record to write.
            if (m_scenario.pendRequests && ok && overlapped != nullptr && code == IOCTL_KQWDM_CANCEL_BUFFER_MAP &&
                PendReply(overlapped, nullptr, nullptr, 0)) {
                ok = false;
                error = plat::kErrorIoPending;
            }
            if (ok && overlapped != nullptr) {
                // completed at once, as the I/O manager reports it
                overlapped->Internal = 0;
                overlapped->InternalHigh = replied;
                if (overlapped->hEvent != nullptr) {
                    plat::SetEvent(overlapped->hEvent);
                }
            }
        }
        if (!ok && overlapped != nullptr && overlapped->hEvent != nullptr) {
            // Pending or failed: the event the system resets as a request
            // starts stays reset (a pending reply is completed under this
            // lock, so not before this). A request answered at once only
            // signals it above, with the same outcome and one call less.
            plat::ResetEvent(overlapped->hEvent);
        }
        if (code == IOCTL_KQWDM_GET_BUFFER_STATE && !ok) {
            ++m_clock.failedPollsSinceTick;  // the tick tells a failed poll from none
        }
        if (info != nullptr && position >= 0) {
            // The entry's offset within kControlCodes is the counter column, so both count tables
            // follow that table's order.
            const auto index = info - kControlCodes;
            ++m_requestCounts[position][index];
            // A pending request is counted as sent but not as failed.
            if (!ok && error != plat::kErrorIoPending) {
                ++m_failureCounts[position][index];
            }
        }
        // Logged from the copy taken before the request ran, with the input length as sent.
        Log(position, code, ok, ok ? 0 : error, in != nullptr ? sent : nullptr, in != nullptr ? inBytes : 0);
        FollowRegistrations(after);
    }
    // A clock thread handed over in after is joined only once the lock is released, so that other
    // requests are not blocked while it ends.
    if (after.retiredClock.joinable()) {
        after.retiredClock.join();
    }
    // Zero for a failed or pending request, and for a pended reply.
    if (returned != nullptr) {
        *returned = replied;
    }
    if (!ok) {
        plat::SetLastError(error);
    }
    return ok;
}

// True while the unit is registered through anything but this very handle of this process: another
// process, or another handle here, both count.
bool SimulatedDevice::RegistrationHeldByOther(int position, uintptr_t handle) const {
    const UnitPersistentState& state = m_store.Unit(position);
    return state.registered != 0 &&
           !(m_store.Mine(state.registrationOwner) && m_units[position].registrationHandle == handle);
}

bool SimulatedDevice::StreamHeldByOther(int position, uintptr_t handle) const {
    const UnitPersistentState& state = m_store.Unit(position);
    return state.streaming != 0 &&
           !(m_store.Mine(state.streamingOwner) && m_units[position].streamingHandle == handle);
}

bool SimulatedDevice::Dispatch(int position, uintptr_t handle, uint32_t code, uint8_t* record, Aftermath& after,
                               uint32_t* error) {
    const UnitScenario& config = m_scenario.units[position];
    UnitPersistentState& state = m_store.Unit(position);
    // Another handle (of this process or another) holds the unit: it is never
    // disturbed. Its set-up is not changed, its stream neither started
    // afresh nor stopped.
    const bool held = RegistrationHeldByOther(position, handle);
    const bool changesSetUp = code == IOCTL_KQWDM_SET_JOIN_INFO || code == IOCTL_KQWDM_SET_MIXED_FLAG ||
                              code == IOCTL_KQWDM_SET_SAMPLE_RATE || code == IOCTL_KQWDM_START_STREAM;
    // A held unit refuses set-up changes and stream starts, and refuses a registration only under
    // the RefuseRegistration policy; a stream start or stop is refused while another handle
    // streams, even when nobody holds the registration.
    const bool refused = (held && changesSetUp) ||
                         (held && code == IOCTL_KQWDM_REGISTER_UNIT &&
                          m_scenario.heldUnit == HeldUnitPolicy::RefuseRegistration) ||
                         ((code == IOCTL_KQWDM_START_STREAM || code == IOCTL_KQWDM_STOP_STREAM) &&
                          StreamHeldByOther(position, handle));
    if (refused) {
        *error = kErrorBusy;
        return false;
    }
    switch (code) {
    case IOCTL_KQWDM_GET_UNIT_IDENTITY: {
        auto reply = Read<KQWDM_UNIT_IDENTITY>(record);
        // Identity text longer than kIdentityDataBytes is cut to fit and the rest of the field
        // zero-filled; the reported length is the scenario's own value when it sets one, else the
        // copied byte count, so the two can disagree.
        const std::size_t textBytes = std::min<std::size_t>(config.identity.size(), kIdentityDataBytes);
        std::memset(reply.data, 0, sizeof reply.data);
        std::memcpy(reply.data, config.identity.data(), textBytes);
        reply.length = config.identityLengthSet ? config.identityLength : static_cast<uint32_t>(textBytes);
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_GET_CHANNEL_COUNTS: {
        auto reply = Read<KQWDM_CHANNEL_COUNTS>(record);
        reply.outputs = static_cast<uint8_t>(config.outputs);
        reply.inputs = static_cast<uint8_t>(config.inputs);
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_GET_UNIT_FLAG:
        // The whole record is replaced, not just its flag field.
        Write(record, KQWDM_UNIT_FLAG{config.unitFlag});
        return true;
    case IOCTL_KQWDM_GET_SAMPLE_RATE: {
        auto reply = Read<KQWDM_SAMPLE_RATE>(record);
        reply.sampleRate = config.sampleRate;
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_START_STREAM:
        return StartStream(position, handle, record, after, error);
    case IOCTL_KQWDM_STOP_STREAM:
        StopStream(position, handle, record, after);
        return true;
    case IOCTL_KQWDM_GET_LATENCIES: {
        auto reply = Read<KQWDM_LATENCIES>(record);
        reply.inputLatency = config.inputLatency;
        reply.outputLatency = config.outputLatency;
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_GET_BUFFER_SIZES:
        Write(record, config.bufferSizes);
        return true;
    case IOCTL_KQWDM_GET_SAMPLE_WIDTH: {
        auto reply = Read<KQWDM_SAMPLE_WIDTH>(record);
        reply.sampleWidth = config.sampleWidth;
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_GET_BUFFER_STATE: {
        auto reply = Read<KQWDM_BUFFER_STATE>(record);
        // Every poll is counted; the shared figures follow only while the clock runs and this
        // process owns it, so a process not running the clock never overwrites them.
        ++m_clock.polls;
        ++m_clock.pollsSinceTick;
        if (m_clock.running && m_store.Mine(m_store.ClockOwner())) {
            m_store.Figures().polls = m_clock.polls;
        }
        reply.timeStamp = m_clock.timeStamp;
        reply.currentHalf = m_clock.currentHalf;
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_REGISTER_UNIT:
        if (!held) {  // held: accepted, but the holder's registration stays
            Register(position, handle, record);
        }
        return true;  // the record goes back unchanged
    case IOCTL_KQWDM_UNREGISTER_UNIT:
        if (!held) {  // held: the sender had no registration to undo
            Unregister(position);
        }
        return true;
    case IOCTL_KQWDM_SET_MIXED_FLAG:
        state.mixedFlag = Read<KQWDM_MIXED_FLAG>(record).mixedFlag;
        return true;
    case IOCTL_KQWDM_SET_JOIN_INFO: {
        const auto request = Read<KQWDM_JOIN_INFO>(record);
        // Stored as sent, with no check, until an unregistration clears it.
        state.joinUnitCount = request.unitCount;
        state.joinSampleRate = request.sampleRate;
        return true;
    }
    case IOCTL_KQWDM_GET_JOIN_INFO: {
        auto reply = Read<KQWDM_JOIN_INFO>(record);
        reply.unitCount = state.joinUnitCount;
        reply.sampleRate = state.joinSampleRate;
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_GET_SETTINGS: {
        SettingsRecord reply = state.settings;
        // The stored copy keeps replyStatus 0 (see WriteSettings); only the reply carries 1.
        reply.replyStatus = 1;  // a valid record
        Write(record, reply);
        return true;
    }
    case IOCTL_KQWDM_SET_SETTINGS:
        WriteSettings(position, record);
        return true;
    case IOCTL_KQWDM_SET_SAMPLE_RATE:
        state.confirmedSampleRate = Read<KQWDM_SET_SAMPLE_RATE>(record).sampleRate;
        return true;
    default:
        *error = kErrorInvalidFunction;
        return false;
    }
}

void SimulatedDevice::Register(int position, uintptr_t handle, const uint8_t* record) {
    // The events arrive encoded in the record and are decoded to handles kept by this device
    // object in m_units, while the registration flags and owner go to the store shared between
    // processes.
    const auto request = Read<KQWDM_REGISTRATION>(record);
    UnitRuntime& unit = m_units[position];
    UnitPersistentState& state = m_store.Unit(position);
    unit.resetEvent = DecodeHandle(request.resetEvent);
    unit.unitEvent = DecodeHandle(request.unitEvent);
    unit.registrationHandle = handle;
    state.registered = 1;
    state.masterRegistered = request.masterFlag != 0 ? 1u : 0u;
    state.registrationOwner = m_store.Self();
}

void SimulatedDevice::Unregister(int position) {
    UnitRuntime& unit = m_units[position];
    UnitPersistentState& state = m_store.Unit(position);
    unit.resetEvent = nullptr;
    unit.unitEvent = nullptr;
    unit.registrationHandle = 0;
    state.registered = 0;
    state.masterRegistered = 0;
    state.registrationOwner = 0;
    // The driver that announced the device set has let go of the unit: a
    // later reader of the join information must not see a stale set.
    state.joinUnitCount = 0;
    state.joinSampleRate = 0;
}

void SimulatedDevice::DropRegistration(int position) {
    // Lets go of this device's hold on the unit: the shared registration is undone only if this
    // process still owns it.
    if (m_store.Mine(m_store.Unit(position).registrationOwner)) {
        Unregister(position);
        return;
    }
    // another process registered the unit since: only our events go
    UnitRuntime& unit = m_units[position];
    unit.resetEvent = nullptr;
    unit.unitEvent = nullptr;
    unit.registrationHandle = 0;
}

void SimulatedDevice::WriteSettings(int position, uint8_t* record) {
    auto incoming = Read<SettingsRecord>(record);
    UnitRuntime& unit = m_units[position];
    SettingsRecord& stored = m_store.Unit(position).settings;
    int32_t status = 0;
    // Forced replies are handed out in order, one per write, and the queue empties once the last
    // is used. With forcedReplies {3, 0} and forcedCount 2, the first write answers 3, the second
    // answers 0 and resets both counters, and the third is judged normally again.
    if (unit.forcedNext < unit.forcedCount) {
        status = unit.forcedReplies[unit.forcedNext++];
        if (unit.forcedNext == unit.forcedCount) {
            unit.forcedCount = unit.forcedNext = 0;
        }
    } else {
        // Any present unit streaming in any process blocks the write, not just this unit.
        bool anyStreaming = false;  // in this process or another
        for (int p = 0; p < kUnitPositions; ++p) {
            const UnitPersistentState& state = m_store.Unit(p);
            anyStreaming = anyStreaming || (state.present != 0 && state.streaming != 0);
        }
        if (anyStreaming) {
            status = 1;  // in use: nothing stored
        } else if ((incoming.lightLoadMidiIn != 0) != (stored.lightLoadMidiIn != 0)) {
            status = 2;  // the MIDI input mode reconfigures the USB interface
        }
    }
    // Status 1 keeps the stored settings; any other status, the reconfiguring 2 included, stores
    // the new settings with replyStatus cleared.
    if (status != 1) {
        stored = incoming;
        stored.replyStatus = 0;
    }
    // The sender's record goes back with the status in replyStatus.
    incoming.replyStatus = status;
    Write(record, incoming);
}

// ---- streaming and mapping --------------------------------------------------

bool SimulatedDevice::StartStream(int position, uintptr_t handle, uint8_t* record, Aftermath& after,
                                  uint32_t* error) {
    const auto request = Read<KQWDM_START_STREAM>(record);
    UnitRuntime& unit = m_units[position];
    UnitPersistentState& state = m_store.Unit(position);
    // A request without the master flag only marks the unit as streaming; the master's request
    // also needs a buffer event, an active mapping and a non-zero sample rate, and the streaming
    // marks are set only once the clock has started, so a failed start leaves them as they were.
    if (request.masterFlag == 0) {
        state.streaming = 1;
        state.streamingOwner = m_store.Self();
        unit.streamingHandle = handle;
        return true;
    }
    // The final request to the master: the hardware clock starts.
    plat::Handle bufferEvent = DecodeHandle(request.bufferEvent);
    if (bufferEvent == nullptr) {
        *error = plat::kErrorInvalidParameter;
        return false;
    }
    if (!unit.mapping.active || m_scenario.units[position].sampleRate == 0) {
        *error = kErrorNotReady;
        return false;
    }
    if (!StartClock(position, bufferEvent, handle, after, error)) {
        return false;
    }
    state.streaming = 1;
    state.streamingOwner = m_store.Self();
    unit.streamingHandle = handle;
    return true;
}

void SimulatedDevice::StopStream(int position, uintptr_t handle, uint8_t* record, Aftermath& after) {
    const auto request = Read<KQWDM_STOP_STREAM>(record);
    UnitPersistentState& state = m_store.Unit(position);
    // The marks are cleared whatever the master flag; Dispatch has already refused a stop while
    // another handle streams.
    state.streaming = 0;
    state.streamingOwner = 0;
    m_units[position].streamingHandle = 0;
    // The clock stops only for a master request when the clock's master is this position and its
    // owner handle is this handle.
    if (request.masterFlag != 0 && m_clock.running && m_clock.master == position && m_clock.ownerHandle == handle) {
        StopClock(after);
    }
}

bool SimulatedDevice::MapBuffer(int position, uintptr_t handle, const void* in, void* out, uint32_t outBytes,
                                plat::Overlapped* overlapped, uint32_t* error) {
    const auto request = Read<KQWDM_MAP_BUFFER>(static_cast<const uint8_t*>(in));
    const UnitScenario& config = m_scenario.units[position];
    Mapping& mapping = m_units[position].mapping;
    // One outstanding mapping per unit; a second is busy until the first is finished.
    if (mapping.pending) {
        *error = kErrorBusy;
        return false;
    }
    // The block must hold both halves of every channel, from a 64-byte
    // boundary: 2 x frames x width x channels bytes (compared by division, so
    // that no product can overflow).
    if (request.bufferFrames <= 0 || config.sampleWidth < 0 || reinterpret_cast<uintptr_t>(out) % 64 != 0) {
        *error = plat::kErrorInvalidParameter;
        return false;
    }
    const uint64_t halfBytes = static_cast<uint64_t>(request.bufferFrames) * static_cast<uint64_t>(config.sampleWidth);
    const uint64_t channels = uint64_t{config.inputs} + config.outputs;
    // With 256 frames, width 4 and 4 channels, halfBytes is 1024 and each channel needs 2 x 1024 =
    // 2048 bytes, so outBytes / 4 must be at least 2048: 8192 bytes passes, 8188 fails. With no
    // channels no size is required.
    if (channels > 0 && 2 * halfBytes > outBytes / channels) {
        *error = plat::kErrorInvalidParameter;
        return false;
    }
    // Success is reported as pending: the block and OVERLAPPED are kept for later use, and the
    // issuer is recorded so that the mapping is cancelled if that thread ends.
    mapping.pending = true;
    mapping.active = true;
    mapping.held = false;
    mapping.block = static_cast<uint8_t*>(out);
    mapping.length = outBytes;
    mapping.frames = request.bufferFrames;
    mapping.overlapped = overlapped;
    mapping.handle = handle;
    mapping.issuer = ThreadLife::OfCurrentThread();
    overlapped->Internal = plat::kStatusPending;  // as the I/O manager leaves it
    overlapped->InternalHigh = 0;
    *error = plat::kErrorIoPending;
    return false;
}

bool SimulatedDevice::CancelMapping(int position) {
    UnitRuntime& unit = m_units[position];
    Mapping& mapping = unit.mapping;
    if (!mapping.pending) {
        return true;  // nothing outstanding: nothing to do
    }
    mapping.active = false;  // from here on the memory is never touched again
    // A held mapping, or one on a unit that does not complete cancelled mappings, stays pending
    // with its OVERLAPPED never completed; otherwise it is finished as cancelled now.
    if (mapping.held || !unit.completeCancelledMapping) {
        mapping.held = true;
        return true;
    }
    FinishMapping(mapping, kStatusCancelled);
    return true;
}

// ---- requests that end with their thread, replies and requests held back ------

bool SimulatedDevice::HoldRequest(int position, uintptr_t handle, plat::Overlapped* overlapped, bool ignoresCancel,
                                  uint32_t* error) {
    // push_back may throw on allocation; the request then fails with out-of-memory and the
    // OVERLAPPED is left untouched.
    try {
        m_heldRequests.push_back(HeldRequest{overlapped, handle, position, ignoresCancel});
    } catch (const std::exception&) {
        *error = plat::kErrorNotEnoughMemory;
        return false;
    }
    overlapped->Internal = plat::kStatusPending;
    overlapped->InternalHigh = 0;
    return true;
}

void SimulatedDevice::CompleteHeldRequests(uintptr_t handle) {
    // Completes and removes every held request of handle; erase hands back the next element, so
    // none is skipped.
    auto held = m_heldRequests.begin();
    while (held != m_heldRequests.end()) {
        if (held->handle != handle) {
            ++held;
            continue;
        }
        CompleteAsCancelled(held->overlapped);
        held = m_heldRequests.erase(held);
    }
}

bool SimulatedDevice::Cancel(plat::Handle device, plat::Overlapped* overlapped) {
    bool found = false;
    {
        Lock lock(m_mutex);
        const uintptr_t handle = reinterpret_cast<uintptr_t>(device);
        const auto open = m_handles.find(handle);
        const int position = open != m_handles.end() ? open->second : -1;
        // A held request is matched by handle and OVERLAPPED, a pending reply by OVERLAPPED alone.
        const auto held = std::find_if(m_heldRequests.begin(), m_heldRequests.end(), [&](const HeldRequest& r) {
            return r.handle == handle && r.overlapped == overlapped;
        });
        const auto reply = std::find_if(m_pendingReplies.begin(), m_pendingReplies.end(),
                                        [&](const PendingReply& r) { return r.overlapped == overlapped; });
        if (position < 0 || overlapped == nullptr) {
            // no request of this handle
        } else if (held != m_heldRequests.end()) {
            found = true;
            // A held request that ignores its cancel is still reported found but stays pending.
            if (!held->ignoresCancel) {
                m_heldRequests.erase(held);
                CompleteAsCancelled(overlapped);
            }
        } else if (reply != m_pendingReplies.end()) {
            found = true;
            m_pendingReplies.erase(reply);  // the reply is never written
            CompleteAsCancelled(overlapped);
        } else if (m_units[position].mapping.pending && m_units[position].mapping.overlapped == overlapped &&
                   m_units[position].mapping.handle == handle) {
            found = true;
            CancelMapping(position);
        }
        // Every cancel is logged under kCancelRequest, found or not.
        Log(position, kCancelRequest, found, found ? 0 : plat::kErrorNotFound, nullptr, 0);
    }
    if (!found) {
        plat::SetLastError(plat::kErrorNotFound);
    }
    return found;
}

void SimulatedDevice::CancelRequestsOfEndedThreads() {
    for (UnitRuntime& unit : m_units) {
        // A mapping whose issuing thread has ended is finished as cancelled, unless it is held,
        // which keeps it pending.
        if (unit.mapping.pending && !unit.mapping.held && unit.mapping.issuer.Ended()) {
            FinishMapping(unit.mapping, kStatusCancelled);
        }
    }
}

bool SimulatedDevice::PendReply(plat::Overlapped* overlapped, void* out, const uint8_t* record, uint32_t bytes) {
    try {
        // The completion thread is started on the first pended reply; a failed start throws like a
        // failed allocation and is caught below.
        if (!m_completionThread.joinable()) {
            m_completionThread = std::thread([this] { CompletionThread(); });
        }
        PendingReply reply{overlapped, static_cast<uint8_t*>(out), bytes, {}};
        if (record != nullptr) {
            std::memcpy(reply.record, record, bytes);
        }
        m_pendingReplies.push_back(reply);
    } catch (const std::exception&) {
        return false;  // answered at once instead
    }
    // The OVERLAPPED is set pending before the thread is woken; the thread cannot complete the
    // reply before then, as it needs m_mutex, which the caller holds.
    overlapped->Internal = plat::kStatusPending;
    overlapped->InternalHigh = 0;
    m_completionWake.notify_one();
    return true;
}

void SimulatedDevice::CompletionThread() {
    Lock lock(m_mutex);
    for (;;) {
        // Waits with m_mutex released; it returns only when asked to quit with nothing queued, so
        // replies queued before the quit are still completed.
        m_completionWake.wait(lock, [this] { return m_completionQuit || !m_pendingReplies.empty(); });
        if (m_pendingReplies.empty()) {
            return;  // quitting, nothing left to complete
        }
        for (const PendingReply& reply : m_pendingReplies) {
            if (reply.out != nullptr) {
                std::memcpy(reply.out, reply.record, reply.bytes);
            }
            reply.overlapped->Internal = 0;
            reply.overlapped->InternalHigh = reply.bytes;
            plat::SetEvent(reply.overlapped->hEvent);
        }
        m_pendingReplies.clear();
    }
}

}  // namespace kq::sim
