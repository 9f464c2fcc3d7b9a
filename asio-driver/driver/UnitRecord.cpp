/*
 * Implements the unit record: its device path and long-lived handle, the registration request with
 * its lock, and the shared block lent to the kernel driver through an overlapped mapping request.
 * MapSharedBlock allocates and locks the block and sends the request. CancelMapping, under the
 * mapping lock, sends the cancel and waits a bounded time for completion, and only then may
 * FreeSharedBlock unlock and free the block. A request that does not complete is marked given up,
 * and later calls only poll its event. The destructor hands such a request, with its block, to
 * KeepMappingRequest instead of freeing them.
 */
#include "asio-driver/driver/UnitRecord.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "asio-driver/driver/SharedBlockLayout.h"

namespace kq::asio {

using namespace kq::kqwdm;

// The reference binds into a heap record, so the overlapped record has an address of its own that
// KeepMappingRequest can keep after this object is gone.
UnitRecord::UnitRecord() : m_mapRequest(std::make_unique<MappingRequest>()), m_mapOverlapped(m_mapRequest->overlapped) {}

UnitRecord::~UnitRecord() {
    // False when a request is still outstanding: the unit is closed so no cancel could be sent,
    // the bounded wait just timed out, or the request was given up earlier and has not completed
    // since.
    if (!CancelMapping()) {
        plat::Lock lock(m_mappingLock);
        // The unit was closed with its request pending: closing the handle
        // completes it. Waited for as after a cancel.
        if (!m_mappingGivenUp && AwaitMappingCompletion()) {
            CloseMappingEvent();
        }
    }
    if (m_mapOverlapped.hEvent != nullptr) {
        // The kernel driver may still write into the block and the record and
        // signal the event: all three are kept for the life of the process.
        KeepMappingRequest(m_mapRequest.release(), m_hSharedBlock, m_pSharedBlock);
        // Cleared so this record no longer refers to the block it has just handed over.
        m_hSharedBlock = nullptr;
        m_pSharedBlock = nullptr;
    } else {
        FreeSharedBlock();
    }
    // Close runs last, so that CancelMapping above could still send the cancel over the open
    // handle.
    Close();
}

void UnitRecord::SetPosition(int32_t position) {
    m_index = position;
    m_hDevice = plat::kInvalidHandle;
    const std::string path = DevicePathA(position);
    std::memset(m_devicePath, 0, sizeof m_devicePath);
    // At most sizeof m_devicePath - 1 bytes are copied, so the zeroed last byte always ends the
    // string. With a 64-char buffer, for example, a 70-char path keeps its first 63 chars, and so
    // does a path of exactly 64.
    std::memcpy(m_devicePath, path.c_str(), path.size() < sizeof m_devicePath ? path.size() : sizeof m_devicePath - 1);
}

bool UnitRecord::Open() {
    // No earlier handle is closed here; m_hDevice simply takes the new handle, or kInvalidHandle
    // when the open fails.
    m_hDevice = plat::DeviceOpenA(m_devicePath);
    return IsOpen();
}

void UnitRecord::Close() {
    if (IsOpen()) {
        plat::DeviceClose(m_hDevice);
    }
    m_hDevice = plat::kInvalidHandle;
}

uint32_t UnitRecord::QueryUnitFlag() const {
    // A second handle of its own lets the flag be read whether or not m_hDevice is open; it is
    // closed again on both the success and the failure path.
    const plat::Handle device = plat::DeviceOpenA(m_devicePath);
    if (device == plat::kInvalidHandle) {
        return 0;
    }
    KQWDM_UNIT_FLAG record{};
    const bool ok = plat::DeviceControl(device, IOCTL_KQWDM_GET_UNIT_FLAG, &record, sizeof record);
    plat::DeviceClose(device);
    return ok ? record.flag : 0;
}

uint32_t UnitRecord::QueryUnitSampleRate() const {
    if (!IsOpen()) {
        return kDefaultSampleRate;
    }
    KQWDM_SAMPLE_RATE record{};
    // Preset, so a request that succeeds without writing the field still yields 44100.
    record.sampleRate = kDefaultSampleRate;
    return plat::DeviceControl(m_hDevice, IOCTL_KQWDM_GET_SAMPLE_RATE, &record, sizeof record) ? record.sampleRate
                                                                                                : kDefaultSampleRate;
}

bool UnitRecord::QueryIdentity(KQWDM_UNIT_IDENTITY* identity) const {
    // Zeroed first, so the identity is blank when the unit is closed and no request goes out.
    std::memset(identity, 0, sizeof *identity);
    return IsOpen() && plat::DeviceControl(m_hDevice, IOCTL_KQWDM_GET_UNIT_IDENTITY, identity, sizeof *identity) &&
           IdentityValid(*identity);
}

bool UnitRecord::RegisterUnit(uint32_t masterFlag, plat::Handle resetEvent, plat::Handle unitEvent) {
    if (!IsOpen()) {
        return false;
    }
    plat::Lock registration(m_registrationLock);
    m_registration.masterFlag = masterFlag;
    // A null reset event is sent as 0 rather than encoded; the unit event is always encoded.
    m_registration.resetEvent = resetEvent != nullptr ? EncodeHandle(resetEvent) : 0;
    m_registration.unitEvent = EncodeHandle(unitEvent);
    m_registered = true;
    if (!plat::DeviceControl(m_hDevice, IOCTL_KQWDM_REGISTER_UNIT, &m_registration, sizeof m_registration)) {
        // Cleared again on refusal, so UnregisterUnit never sends an unregistration for a
        // registration the kernel driver refused.
        m_registered = false;
        return false;
    }
    return true;
}

bool UnitRecord::UnregisterUnit() {
    plat::Lock registration(m_registrationLock);
    const bool ok = IsRegistered() && IsOpen() && plat::DeviceControl(m_hDevice, IOCTL_KQWDM_UNREGISTER_UNIT, &m_registration,
                                                    sizeof m_registration);
    // Fields before masterFlag are kept and everything from masterFlag to the end is zeroed,
    // whether or not the request went out.
    constexpr std::size_t kKept = offsetof(KQWDM_REGISTRATION, masterFlag);
    std::memset(reinterpret_cast<unsigned char*>(&m_registration) + kKept, 0, sizeof m_registration - kKept);
    m_registered = false;
    return ok;
}

bool UnitRecord::MapSharedBlock(std::size_t blockBytes, int32_t frames) {
    if (blockBytes < kSharedBlockAlignment) {
        return false;  // no room for the alignment
    }
    // Releasing first cancels any earlier request. If that request could not be ended, the old
    // block stays lent and no new one is made.
    ReleaseSharedBlock();
    if (HoldsSharedBlock()) {
        return false;  // the old block is still lent to the kernel driver
    }
    const plat::Handle block = plat::GlobalAllocZeroed(blockBytes);
    if (block == nullptr) {
        return false;
    }
    void* const locked = plat::GlobalLock(block);
    if (locked == nullptr) {
        plat::GlobalFree(block);
        return false;
    }
    // The lock is taken only after the allocation and covers making the event and sending the
    // request, so a concurrent CancelMapping sees either no event or a fully issued request.
    plat::Lock lock(m_mappingLock);
    // Cleared, so no field of an earlier request carries over into this one.
    std::memset(&m_mapOverlapped, 0, sizeof m_mapOverlapped);
    // A manual-reset event: once the request completes, it stays signalled for every later wait
    // and zero-timeout check.
    m_mapOverlapped.hEvent = plat::NewEvent(true);
    bool made = false;
    if (m_mapOverlapped.hEvent != nullptr) {
        KQWDM_MAP_BUFFER request{};
        request.bufferFrames = frames;
        const bool done =
            plat::DeviceControlOverlapped(m_hDevice, IOCTL_KQWDM_MAP_BUFFER, &request, sizeof request,
                                          AlignedBlockStart(locked),
                                          static_cast<uint32_t>(UsableBlockBytes(locked, blockBytes)), &m_mapOverlapped);
        const uint32_t error = done ? plat::kErrorSuccess : plat::GetLastError();
        // Immediate success and a pending request both count as lent: in both cases the event is
        // kept and the block must stay until completion.
        made = done || error == plat::kErrorIoPending || error == plat::kErrorSuccess;
        if (!made) {
            plat::CloseHandle(m_mapOverlapped.hEvent);
            m_mapOverlapped.hEvent = nullptr;
        }
    }
    if (!made) {
        const uint32_t error = plat::GetLastError();  // the kernel driver's answer, for the caller
        plat::GlobalUnlock(block);
        plat::GlobalFree(block);
        // Restored after the unlock and the free, which could have replaced the last error.
        plat::SetLastError(error);
        return false;
    }
    // Stored only on success, so a failed call leaves the record holding no block.
    m_hSharedBlock = block;
    m_pSharedBlock = locked;
    return true;
}

void UnitRecord::ReleaseSharedBlock() {
    if (!HoldsSharedBlock() || !CancelMapping()) {
        return;  // nothing held, or still lent to the kernel driver: never freed under it
    }
    FreeSharedBlock();
}

void UnitRecord::ClearSharedBlock() {
    plat::Lock lock(m_mappingLock);
    ZeroBlock();
}

void UnitRecord::SilenceSharedBlock() {
    plat::Lock lock(m_mappingLock);
    // Holding the mapping lock means FreeSharedBlock, which takes the same lock, cannot free the
    // block while it is being zeroed.
    if (m_mapOverlapped.hEvent == nullptr) {
        ZeroBlock();
    }
}

void UnitRecord::ZeroBlock() {
    if (m_pSharedBlock == nullptr || m_hSharedBlock == nullptr) {
        return;
    }
    auto* const locked = static_cast<unsigned char*>(m_pSharedBlock);
    unsigned char* const start = AlignedBlockStart(locked);
    // The whole allocation from the aligned start to its end is cleared. For example, locked at
    // 0x1010 with 256 bytes, the start is 0x1040 and 208 bytes are zeroed.
    const std::size_t size = plat::GlobalSize(m_hSharedBlock);
    // Skips a block too short to reach its aligned start, where the length would be negative.
    if (locked + size > start) {
        std::memset(start, 0, static_cast<std::size_t>(locked + size - start));
    }
}

void UnitRecord::FreeSharedBlock() {
    // Under the mapping lock, a concurrent SilenceSharedBlock either finishes before the free or
    // finds null pointers after it.
    plat::Lock lock(m_mappingLock);
    // Unlocked before it is freed, and each field is nulled, so a repeated call does nothing.
    if (m_pSharedBlock != nullptr) {
        plat::GlobalUnlock(m_hSharedBlock);
        m_pSharedBlock = nullptr;
    }
    if (m_hSharedBlock != nullptr) {
        plat::GlobalFree(m_hSharedBlock);
        m_hSharedBlock = nullptr;
    }
}

unsigned char* UnitRecord::AlignedBlock() const {
    return m_pSharedBlock != nullptr ? AlignedBlockStart(m_pSharedBlock) : nullptr;
}

bool UnitRecord::MappingOutstanding() {
    plat::Lock lock(m_mappingLock);
    return m_mapOverlapped.hEvent != nullptr;
}

bool UnitRecord::MappingGivenUp() {
    plat::Lock lock(m_mappingLock);
    return m_mappingGivenUp;
}

bool UnitRecord::CancelMapping() {
    plat::Lock lock(m_mappingLock);
    if (m_mapOverlapped.hEvent == nullptr) {
        return true;
    }
    if (m_mappingGivenUp) {
        // Cancelled and waited for once already: only look.
        if (!MappingCompleted()) {
            return false;
        }
    } else {
        // Without an open handle no cancel can be sent: the request stays outstanding and is not
        // marked given up.
        if (!IsOpen()) {
            return false;
        }
        // The cancel's own result is ignored; completion is judged only by the event.
        plat::DeviceControl(m_hDevice, IOCTL_KQWDM_CANCEL_BUFFER_MAP, nullptr, 0);
        if (!AwaitMappingCompletion()) {
            m_mappingGivenUp = true;  // the request, its event and its block stay
            return false;
        }
    }
    // Reached only once the event is signalled, so the kernel driver has completed the request and
    // the block can be freed.
    CloseMappingEvent();
    return true;
}

bool UnitRecord::AwaitMappingCompletion() {
    // Only kWaitObject0 counts as completed; a timeout or a failed wait does not.
    return plat::WaitForOne(m_mapOverlapped.hEvent, kMappingCompletionWaitMs) == plat::kWaitObject0;
}

bool UnitRecord::MappingCompleted() const {
    // A zero timeout only samples the event's current state.
    return plat::WaitForOne(m_mapOverlapped.hEvent, 0) == plat::kWaitObject0;
}

void UnitRecord::CloseMappingEvent() {
    plat::CloseHandle(m_mapOverlapped.hEvent);
    m_mapOverlapped.hEvent = nullptr;
    // Also clears the given-up mark, so the next request gets a full bounded wait again.
    m_mappingGivenUp = false;
}

}  // namespace kq::asio
