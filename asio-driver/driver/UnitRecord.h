// One unit position of the driver: its device path, its long-lived device
// handle, its shared block with the mapping request that lends the block to
// the kernel driver, and its registration record.
#pragma once

#include <cstdint>

#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "platform/Platform.h"

namespace kq::asio {

// The sample rate taken when a unit does not answer.
constexpr uint32_t kDefaultSampleRate = 44100;
// The sample width taken when the master does not answer.
constexpr int32_t kDefaultSampleWidth = 2;

class UnitRecord {
public:
    UnitRecord();
    // Unlocks and frees a shared block still held (after its mapping request
    // has been completed) and closes a mapping event still open.
    ~UnitRecord();
    UnitRecord(const UnitRecord&) = delete;
    UnitRecord& operator=(const UnitRecord&) = delete;

    // Sets the position and builds its device path; the unit stays closed.
    void SetPosition(int32_t position);

    bool IsOpen() const { return m_hDevice != plat::kInvalidHandle; }
    // Opens the device path into m_hDevice. False when the unit is absent or
    // refuses the open.
    bool Open();
    // Closes m_hDevice (when open) and marks the unit closed.
    void Close();

    // The unit flag, asked on a handle of its own: 0 when the open or the
    // request fails.
    uint32_t QueryUnitFlag() const;
    // The unit's sample rate over m_hDevice; 44100 when the unit is not open
    // or the request fails.
    uint32_t QueryUnitSampleRate() const;
    // The unit's identity block over m_hDevice. False when the unit is not
    // open, the request fails, or the reply's length exceeds the data area.
    bool QueryIdentity(kqwdm::KQWDM_UNIT_IDENTITY* identity) const;

    // Fills the master flag, the reset event (or null) and the unit event into
    // the registration record and registers it. False when the unit is not
    // open or the request fails.
    bool RegisterUnit(uint32_t masterFlag, plat::Handle resetEvent, plat::Handle unitEvent);
    // Sends the unregistration with the record as it is (when open), then
    // clears bytes 4 to 39 of the record in every case. Whether the request
    // succeeded.
    bool UnregisterUnit();

    // Ends the unit's pending mapping request: sends the cancel and waits
    // until the kernel driver has completed the request, then closes the
    // request's event. Nothing when no request is outstanding.
    void CancelMapping();

    int32_t m_index = 0;
    char m_devicePath[kqwdm::kDevicePathChars] = {};
    plat::Handle m_hDevice = plat::kInvalidHandle;
    plat::Handle m_hSharedBlock = nullptr;
    void* m_pSharedBlock = nullptr;
    plat::Overlapped m_mapOverlapped{};
    kqwdm::KQWDM_REGISTRATION m_registration{};
    int32_t m_mixedFlag = 0;
};

}  // namespace kq::asio
