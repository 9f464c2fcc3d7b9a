// The simulated kernel driver: answers the device paths and the twenty control
// codes of the kernel-driver contract byte for byte, keeps a mapping request
// pending until its cancel arrives, and runs a hardware clock that moves the
// buffer halves, records input, reads output and signals the buffer event.
// See docs/simulated-device.md.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "simulated-device/DeviceStateStore.h"
#include "simulated-device/Faults.h"
#include "simulated-device/Scenario.h"
#include "simulated-device/SignalStamp.h"
#include "simulated-device/ThreadLife.h"
#include "simulated-device/UnitState.h"

namespace kq::sim {

// Errors the simulated device answers with, beyond those of the platform seam.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorDevNotExist = 55;
constexpr uint32_t kErrorBusy = plat::kErrorBusy;

// Completion status written into a mapping request's Internal field.
constexpr uintptr_t kStatusCancelled = plat::kStatusCancelled;
constexpr uintptr_t kStatusDeviceNotConnected = 0xC000009Du;

// A half's first frame before anything was written into it.
constexpr uint64_t kNoFrame = ~uint64_t{0};

// The shortest clock period, whatever the buffer size and speed factor.
constexpr std::chrono::microseconds kShortestClockPeriod{100};

// How often a process with a registration looks for unplugs and replugs made
// by other processes.
constexpr std::chrono::milliseconds kUnitWatchInterval{10};

// One output half that the hardware clock has just read from a unit.
struct CapturedHalf {
    int position;
    int half;             // 0 or 1
    uint64_t firstFrame;  // frames since the stream started
    int32_t frames;
    int32_t width;
    uint32_t outputs;
    const uint8_t* firstOutput;  // output channel 0 of this half
    std::size_t channelStride;   // bytes from one output channel's half to the next
    const uint8_t* Channel(uint32_t c) const { return firstOutput + c * channelStride; }
};

// Receives captured output on the clock thread while the device holds its
// lock: it must be quick and must not call into the device.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    virtual void OnOutputCaptured(const CapturedHalf& half) = 0;
};

// Rewrites a successful reply before it reaches the caller (to garble it).
// Runs under the device's lock; must not call into the device.
using ReplyFilter = std::function<void(int position, uint32_t code, uint8_t* reply, uint32_t bytes)>;

struct RequestLogEntry {
    static constexpr uint32_t kRequestBytes = 40;
    int position;   // -1 when the handle or path named no unit
    uint32_t code;  // a control code, kOpenRequest or kCloseRequest
    bool ok;
    uint32_t error;  // the last error when not ok (kErrorIoPending: mapping made)
    uint32_t requestBytes;
    uint8_t request[kRequestBytes];  // the input record's first bytes, zero-padded
};

struct ClockStats {
    bool running;
    int masterPosition;       // -1 when the clock never ran
    uint64_t ticks;           // since construction
    uint64_t polls;           // IOCTL_KQWDM_GET_BUFFER_STATE requests answered
    // Ticks that left the memory alone because no poll came since the last
    // tick, by cause: the host had its period after the signal and did not
    // poll (missedHalves); the clock's own previous tick came so late that the
    // host had less (lateHalves, HostWindow.h); only failed polls came
    // (pollFailedHalves).
    uint64_t missedHalves;
    uint64_t lateHalves;
    uint64_t pollFailedHalves;
    uint64_t processedHalves; // ticks that read output and wrote input
    uint64_t scheduleSlips;   // times the clock fell behind by more than two periods
    uint64_t skippedHalves;   // halves never ticked because the clock started afresh after a stall
    // Periods the running clock found its master unit gone: no tick, no
    // signal. The first is counted after the signal of every earlier tick.
    uint64_t masterGonePeriods;
    uint32_t currentHalf;
    uint32_t timeStamp;
    double expectedPeriodMs;  // of the current (or last) run
    double measuredPeriodMs;  // mean tick spacing of that run; 0 before its second tick
    // steady_clock in nanoseconds since its epoch, taken just before the
    // buffer event was last signalled, and the number of that signal (1, 2, ...;
    // 0 and 0 before the first).
    int64_t lastSignalNs;
    uint64_t signalSequence;
};

struct UnitStats {
    bool mappingPending;  // a mapping request is outstanding
    bool mappingActive;   // ... and the clock streams into it
    bool cancelHeld;      // cancelled but never to be completed (fault)
    int32_t mappedFrames;
    uint32_t mappedBytes;
    uint64_t halvesWritten;   // input halves written
    uint64_t halvesCaptured;  // output halves read
    uint64_t halfFirstFrame[2];  // first frame last written into each input half, or kNoFrame
    plat::Handle unitEvent;   // as registered; null when none
    plat::Handle resetEvent;
    int openHandles;
    // Requests a pending-answer fault holds on the unit's handles.
    int heldRequests;
};

class SimulatedDevice final : public plat::DevicePort {
public:
    // With a `shared-state` name in the scenario, the units' persistent state
    // lives in memory that every process using that name shares (when that
    // memory cannot be had, a note goes to stderr and the state stays here).
    explicit SimulatedDevice(const Scenario& scenario = Scenario());
    // Stops the clock and completes every mapping request still pending,
    // except those held by the never-complete fault.
    ~SimulatedDevice() override;
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // ---- the device port ----
    plat::Handle Open(const char* path) override;
    plat::Handle OpenW(const WChar* path) override;
    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override;
    bool Close(plat::Handle device) override;
    // Completes a request that a pending-answer fault holds (unless the fault
    // ignores cancels), a reply the pend-requests setting holds back, or the
    // mapping request (as its cancel request does), as cancelled. False with
    // kErrorNotFound when the handle has no such request pending.
    bool Cancel(plat::Handle device, plat::Overlapped* overlapped) override;

    // ---- what the device does on its own ----
    // Marks the unit gone and signals the unit event that its registration
    // handed over in every process sharing the device: later opens fail,
    // requests on its handles fail (apart from cancel, unregister, stop), the
    // clock leaves its memory alone. Its pending mapping request stays until
    // the cancel, unless completeMapping asks to complete it now.
    bool UnplugUnit(int position, bool completeMapping = false);
    // Plugs a gone unit in again as a fresh unit: opens succeed, nothing of
    // its old registration, join information, mapping or stream survives (a
    // pending mapping is completed, STATUS_DEVICE_NOT_CONNECTED), it keeps
    // its settings record. The reset event a master registered is signalled
    // in every process that has one. False for a position outside 0..3, a
    // unit the scenario does not have, or one that is not gone.
    bool ReplugUnit(int position);
    // Signals the reset event registered by the master unit.
    bool RequestReset();
    // Completes a unit's pending mapping request from the device side.
    bool CompleteMapping(int position);

    // ---- faults and test controls ----
    // Adds a fault rule (see FaultTable::Add); false when refused.
    bool AddFault(const Fault& fault);
    void ClearFaults();
    // The next settings writes to the unit get these replies in order (1 =
    // in use: not stored; anything else: stored), then the computed ones again.
    bool ForceWriteReplies(int position, const std::vector<int32_t>& replies);
    // false: a cancel no longer completes the unit's mapping request (the
    // device stops touching the memory but never signals the request). true
    // again discards a request held so, without touching its memory or event.
    bool SetCompleteCancelledMapping(int position, bool complete);
    void SetReplyFilter(ReplyFilter filter);
    void SetCaptureSink(CaptureSink* sink);
    void SetLoopback(bool loopback);
    // Runs on the clock thread when a tick is due (0, 1, ... of the run),
    // before the tick is made and without the device's lock: a test makes
    // the clock thread late with it, as a loaded machine does. Set it while
    // the clock is stopped.
    using TickHook = std::function<void(uint64_t tick)>;
    void SetTickHook(TickHook hook);
    // From now on the device records this process id for what it holds, as if
    // it ran in that process; an id no process has makes it look, to the
    // other users of the shared state, like a process that has ended.
    void ActAsProcess(uint32_t processId);
    // Lets go of the shared state as a device that goes away does (what this
    // device held there is released); from then on its state is private.
    // For a device that cannot be destroyed when its module is unloaded.
    void DetachSharedState();

    // ---- observation ----
    // Keeps up to `capacity` entries (reserved now: logging never allocates).
    void EnableRequestLog(std::size_t capacity = 4096);
    void DisableRequestLog();
    std::vector<RequestLogEntry> RequestLog() const;
    void ClearRequestLog();
    uint64_t DroppedLogEntries() const;
    // Requests with a known code that reached the unit; failures among them.
    uint64_t RequestCount(int position, uint32_t code) const;
    uint64_t FailureCount(int position, uint32_t code) const;
    ClockStats Clock() const;
    // The last signal's time and number, as in Clock(), without the device's
    // lock: for a thread woken by the buffer event.
    SignalStamp::Value LastSignal() const { return m_signalStamp.Read(); }
    UnitStats Unit(int position) const;
    // The unit's state as every process sees it (after letting go of what
    // ended processes held).
    UnitPersistentState PersistentState(int position) const;
    // The process id behind an owner reference of the persistent state; 0 for none.
    uint32_t OwnerProcessId(uint32_t owner) const;
    const Scenario& GetScenario() const { return m_scenario; }
    bool SharesState() const { return m_store.Shared(); }
    // The shared-state name in use; empty when the state is private.
    const std::string& SharedStateName() const { return m_store.Name(); }

private:
    struct Mapping {
        bool pending = false;
        bool active = false;
        bool held = false;
        uint8_t* block = nullptr;
        uint32_t length = 0;
        int32_t frames = 0;
        plat::Overlapped* overlapped = nullptr;
        uintptr_t handle = 0;
        ThreadLife issuer;  // the request is cancelled when this thread ends
    };
    // A reply the pend-requests setting holds back until the completion
    // thread writes it.
    struct PendingReply {
        plat::Overlapped* overlapped;
        uint8_t* out;
        uint32_t bytes;
        uint8_t record[sizeof(kqwdm::KQWDM_UNIT_IDENTITY)];
    };
    // A request a pending-answer fault holds (Fault::ignoresCancel).
    struct HeldRequest {
        plat::Overlapped* overlapped;
        uintptr_t handle;
        int position;
        bool ignoresCancel;
    };
    struct UnitRuntime {
        plat::Handle resetEvent = nullptr;
        plat::Handle unitEvent = nullptr;
        uintptr_t registrationHandle = 0;
        uintptr_t streamingHandle = 0;
        Mapping mapping;
        std::array<int32_t, kMaxForcedWriteReplies> forcedReplies{};
        std::size_t forcedCount = 0;
        std::size_t forcedNext = 0;
        bool completeCancelledMapping = true;
        uint64_t halvesWritten = 0;
        uint64_t halvesCaptured = 0;
        uint64_t halfFirstFrame[2] = {kNoFrame, kNoFrame};
        int openHandles = 0;
    };
    struct ClockRuntime {
        bool running = false;
        uint64_t epoch = 0;
        int master = -1;
        plat::Handle bufferEvent = nullptr;
        uintptr_t ownerHandle = 0;
        uint32_t currentHalf = 0;
        uint32_t timeStamp = 0;
        uint32_t startMs = 0;  // TimeMs at the start: slot 0's stamp
        uint64_t slot = 0;     // the current half's place on the schedule
        uint32_t masterReplugs = 0;  // the master's replug count at the start
        uint64_t ticks = 0;
        uint64_t polls = 0;
        uint64_t pollsSinceTick = 0;
        uint64_t failedPollsSinceTick = 0;
        uint64_t missedHalves = 0;
        uint64_t lateHalves = 0;
        uint64_t pollFailedHalves = 0;
        uint64_t processedHalves = 0;
        uint64_t slips = 0;
        uint64_t skippedHalves = 0;
        uint64_t masterGonePeriods = 0;
        uint64_t runTicks = 0;
        int64_t lastSignalNs = 0;
        uint64_t signalSequence = 0;
        int32_t frames = 0;
        std::chrono::nanoseconds period{0};
        std::chrono::steady_clock::time_point scheduleStart{};  // slot 0 is due then
        std::chrono::steady_clock::time_point firstTick{};
        std::chrono::steady_clock::time_point lastTick{};
        std::chrono::steady_clock::time_point lastSignalAt{};
    };
    // What a request handler leaves for the caller to do after the lock is
    // gone: the threads it ended are joined (at the latest when it goes).
    struct Aftermath {
        std::thread retiredClock;
        std::thread retiredWatch;
        Aftermath() = default;
        Aftermath(const Aftermath&) = delete;
        Aftermath& operator=(const Aftermath&) = delete;
        ~Aftermath() {
            for (std::thread* thread : {&retiredClock, &retiredWatch}) {
                if (thread->joinable()) {
                    thread->join();
                }
            }
        }
    };

    using Lock = std::unique_lock<std::mutex>;
    // Taken after m_mutex wherever the persistent state is read or written.
    using SharedLock = DeviceStateStore::Locked;

    plat::Handle OpenPath(const std::string& path, bool validText);
    int PositionOfPath(const std::string& path) const;
    bool UnitPresent(int position) const;

    // Requests (DeviceRequests.cpp); all run under m_mutex.
    bool Dispatch(int position, uintptr_t handle, uint32_t code, uint8_t* record, Aftermath& after,
                  uint32_t* error);
    bool MapBuffer(int position, uintptr_t handle, const void* in, void* out, uint32_t outBytes,
                   plat::Overlapped* overlapped, uint32_t* error);
    bool CancelMapping(int position);
    bool StartStream(int position, uintptr_t handle, uint8_t* record, Aftermath& after, uint32_t* error);
    void StopStream(int position, uintptr_t handle, uint8_t* record, Aftermath& after);
    // Whether a handle other than this one holds the unit's registration, or
    // its stream (in this process or another).
    bool RegistrationHeldByOther(int position, uintptr_t handle) const;
    bool StreamHeldByOther(int position, uintptr_t handle) const;
    void WriteSettings(int position, uint8_t* record);
    void Register(int position, uintptr_t handle, const uint8_t* record);
    void Unregister(int position);
    // What closing the handle that registered the unit undoes.
    void DropRegistration(int position);
    void FinishMapping(Mapping& mapping, uintptr_t status);
    // Cancels the pending mapping requests whose issuing thread has ended (as
    // the device notices it: at its next request or clock tick).
    void CancelRequestsOfEndedThreads();
    // Holds a successful reply back (pend-requests); false when it cannot.
    bool PendReply(plat::Overlapped* overlapped, void* out, const uint8_t* record, uint32_t bytes);
    // Holds a request a pending-answer fault hit; false (error set) when it cannot.
    bool HoldRequest(int position, uintptr_t handle, plat::Overlapped* overlapped, bool ignoresCancel,
                     uint32_t* error);
    // Completes the held requests of a handle (closing it), as cancelled.
    void CompleteHeldRequests(uintptr_t handle);
    void CompletionThread();
    void Log(int position, uint32_t code, bool ok, uint32_t error, const void* in, uint32_t inBytes);

    // The hardware clock (HardwareClock.cpp).
    bool StartClock(int master, plat::Handle bufferEvent, uintptr_t owner, Aftermath& after, uint32_t* error);
    void StopClock(Aftermath& after);
    void ClockThread(uint64_t epoch);
    // One tick under the lock; returns the buffer event to signal once the
    // lock is gone (null for none).
    plat::Handle Tick(std::chrono::steady_clock::time_point now, uint64_t slot);
    void ProcessHalf(int position, uint32_t half, uint64_t firstFrame);
    // Copies the clock's figures where observers read them (shared lock held).
    void PublishClock();

    // Unplugs and replugs made by any process (UnitWatch.cpp). Signals what
    // this process's registrations are owed for those counted since it last
    // looked, and lets go of what it held on a replugged unit (both locks held).
    void NoticeUnitChanges(Aftermath& after);
    void ForgetUnit(int position, Aftermath& after);
    // Keeps the unit watch running while this process has a registration on a
    // shared device, and ends it otherwise (the caller joins it).
    void FollowRegistrations(Aftermath& after);
    void StopUnitWatch(Aftermath& after);
    void UnitWatchThread(uint64_t epoch);

    const Scenario m_scenario;
    mutable std::mutex m_mutex;
    // The persistent state, here or shared; observing it lets go of what
    // ended processes held, hence mutable.
    mutable DeviceStateStore m_store;
    std::array<UnitRuntime, kqwdm::kUnitPositions> m_units{};
    std::unordered_map<uintptr_t, int> m_handles;  // open handle -> unit position
    FaultTable m_faults;
    ReplyFilter m_replyFilter;
    CaptureSink* m_captureSink = nullptr;
    bool m_loopback = false;

    ClockRuntime m_clock;
    TickHook m_tickHook;
    SignalStamp m_signalStamp;
    std::thread m_clockThread;
    std::condition_variable m_clockWake;

    UnitChangeCounts m_seenChanges{};
    std::thread m_watchThread;
    std::condition_variable m_watchWake;
    uint64_t m_watchEpoch = 0;

    std::vector<PendingReply> m_pendingReplies;
    std::vector<HeldRequest> m_heldRequests;
    std::thread m_completionThread;
    std::condition_variable m_completionWake;
    bool m_completionQuit = false;

    bool m_logEnabled = false;
    std::size_t m_logCapacity = 0;
    uint64_t m_logDropped = 0;
    std::vector<RequestLogEntry> m_log;
    uint64_t m_requestCounts[kqwdm::kUnitPositions][kqwdm::kControlCodeCount] = {};
    uint64_t m_failureCounts[kqwdm::kUnitPositions][kqwdm::kControlCodeCount] = {};
};

}  // namespace kq::sim
