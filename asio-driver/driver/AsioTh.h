// CAsioTh: the driver's notification thread and the device set it serves.
//
// The device set is the master unit (the first usable unit position) and the
// further units joined to it. The thread waits on eight handles:
//   0 quit event, 1 user event, 2..5 unit events of positions 0..3,
//   6 reset event, 7 buffer event.
#pragma once

#include <cstdint>

#include "asio-driver/driver/OwnedEvent.h"
#include "asio-driver/driver/ThreadBase.h"
#include "asio-driver/driver/UnitRecord.h"
#include "kernel-interface/KqwdmInterface.h"
#include "platform/Platform.h"

namespace kq::asio {

class AsioOurs;

constexpr int kUnitCount = kqwdm::kUnitPositions;
constexpr int kDeviceEventCount = 6;
constexpr int kResetEventIndex = 4;   // of m_deviceEvents
constexpr int kBufferEventIndex = 5;  // of m_deviceEvents
constexpr int kWaitHandleCount = 8;
constexpr int kFirstDeviceWaitIndex = 2;
constexpr int kMaxChannelsPerDirection = 256;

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

    // Ends the thread and closes the quit, user and device events.
    void StopThread();

    // The notification thread's body: the wait table above.
    int32_t ThreadMain() override;
    // A unit event: the unit's mapping request is ended and its
    // registration undone; it stays open, joined and counted.
    void DropUnit(int32_t position);

    plat::Handle DeviceEvent(int index) const { return m_deviceEvents[index].Get(); }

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

private:
    bool CreateDeviceEvents();
    // Examines the positions after the master and joins those that fit.
    // False when a unit that fits cannot be registered.
    bool JoinFurtherUnits(const kqwdm::KQWDM_UNIT_IDENTITY& masterIdentity, uint32_t* mixed);
};

}  // namespace kq::asio
