/*
 * Builds and tears down the device set that the notification thread serves. DiscoverUnits creates
 * the six device events, places them in the wait table from index 2 and starts the thread.
 * FindMasterUnit then opens and registers the first usable position and reads its rate, sample
 * width and channel counts. JoinFurtherUnits registers the later positions that fit. Every failure
 * on that path ends in CloseDeviceSet, which stops the thread before unregistering and closing
 * units, so a failed discovery leaves nothing open; on success each open unit is sent the unit
 * count and rate.
 */
#include "asio-driver/driver/AsioTh.h"

#include "asio-driver/diagnostics/DriverTrace.h"
#include "asio-driver/driver/AsioOurs.h"

namespace kq::asio {

using namespace kq::kqwdm;

// Each record is given its position 0..kUnitCount-1 once, here; the loops below walk the records
// in that order.
CAsioTh::CAsioTh(AsioOurs* owner) : m_owner(owner) {
    for (int p = 0; p < kUnitCount; ++p) {
        m_units[p].SetPosition(p);
    }
}

CAsioTh::~CAsioTh() { StopThread(); }

// Clearing every wait-table entry leaves no handle to a closed event behind; DiscoverUnits refills
// indexes 2..7.
void CAsioTh::StopThread() {
    CUsrThread::StopThread();
    m_requestThread.Stop();
    m_pollRequest.Free();
    for (auto& event : m_deviceEvents) {
        event.Close();
    }
    for (auto& handle : m_waitHandles) {
        handle = nullptr;
    }
}

bool CAsioTh::CreateDeviceEvents() {
    for (auto& event : m_deviceEvents) {
        // Events that already exist are kept, so a repeated discovery only creates what a close
        // removed; on a failure the ones already made are left for CloseDeviceSet.
        if (!event.Exists() && !event.Create(false)) {
            return false;
        }
    }
    return true;
}

void CAsioTh::NoteRefusal() {
    // Only busy and sharing-violation errors set the flag, and nothing here clears it, so one
    // refusal sticks until the next DiscoverUnits.
    const uint32_t error = plat::GetLastError();
    if (error == plat::kErrorBusy || error == plat::kErrorSharingViolation) {
        m_heldElsewhere = true;
    }
}

bool CAsioTh::DiscoverUnits() {
    m_heldElsewhere = false;
    m_unitCount = 0;
    m_pMaster = nullptr;
    if (!CreateDeviceEvents()) {
        diag::NoDevice("the device events could not be made");
        CloseDeviceSet();
        return false;
    }
    // Device event i goes to wait index 2+i: positions 0..3 at 2..5, the reset event (index 4) at
    // 6 and the buffer event (index 5) at 7.
    for (int i = 0; i < kDeviceEventCount; ++i) {
        m_waitHandles[kFirstDeviceWaitIndex + i] = m_deviceEvents[i].Get();
    }
    if (!StartThread()) {
        diag::NoDevice("the notification thread could not be started");
        CloseDeviceSet();
        return false;
    }
    if (!FindMasterUnit()) {
        diag::NoDevice(m_heldElsewhere ? "in use: another program holds the unit" : "no unit could be used");
        CloseDeviceSet();
        return false;
    }
    KQWDM_UNIT_IDENTITY masterIdentity;
    if (!m_pMaster->QueryIdentity(&masterIdentity)) {
        diag::NoDevice("a failed request: the master's identity");
        CloseDeviceSet();
        return false;
    }
    diag::UnitAnswered(m_pMaster->m_index, masterIdentity, m_sampleRate, m_inputsPerUnit, m_outputsPerUnit,
                       m_sampleWidth);
    diag::UnitJoined(m_pMaster->m_index, "the master");
    uint32_t mixed = 0;
    if (!JoinFurtherUnits(masterIdentity, &mixed)) {
        diag::NoDevice("a failed request: the registration of a further unit that fits");
        // A further unit that fits but cannot be registered undoes the whole
        // set, the master included.
        CloseDeviceSet();
        return false;
    }
    // m_joined mirrors which positions are open. The mixed flag is the OR over the joined units,
    // so every unit gets the same value: one mixed unit makes it 1 for the master too. The
    // join-info request's result is not checked.
    for (int p = 0; p < kUnitCount; ++p) {
        UnitRecord& unit = m_units[p];
        m_joined[p] = unit.IsOpen() ? 1 : 0;
        if (!unit.IsOpen()) {
            continue;
        }
        unit.m_mixedFlag = static_cast<int32_t>(mixed);
        KQWDM_JOIN_INFO join{};
        join.unitCount = m_unitCount;
        join.sampleRate = m_sampleRate;
        plat::DeviceControl(unit.m_hDevice, IOCTL_KQWDM_SET_JOIN_INFO, &join, sizeof join);
    }
    return true;
}

bool CAsioTh::JoinFurtherUnits(const KQWDM_UNIT_IDENTITY& masterIdentity, uint32_t* mixed) {
    // Positions before the master are skipped: FindMasterUnit already failed to open them.
    for (int p = m_pMaster->m_index + 1; p < kUnitCount; ++p) {
        UnitRecord& unit = m_units[p];
        const uint32_t firstFlag = unit.QueryUnitFlag();
        const bool opened = firstFlag != 0 && unit.Open();  // a flag-0 unit is never opened
        diag::UnitTried(p, firstFlag, opened, plat::GetLastError());
        if (!opened) {
            continue;
        }
        KQWDM_UNIT_IDENTITY identity;
        if (!unit.QueryIdentity(&identity)) {
            diag::UnitLeftOut(p, "its identity request failed");
            unit.Close();
            continue;
        }
        diag::UnitAnswered(p, identity, 0, -1, -1, -1);
        const uint32_t differs = SameIdentity(identity, masterIdentity) ? 0 : 1;
        // Asked again while this unit is held open: whether the kernel driver
        // allows the second open is its own policy, and a refused open gives 0.
        const uint32_t flag = unit.QueryUnitFlag();
        // A unit fits when it has the master's identity and still answers a nonzero flag while
        // held, or when its identity differs and the second query gives 0. A unit with another
        // identity and flag 1 is left out.
        const bool fits = (flag != 0 && differs == 0) || (flag == 0 && differs == 1);
        if (!fits) {
            diag::UnitLeftOut(p, differs != 0 ? "another identity than the master's, and flag 1 (not a mixed unit)"
                                              : "the master's identity, but flag 0 when asked again");
            unit.Close();
            continue;
        }
        const uint32_t rate = unit.QueryUnitSampleRate();
        if (rate != m_sampleRate) {
            diag::UnitLeftOut(p, "its sample rate differs from the master's:", rate);
            unit.Close();
            continue;
        }
        // A refused registration returns at once with the unit still open; the caller's
        // CloseDeviceSet then unregisters and closes it along with the rest.
        if (!unit.RegisterUnit(0, nullptr, m_deviceEvents[p].Get())) {
            diag::UnitLeftOut(p, "its registration was refused, error", plat::GetLastError());
            NoteRefusal();
            return false;
        }
        diag::UnitJoined(p, differs != 0 ? "mixed (another identity, flag 0)" : "the master's identity");
        ++m_unitCount;
        *mixed |= differs;
    }
    return true;
}

bool CAsioTh::FindMasterUnit() {
    UnitRecord* master = nullptr;
    for (auto& unit : m_units) {
        // Clearing the last error first means a flag-0 position that is never opened reports
        // success, and NoteRefusal sees no stale busy error from an earlier call.
        plat::SetLastError(plat::kErrorSuccess);
        const uint32_t flag = unit.QueryUnitFlag();
        const bool opened = flag != 0 && unit.Open();
        diag::UnitTried(unit.m_index, flag, opened, plat::GetLastError());
        if (opened) {
            master = &unit;
            break;
        }
        NoteRefusal();  // an open refused because another program has the unit
    }
    if (master == nullptr) {
        return false;
    }
    m_pMaster = master;
    m_sampleRate = master->QueryUnitSampleRate();

    KQWDM_SET_SAMPLE_RATE confirm{};
    confirm.sampleRate = m_sampleRate;
    confirm.one = 1;
    // The confirmation's result is not checked; m_sampleRate keeps the value the unit reported.
    plat::DeviceControl(master->m_hDevice, IOCTL_KQWDM_SET_SAMPLE_RATE, &confirm, sizeof confirm);

    KQWDM_SAMPLE_WIDTH width{};
    width.sampleWidth = kDefaultSampleWidth;
    // When the request fails the default width is kept; the request also carries the default in.
    m_sampleWidth = plat::DeviceControl(master->m_hDevice, IOCTL_KQWDM_GET_SAMPLE_WIDTH, &width, sizeof width)
                        ? width.sampleWidth
                        : kDefaultSampleWidth;

    m_inputsPerUnit = 0;
    m_outputsPerUnit = 0;
    KQWDM_CHANNEL_COUNTS counts{};
    // A failed counts request leaves both counts at 0, so ChannelTotal gives 0 for each direction.
    if (plat::DeviceControl(master->m_hDevice, IOCTL_KQWDM_GET_CHANNEL_COUNTS, &counts, sizeof counts)) {
        m_inputsPerUnit = counts.inputs;
        m_outputsPerUnit = counts.outputs;
    }

    // The master registers with flag 1, the reset event and its own position's event; m_unitCount
    // then becomes 1.
    if (master->RegisterUnit(1, m_deviceEvents[kResetEventIndex].Get(), m_deviceEvents[master->m_index].Get())) {
        ++m_unitCount;
        return true;
    }
    // The first unit that opened stays the master: the other positions are
    // not tried. A refused registration is not undone: it belongs to whoever
    // holds the unit.
    diag::UnitLeftOut(master->m_index, "its registration as the master was refused, error", plat::GetLastError());
    NoteRefusal();
    master->UnregisterUnit();
    master->Close();
    m_pMaster = nullptr;
    return false;
}

void CAsioTh::CloseDeviceSet() {
    // The thread ends first, so that a unit event cannot make it unregister a
    // unit or use a device handle while this thread closes them.
    StopThread();
    // Clearing m_started here and m_clockStarted below means a later StopAllUnits sends nothing
    // for this set.
    for (auto& unit : m_units) {
        if (unit.IsOpen()) {
            unit.UnregisterUnit();  // only a registration this object made
            unit.Close();
        }
        unit.m_started = false;
    }
    m_clockStarted = false;
    m_pMaster = nullptr;
    m_unitCount = 0;
    for (auto& joined : m_joined) {
        joined = 0;
    }
}

}  // namespace kq::asio
