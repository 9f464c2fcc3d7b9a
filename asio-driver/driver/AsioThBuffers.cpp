// CAsioTh: the channels of the device set and the shared blocks that hold
// their double buffers.
#include <cstring>

#include "asio-driver/driver/AsioTh.h"
#include "asio-driver/driver/BufferSizes.h"
#include "asio-driver/driver/SharedBlockLayout.h"

namespace kq::asio {

using namespace kq::kqwdm;

// Multiplies the per-unit count for the direction by the number of units and caps the product at
// kMaxChannelsPerDirection. For example, 2 inputs per unit and 3 units give 6.
int32_t CAsioTh::ChannelTotal(bool isInput) const {
    const int32_t total = (isInput ? m_inputsPerUnit : m_outputsPerUnit) * m_unitCount;
    return total < kMaxChannelsPerDirection ? total : kMaxChannelsPerDirection;
}

// Walks the unit positions in order, skips those whose m_joined entry is zero, and subtracts one
// unit's channel count at a time until the number falls inside a unit. For example, with 2
// channels per unit and positions 0 and 2 joined, channel 3 passes position 0 (rest 1) and
// resolves to {2, 1}. A negative channel, or one past the last joined unit, gives position -1.
ChannelPlace CAsioTh::ResolveChannel(bool isInput, int32_t channel) const {
    const int32_t perUnit = isInput ? m_inputsPerUnit : m_outputsPerUnit;
    if (channel < 0) {
        return {-1, 0};
    }
    int32_t rest = channel;
    for (int p = 0; p < kUnitCount; ++p) {
        if (m_joined[p] == 0) {
            continue;
        }
        if (rest < perUnit) {
            return {p, rest};
        }
        rest -= perUnit;
    }
    return {-1, 0};
}

// The record is scaled even when the request fails or no master is open, so a caller always gets
// either scaled limits or all zeros. The result is true only when the request was answered and the
// scaling succeeded.
bool CAsioTh::QueryBufferSize(KQWDM_BUFFER_SIZES* record) const {
    *record = KQWDM_BUFFER_SIZES{};
    const bool answered = m_pMaster != nullptr && m_pMaster->IsOpen() &&
                          plat::DeviceControl(m_pMaster->m_hDevice, IOCTL_KQWDM_GET_BUFFER_SIZES, record, sizeof *record);
    // Scaled whatever the answer; a record that cannot be scaled ends up zero.
    const bool scaled = ScaleBufferSizes(record, m_unitCount);
    return answered && scaled;
}

// The && chain stops at the first check that fails, so the layout is written only after the size,
// the granularity and the sample width have all passed.
bool CAsioTh::CheckBufferSize(int32_t frames, SharedBlockLayout* layout) const {
    if (m_unitCount == 0) {
        return false;
    }
    KQWDM_BUFFER_SIZES sizes{};
    return QueryBufferSize(&sizes) && BufferSizeAllowed(sizes, frames) && SampleWidthSupported(m_sampleWidth) &&
           ComputeSharedBlockLayout(m_sampleWidth, frames, m_inputsPerUnit, m_outputsPerUnit, layout);
}

// The in-use marks are cleared before any check, so a failed call still leaves every channel
// unmarked.
bool CAsioTh::MapSharedBuffers(int32_t frames) {
    m_heldElsewhere = false;
    ClearInUse();
    SharedBlockLayout layout;
    if (!CheckBufferSize(frames, &layout)) {
        return false;
    }
    // Stored before mapping, because BufferAddress multiplies by it for every channel.
    m_halfBytes = layout.halfBytes;
    // Issued from the request thread, so that the requests outlive the
    // calling thread.
    MapJob job{this, layout.blockBytes, frames, false};
    // Start does nothing when the thread already runs, and Run blocks until MapUnits returns. A
    // failure part way leaves the earlier units mapped, so ReleaseSharedBuffers undoes them.
    if (!m_requestThread.Start() || !m_requestThread.Run(&CAsioTh::MapUnits, &job) || !job.mapped) {
        ReleaseSharedBuffers();
        return false;
    }
    return true;
}

// Runs on the request thread and maps one block for each joined unit. It stops at the first
// refusal.
void CAsioTh::MapUnits(void* context) {
    auto* const job = static_cast<MapJob*>(context);
    CAsioTh& self = *job->self;
    for (int p = 0; p < kUnitCount; ++p) {
        if (self.m_joined[p] != 0 && !self.m_units[p].MapSharedBlock(job->blockBytes, job->frames)) {
            // The last error is this thread's; the host's thread waits for
            // the job and reads the note afterwards.
            self.NoteRefusal();
            return;  // job->mapped stays false
        }
    }
    job->mapped = true;
}

// Releases every unit record, joined or not, and clears the marks the host set through MarkInUse.
void CAsioTh::ReleaseSharedBuffers() {
    ClearInUse();
    for (auto& unit : m_units) {
        unit.ReleaseSharedBlock();
    }
}

bool CAsioTh::HoldsSharedBuffers() const {
    for (const auto& unit : m_units) {
        if (unit.HoldsSharedBlock()) {
            return true;
        }
    }
    return false;
}

// Inputs fill a unit's first slots and its outputs follow them. For example, with 2 inputs per
// unit, output channel 1, half 1 and 512-byte halves, the slot is 3 and the offset is (2·3+1)·512
// = 3584. Null for a half other than 0 or 1, for an unresolved channel, or for a unit without a
// block.
void* CAsioTh::BufferAddress(bool isInput, int32_t channel, int32_t half) const {
    const ChannelPlace place = ResolveChannel(isInput, channel);
    if (place.position < 0 || (half != 0 && half != 1)) {
        return nullptr;
    }
    unsigned char* const start = m_units[place.position].AlignedBlock();
    if (start == nullptr) {
        return nullptr;
    }
    const int32_t slot = isInput ? place.channel : m_inputsPerUnit + place.channel;
    return start + HalfOffset(slot, half, m_halfBytes);
}

void* CAsioTh::InputBufferAddress(int32_t channel, int32_t half) const { return BufferAddress(true, channel, half); }

void* CAsioTh::OutputBufferAddress(int32_t channel, int32_t half) const { return BufferAddress(false, channel, half); }

// Indexed by the channel's number across the whole set, not by its place within a unit.
bool CAsioTh::MarkInUse(bool isInput, int32_t channel) {
    if (channel < 0 || channel >= kMaxChannelsPerDirection) {
        return false;
    }
    (isInput ? m_inputInUse : m_outputInUse)[channel] = 1;
    return true;
}

bool CAsioTh::InUse(bool isInput, int32_t channel) const {
    return channel >= 0 && channel < kMaxChannelsPerDirection &&
           (isInput ? m_inputInUse : m_outputInUse)[channel] != 0;
}

void CAsioTh::ClearInUse() {
    std::memset(m_inputInUse, 0, sizeof m_inputInUse);
    std::memset(m_outputInUse, 0, sizeof m_outputInUse);
}

void CAsioTh::ClearSharedBuffers() {
    for (auto& unit : m_units) {
        unit.ClearSharedBlock();
    }
}

}  // namespace kq::asio
