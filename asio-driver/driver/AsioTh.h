// CAsioTh: the driver's notification thread and the device set it serves.
//
// The device set is the master unit (the first usable unit position) and the
// further units joined to it. The thread waits on eight handles:
//   0 quit event, 1 user event, 2..5 unit events of positions 0..3,
//   6 reset event, 7 buffer event.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asio-driver/driver/OwnedEvent.h"
#include "asio-driver/driver/RequestThread.h"
#include "asio-driver/driver/SharedBlockLayout.h"
#include "asio-driver/driver/ThreadBase.h"
#include "asio-driver/driver/UnitRecord.h"
#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "platform/Platform.h"

namespace kq::asio {

class AsioOurs;

constexpr int kUnitCount = kqwdm::kUnitPositions;
constexpr int kDeviceEventCount = 6;
constexpr int kResetEventIndex = 4;   // of m_deviceEvents
constexpr int kBufferEventIndex = 5;  // of m_deviceEvents
constexpr int kWaitHandleCount = 8;
constexpr int kFirstDeviceWaitIndex = 2;
// The in-use tables hold this many channels per direction; a device set
// offers no more than this many channels of a direction.
constexpr int kMaxChannelsPerDirection = 256;

// Where a channel number of the device set lives: the unit position (-1 when
// no joined unit holds the channel) and the channel within that unit.
struct ChannelPlace {
    int32_t position;
    int32_t channel;
};

class CAsioTh final : public CUsrThread {
public:
    explicit CAsioTh(AsioOurs* owner);
    ~CAsioTh() override;

    // Builds the device set: creates the device events, starts the thread,
    // finds and registers the master and joins the further units that match
    // it. True when at least the master joined; otherwise the set is closed
    // again and nothing is left open.
    bool DiscoverUnits();
    // Picks, opens and registers the master unit.
    bool FindMasterUnit();
    // Ends the thread, unregisters and closes every open unit and empties
    // the set.
    void CloseDeviceSet();

    // Ends the thread (and the request thread), closes the quit, user and
    // device events and frees the poll's request record.
    void StopThread();

    // The notification thread's body: the wait table above.
    int32_t ThreadMain() override;
    // A unit event: the unit's mapping request is ended, its registration
    // undone and its block silenced; it stays open, joined and counted. The
    // host is asked for a reset (once per registration).
    void DropUnit(int32_t position);
    // Makes the thread wait afresh (with the owner's current stall time
    // limit), through the user event.
    void WakeThread();

    // ---- channels and shared buffers (AsioThBuffers.cpp) ----

    // The channels of a direction: per-unit count x N, at most 256.
    int32_t ChannelTotal(bool isInput) const;
    // Walks the joined units in position order.
    ChannelPlace ResolveChannel(bool isInput, int32_t channel) const;
    // Asks the master for one unit's limits and scales them by N. True only
    // when the request succeeded and the reply could be scaled; the record
    // is then the scaled one, otherwise all zero.
    bool QueryBufferSize(kqwdm::KQWDM_BUFFER_SIZES* record) const;
    // Whether buffers of `frames` frames can be made: the master gives its
    // limits and allows the size, the sample width can be streamed and the
    // blocks fit. Fills the layout of every unit's block when they can.
    bool CheckBufferSize(int32_t frames, SharedBlockLayout* layout) const;
    // Clears the in-use flags and lends every joined unit a new shared block
    // for `frames` frames. False when the master gives no limits, the size is
    // not allowed, the sample width cannot be streamed, the block does not
    // fit, or a unit's memory, event or mapping request fails; the units
    // already mapped are then released again.
    bool MapSharedBuffers(int32_t frames);
    // Clears the in-use flags, ends every mapping request and frees the
    // blocks.
    void ReleaseSharedBuffers();
    // Whether any unit still holds a shared block.
    bool HoldsSharedBuffers() const;
    // The start of a channel's half; null when no joined unit holds the
    // channel, the unit holds no block or half is not 0 or 1.
    void* InputBufferAddress(int32_t channel, int32_t half) const;
    void* OutputBufferAddress(int32_t channel, int32_t half) const;
    // Marks a channel as asked for by the host; false (nothing marked) for a
    // number outside the table.
    bool MarkInUse(bool isInput, int32_t channel);
    bool InUse(bool isInput, int32_t channel) const;
    // Zero-fills every shared block from its aligned start to its end.
    void ClearSharedBuffers();

    // ---- transport (AsioThTransport.cpp) ----

    // Sends the start request to every open unit in position order (master
    // flag 0, no event) until one fails, then once more to the master with
    // master flag 1 and the buffer event. Whether every request succeeded.
    // Each request that succeeded is noted, so that a stop undoes exactly
    // what this object started.
    bool StartAllUnits();
    // Sends the stop request to every open unit that this object started
    // (master flag 0), then to the master (master flag 1) when this object
    // started its clock. Results are not looked at. A unit that another
    // program streams is never stopped from here.
    void StopAllUnits();

    // Whether the kernel driver refused a unit because another program holds
    // it (an open refused as a sharing violation, a registration, start or
    // mapping refused as busy), since discovery. Only the host's thread
    // uses it.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // Whether a joined unit has dropped out (its registration undone by a
    // unit event). It stays in the set, which then never streams again.
    bool UnitDroppedOut() const;
    // Looks at the last error of a request that failed and notes a refusal
    // for a unit that another program holds.
    void NoteRefusal();

    plat::Handle DeviceEvent(int index) const { return m_deviceEvents[index].Get(); }
    // The request record of the notification thread's own requests (the
    // buffer-state poll), made when the thread starts: a poll makes nothing.
    plat::RequestSlot* PollRequest() { return &m_pollRequest; }

    AsioOurs* const m_owner;
    OwnedEvent m_deviceEvents[kDeviceEventCount];
    plat::Handle m_waitHandles[kWaitHandleCount] = {};

    int32_t m_joined[kUnitCount] = {};
    UnitRecord m_units[kUnitCount];
    UnitRecord* m_pMaster = nullptr;
    int32_t m_inputInUse[kMaxChannelsPerDirection] = {};
    int32_t m_outputInUse[kMaxChannelsPerDirection] = {};
    int32_t m_unitCount = 0;       // N
    int32_t m_inputsPerUnit = 0;   // I
    int32_t m_outputsPerUnit = 0;  // O
    int32_t m_sampleWidth = 0;     // W, bytes per sample
    int32_t m_halfBytes = 0;       // bytes in one buffer half
    uint32_t m_sampleRate = 0;     // R, Hz
    // Issues the mapping requests; started by the first MapSharedBuffers.
    CRequestThread m_requestThread;

private:
    bool m_heldElsewhere = false;
    bool m_clockStarted = false;  // this object's master start with the buffer event succeeded

    // What the request thread is asked to do in MapSharedBuffers.
    struct MapJob {
        CAsioTh* self;
        std::size_t blockBytes;
        int32_t frames;
        bool mapped;
    };
    static void MapUnits(void* context);

    plat::RequestSlot m_pollRequest;
    void* BufferAddress(bool isInput, int32_t channel, int32_t half) const;
    void ClearInUse();
    bool CreateDeviceEvents();
    // Examines the positions after the master and joins those that fit.
    // False when a unit that fits cannot be registered.
    bool JoinFurtherUnits(const kqwdm::KQWDM_UNIT_IDENTITY& masterIdentity, uint32_t* mixed);
};

}  // namespace kq::asio
