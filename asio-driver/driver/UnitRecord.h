// One unit position of the driver: its device path, its long-lived device
// handle, its shared block with the mapping request that lends the block to
// the kernel driver, and its registration record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "platform/Platform.h"

namespace kq::asio {

// The sample rate taken when a unit does not answer.
constexpr uint32_t kDefaultSampleRate = 44100;
// The sample width taken when the master does not answer.
constexpr int32_t kDefaultSampleWidth = 2;
// How long the driver waits for the kernel driver to complete a cancelled
// mapping request. Without a limit: the block must never be freed while the
// kernel driver may still write into it.
constexpr uint32_t kMappingCompletionWaitMs = plat::kInfinite;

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

    // Lends a new zero-filled block of blockBytes (as ComputeSharedBlockLayout
    // gives it: at least 64, at most 4 GiB - 1) to the kernel driver with a
    // pending mapping request for `frames` frames: allocates and locks it,
    // creates the request's event and sends the request for the block's
    // 64-byte aligned part. A block still held is released first. False (and
    // nothing left behind) when the memory, the event or the request fails.
    bool MapSharedBlock(std::size_t blockBytes, int32_t frames);
    // Ends the mapping request (CancelMapping) and then unlocks and frees the
    // block. A block whose request is still outstanding is kept.
    void ReleaseSharedBlock();
    // The first 64-byte boundary of the block; null when no block is held.
    unsigned char* AlignedBlock() const;
    bool HoldsSharedBlock() const { return m_hSharedBlock != nullptr; }
    // Whether a mapping request is outstanding (its event exists).
    bool MappingOutstanding();

    // Ends the unit's pending mapping request: sends the cancel and waits
    // until the kernel driver has completed the request, then closes the
    // request's event. Nothing when no request is outstanding. True when no
    // request is outstanding afterwards. The notification thread (a unit
    // event) and the host's thread (releasing the buffers) may both call it
    // at once: the second caller waits for the first and then finds nothing
    // to do.
    bool CancelMapping();

    int32_t m_index = 0;
    char m_devicePath[kqwdm::kDevicePathChars] = {};
    plat::Handle m_hDevice = plat::kInvalidHandle;
    plat::Handle m_hSharedBlock = nullptr;
    void* m_pSharedBlock = nullptr;
    plat::Overlapped m_mapOverlapped{};
    kqwdm::KQWDM_REGISTRATION m_registration{};
    int32_t m_mixedFlag = 0;

private:
    // Waits for the kernel driver to complete the cancelled mapping request;
    // true once it has. The one place that decides how long to wait.
    bool AwaitMappingCompletion();

    // Guards m_mapOverlapped: making, cancelling and closing the request.
    plat::CriticalSection m_mappingLock;
};

}  // namespace kq::asio
