// Channels, buffer sizes, latencies and the shared buffers.
#include <cstdio>
#include <cstring>
#include <limits>

#include "asio-driver/diagnostics/DriverTrace.h"
#include "asio-driver/driver/AsioOurs.h"

namespace kq::asio {

using namespace kq::kqwdm;

namespace {

ASIOSampleType SampleTypeOf(int32_t width) {
    if (width == 4) {
        return ASIOSTInt32LSB;
    }
    // Three bytes a sample in the shared block: packed 24-bit samples.
    return width == 3 ? ASIOSTInt24LSB : ASIOSTInt16LSB;
}

// A latency in frames: the device's extra frames (0 when it did not answer;
// a negative value shortens the latency) plus the buffer, the sum limited to
// 0 .. 2^31 - 1.
int32_t LatencyOf(int32_t extra, int32_t buffer) {
    const int64_t sum = int64_t{extra} + int64_t{buffer > 0 ? buffer : 0};
    if (sum < 0) {
        return 0;
    }
    return sum > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(sum);
}

}  // namespace

ASIOError AsioOurs::getChannelsUntraced(int32_t* numInputChannels, int32_t* numOutputChannels) {
    if (numInputChannels == nullptr || numOutputChannels == nullptr) {
        return HasDeviceSet() ? ASE_InvalidParameter : ASE_NotPresent;
    }
    *numInputChannels = m_thread.ChannelTotal(true);
    *numOutputChannels = m_thread.ChannelTotal(false);
    return HasDeviceSet() ? ASE_OK : ASE_NotPresent;
}

ASIOError AsioOurs::getChannelInfoUntraced(ASIOChannelInfo* info) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (info == nullptr) {
        return ASE_InvalidParameter;
    }
    const bool isInput = info->isInput != ASIOFalse;
    if (info->channel < 0 || info->channel >= m_thread.ChannelTotal(isInput)) {
        return ASE_InvalidParameter;
    }
    info->isActive = m_thread.InUse(isInput, info->channel) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = SampleTypeOf(m_thread.m_sampleWidth);
    const ChannelPlace place = m_thread.ResolveChannel(isInput, info->channel);
    if (place.position >= 0 && place.channel < 2) {
        const char* base = isInput ? (place.channel == 0 ? kInputName : kInputRightName)
                                   : (place.channel == 0 ? kOutputName : kOutputRightName);
        if (place.position == 0) {
            std::snprintf(info->name, sizeof info->name, "%s", base);
        } else {
            std::snprintf(info->name, sizeof info->name, kUnitChannelNamePattern, base, place.position + 1);
        }
    }
    return ASE_OK;
}

ASIOError AsioOurs::getBufferSizeUntraced(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr) {
        return ASE_InvalidParameter;
    }
    KQWDM_BUFFER_SIZES sizes{};
    if (!m_thread.QueryBufferSize(&sizes)) {
        return ASE_NotPresent;
    }
    *minSize = sizes.minSize;
    *maxSize = sizes.maxSize;
    *preferredSize = sizes.preferredSize;
    *granularity = sizes.minSize;
    return ASE_OK;
}

ASIOError AsioOurs::getLatenciesUntraced(int32_t* inputLatency, int32_t* outputLatency) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (inputLatency == nullptr || outputLatency == nullptr) {
        return ASE_InvalidParameter;
    }
    KQWDM_LATENCIES latencies{};
    const UnitRecord* master = m_thread.m_pMaster;
    if (master == nullptr || !master->IsOpen() ||
        !plat::DeviceControl(master->m_hDevice, IOCTL_KQWDM_GET_LATENCIES, &latencies, sizeof latencies)) {
        latencies = KQWDM_LATENCIES{};
    }
    KQWDM_BUFFER_SIZES sizes{};
    m_thread.QueryBufferSize(&sizes);  // all zero when it fails
    const int32_t buffer = m_bufferSize != 0 ? m_bufferSize : sizes.preferredSize;
    *inputLatency = LatencyOf(latencies.inputLatency, buffer);
    *outputLatency = LatencyOf(latencies.outputLatency, buffer);
    return ASE_OK;
}

ASIOError AsioOurs::CheckRequestedChannels(const ASIOBufferInfo* bufferInfos, int32_t numChannels) const {
    const int32_t inputTotal = m_thread.ChannelTotal(true);
    const int32_t outputTotal = m_thread.ChannelTotal(false);
    if (numChannels > inputTotal + outputTotal) {
        // More entries than channels: some direction is asked for too many.
        // Refused before the array is read, which may be shorter than said.
        return ASE_InvalidParameter;
    }
    int32_t inputs = 0;
    int32_t outputs = 0;
    for (int32_t i = 0; i < numChannels; ++i) {
        const bool isInput = bufferInfos[i].isInput != ASIOFalse;
        const int32_t channel = bufferInfos[i].channelNum;
        if (channel < 0 || channel >= (isInput ? inputTotal : outputTotal)) {
            return ASE_InvalidParameter;  // a channel that does not exist would get no buffer
        }
        ++(isInput ? inputs : outputs);
    }
    return inputs > inputTotal || outputs > outputTotal ? ASE_InvalidParameter : ASE_OK;
}

ASIOError AsioOurs::createBuffersUntraced(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                           ASIOCallbacks* callbacks) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (callbacks == nullptr || (numChannels > 0 && bufferInfos == nullptr)) {
        return ASE_InvalidParameter;
    }
    const ASIOError requested = CheckRequestedChannels(bufferInfos, numChannels);
    if (requested != ASE_OK) {
        return requested;
    }
    if (LostAUnit()) {
        return ASE_NoMemory;
    }
    if (m_bufferSize != 0) {
        // Buffers of an earlier call. A size that cannot be made leaves them
        // as they are (streaming included); otherwise they are stopped and
        // released first, each block only after the kernel driver has
        // completed its mapping request.
        SharedBlockLayout layout;
        if (!m_thread.CheckBufferSize(bufferSize, &layout)) {
            return ASE_NoMemory;
        }
        DisposeBuffersFor("createBuffers: the stream was running; stopped first");
        diag::Call("createBuffers: buffers of an earlier call; disposed first");
    }
    if (!m_thread.MapSharedBuffers(bufferSize)) {
        NoteDeviceInUse();
        return ASE_NoMemory;
    }
    for (int32_t i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& info = bufferInfos[i];
        const bool isInput = info.isInput != ASIOFalse;
        m_thread.MarkInUse(isInput, info.channelNum);
        for (int32_t half = 0; half < 2; ++half) {
            info.buffers[half] = isInput ? m_thread.InputBufferAddress(info.channelNum, half)
                                         : m_thread.OutputBufferAddress(info.channelNum, half);
        }
    }
    m_bufferSize = bufferSize;
    m_callbacks = callbacks;
    return ASE_OK;
}

ASIOError AsioOurs::disposeBuffersUntraced() {
    return DisposeBuffersFor("disposeBuffers: the stream was running; stopped first");
}

ASIOError AsioOurs::DisposeBuffersFor(const char* stopWhy) {
    if (!HasDeviceSet()) {
        return ASE_NotPresent;
    }
    if (m_bufferSize == 0) {
        return ASE_InvalidMode;
    }
    StopOnItsOwn(stopWhy);
    m_thread.ReleaseSharedBuffers();
    m_callbacks = nullptr;
    // Waits out a message to the host in progress on the notification thread
    // (one that starts later finds no callbacks): the host may free them as
    // soon as this returns. Re-entered freely from inside that message.
    { plat::Lock messages(m_messageLock); }
    m_bufferSize = 0;
    return ASE_OK;
}

}  // namespace kq::asio
