// One unit position of the driver: its device path, its long-lived device
// handle, its shared block with the mapping request that lends the block to
// the kernel driver, and its registration record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "asio-driver/driver/MappingRequest.h"
#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "platform/Platform.h"

namespace kq::asio {

// The sample rate taken when a unit does not answer.
constexpr uint32_t kDefaultSampleRate = 44100;
// The sample width taken when the master does not answer.
constexpr int32_t kDefaultSampleWidth = 2;
// How long the driver waits for the kernel driver to complete a cancelled
// mapping request. A kernel driver completes it at once; one that has not
// done so after this long is taken never to do it, and the host is not kept
// waiting any longer. Such a request is given up: its block, OVERLAPPED
// record and event stay as they are (never freed or closed while the kernel
// driver may still write into them) and are kept for the life of the process
// when the unit record goes (MappingRequest.h).
constexpr uint32_t kMappingCompletionWaitMs = 3000;

class UnitRecord {
    // The heap record behind m_mapOverlapped (declared first: it is made
    // before the reference is bound).
    std::unique_ptr<MappingRequest> m_mapRequest;

public:
    UnitRecord();
    // Ends a mapping request still outstanding (bounded, as CancelMapping),
    // then unlocks and frees the shared block and closes the request's event.
    // A request the kernel driver has still not completed is kept instead,
    // with its block and event (KeepMappingRequest).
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
    // Sends the unregistration with the record as it is when this record
    // registered the unit and it is open (a registration the kernel driver
    // refused, or one that another program holds, is never undone from
    // here), then clears bytes 4 to 39 of the record in every case. Whether
    // the request was sent and succeeded.
    bool UnregisterUnit();
    // Whether the unit is registered: from a successful RegisterUnit until
    // UnregisterUnit. The driver's own record of it: the registration record
    // holds whatever the kernel driver wrote back into it.
    bool IsRegistered() const { return m_registered.load(); }

    // Lends a new zero-filled block of blockBytes (as ComputeSharedBlockLayout
    // gives it: at least 64, at most 4 GiB - 1) to the kernel driver with a
    // pending mapping request for `frames` frames: allocates and locks it,
    // creates the request's event and sends the request for the block's
    // 64-byte aligned part. A block still held is released first. False (and
    // nothing left behind) when the memory, the event or the request fails.
    bool MapSharedBlock(std::size_t blockBytes, int32_t frames);
    // Ends the mapping request (CancelMapping) and then unlocks and frees the
    // block. A block whose request is still outstanding stays in the record.
    void ReleaseSharedBlock();
    // The first 64-byte boundary of the block; null when no block is held.
    unsigned char* AlignedBlock() const;
    bool HoldsSharedBlock() const { return m_hSharedBlock != nullptr; }
    // Whether a mapping request is outstanding (its event exists).
    bool MappingOutstanding();
    // Zero-fills the block from its aligned start to its end.
    void ClearSharedBlock();
    // The same, unless a
    // mapping request that the kernel driver may still write through is
    // outstanding. Safe against the host's thread releasing the block.
    void SilenceSharedBlock();

    // Ends the unit's pending mapping request: sends the cancel and waits
    // until the kernel driver has completed the request, then closes the
    // request's event. Nothing when no request is outstanding. True when no
    // request is outstanding afterwards. The notification thread (a unit
    // event) and the host's thread (releasing the buffers) may both call it
    // at once: the second caller waits for the first and then finds nothing
    // to do.
    // The wait is bounded (kMappingCompletionWaitMs). A request still not
    // completed then is given up: it stays outstanding, with its event and
    // block, and later calls only look (without waiting) whether the kernel
    // driver has completed it since.
    bool CancelMapping();
    // Whether the outstanding request has been given up.
    bool MappingGivenUp();

    int32_t m_index = 0;
    char m_devicePath[kqwdm::kDevicePathChars] = {};
    plat::Handle m_hDevice = plat::kInvalidHandle;
    plat::Handle m_hSharedBlock = nullptr;
    void* m_pSharedBlock = nullptr;
    // The mapping request's OVERLAPPED record (in m_mapRequest).
    plat::Overlapped& m_mapOverlapped;
    kqwdm::KQWDM_REGISTRATION m_registration{};
    int32_t m_mixedFlag = 0;
    // This driver object started the unit (a start request that succeeded)
    // and has not stopped it since. Only the host's thread uses it.
    bool m_started = false;

private:
    // Waits for the kernel driver to complete the cancelled mapping request;
    // true once it has. The one place that decides how long to wait.
    bool AwaitMappingCompletion();
    // Whether the kernel driver has completed the request, without waiting.
    bool MappingCompleted() const;
    void CloseMappingEvent();
    void FreeSharedBlock();
    // Zero-fills the aligned part of the block; the mapping lock is held.
    void ZeroBlock();

    // Held across the registration request and the unregistration: the
    // kernel driver may signal the unit event (and the notification thread
    // unregister the unit) before it has completed the registration, whose
    // reply is written into m_registration.
    plat::CriticalSection m_registrationLock;
    // Guards m_mapOverlapped and m_mappingGivenUp: making, cancelling and
    // closing the request.
    plat::CriticalSection m_mappingLock;
    bool m_mappingGivenUp = false;
    // Set before the registration is sent, so that it is in place before the
    // kernel driver can signal the unit event; read by the notification thread.
    std::atomic<bool> m_registered{false};
};

}  // namespace kq::asio
