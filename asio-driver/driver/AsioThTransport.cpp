// CAsioTh: the notification thread's wait table, the units dropping out, and
// starting and stopping every unit of the set.
#include "asio-driver/diagnostics/DriverTrace.h"
#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/AsioTh.h"

namespace kq::asio {

using namespace kq::kqwdm;

int32_t CAsioTh::ThreadMain() {
    plat::SetCurrentThreadTimeCritical();
    // Without it (no memory), the first poll makes it.
    m_pollRequest.Make(sizeof(KQWDM_BUFFER_STATE));
    for (;;) {
        m_waitHandles[0] = m_hQuitEvent.Get();
        m_waitHandles[1] = m_hUserEvent.Get();
        // Without a time limit, except while streaming: then a stream whose
        // buffer events stop coming is noticed (OnStreamStalled).
        const uint32_t result = plat::WaitForAny(kWaitHandleCount, m_waitHandles, m_owner->StallTimeoutMs());
        if (result == plat::kWaitTimeout) {
            m_owner->OnStreamStalled();
        } else if (result == plat::kWaitObject0) {
            if (OnQuit() != 0) {
                return 1;
            }
        } else if (result == plat::kWaitObject0 + kFirstDeviceWaitIndex + kResetEventIndex) {
            diag::ResetCause("the kernel driver signalled the reset event");
            m_owner->OnResetRequest();
        } else if (result == plat::kWaitObject0 + kFirstDeviceWaitIndex + kBufferEventIndex) {
            if (diag::On()) {
                m_owner->m_streamTrace.NoteWake();
            }
            m_owner->OnPositionTick();
        } else if (result >= plat::kWaitObject0 + kFirstDeviceWaitIndex &&
                   result < plat::kWaitObject0 + kFirstDeviceWaitIndex + kUnitCount) {
            DropUnit(static_cast<int32_t>(result - plat::kWaitObject0 - kFirstDeviceWaitIndex));
        }
        // The user event and any other result (a failed wait): wait again.
    }
}

void CAsioTh::DropUnit(int32_t position) {
    if (position < 0 || position >= kUnitCount) {
        return;
    }
    UnitRecord& unit = m_units[position];
    // While registered: a repeated event asks only once. (Not the record's
    // master flag: the kernel driver may have written anything back into
    // the record.)
    const bool lost = unit.IsRegistered();
    diag::UnitDropped(position, lost);
    // The kernel driver completes the mapping request before the unit is
    // unregistered; the block stays in the record until the buffers go.
    unit.CancelMapping();
    unit.UnregisterUnit();
    // The unit's input channels read silence from now on, not whatever it
    // recorded last.
    m_owner->SilenceDroppedUnit(unit);
    if (lost) {
        // The host hears of it only this way: whether the master (with the
        // buffer and reset events) or a further unit (with its channels)
        // went, the stream it set up is not the stream it gets any more.
        m_owner->OnResetRequest();
    }
}

bool CAsioTh::UnitDroppedOut() const {
    for (int p = 0; p < kUnitCount; ++p) {
        if (m_joined[p] != 0 && !m_units[p].IsRegistered()) {
            return true;
        }
    }
    return false;
}

void CAsioTh::WakeThread() {
    if (m_hUserEvent.Exists()) {
        plat::SetEvent(m_hUserEvent.Get());
    }
}

bool CAsioTh::StartAllUnits() {
    m_heldElsewhere = false;
    for (auto& unit : m_units) {
        if (!unit.IsOpen()) {
            continue;
        }
        KQWDM_START_STREAM request{};
        if (!plat::DeviceControl(unit.m_hDevice, IOCTL_KQWDM_START_STREAM, &request, sizeof request)) {
            NoteRefusal();
            return false;  // the units after it are not asked
        }
        unit.m_started = true;
    }
    if (m_pMaster == nullptr || !m_pMaster->IsOpen()) {
        return false;
    }
    KQWDM_START_STREAM request{};
    request.masterFlag = 1;
    request.bufferEvent = EncodeHandle(m_deviceEvents[kBufferEventIndex].Get());
    if (!plat::DeviceControl(m_pMaster->m_hDevice, IOCTL_KQWDM_START_STREAM, &request, sizeof request)) {
        NoteRefusal();  // another program's clock runs, say: it is not stopped from here
        return false;
    }
    m_clockStarted = true;
    return true;
}

void CAsioTh::StopAllUnits() {
    if (m_unitCount == 0) {
        return;
    }
    for (auto& unit : m_units) {
        if (unit.IsOpen() && unit.m_started) {
            KQWDM_STOP_STREAM request{};
            plat::DeviceControl(unit.m_hDevice, IOCTL_KQWDM_STOP_STREAM, &request, sizeof request);
        }
        unit.m_started = false;
    }
    if (m_clockStarted && m_pMaster != nullptr && m_pMaster->IsOpen()) {
        KQWDM_STOP_STREAM request{};
        request.masterFlag = 1;
        plat::DeviceControl(m_pMaster->m_hDevice, IOCTL_KQWDM_STOP_STREAM, &request, sizeof request);
    }
    m_clockStarted = false;
}

}  // namespace kq::asio
