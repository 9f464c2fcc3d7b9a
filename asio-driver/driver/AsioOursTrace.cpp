// The IASIO methods as the host calls them: each runs its untraced body and,
// while the diagnostic log is on, logs the call with its arguments and its
// answer (the streaming-path methods only their first call since start).
#include <cmath>

#include "asio-driver/diagnostics/AsioNames.h"
#include "asio-driver/diagnostics/DriverTrace.h"
#include "asio-driver/driver/AsioOurs.h"

namespace kq::asio {

using diag::AsioErrorName;

namespace {
// A rate as the log shows it (whole hertz; a NaN or an infinity as -1).
long long Hertz(ASIOSampleRate rate) { return std::isfinite(rate) ? std::llround(rate) : -1; }
int Value(const int32_t* p) { return p != nullptr ? *p : -1; }
}  // namespace

ASIOBool AsioOurs::init(void* sysHandle) {
    const ASIOBool result = initUntraced();
    diag::Call("init(%p) = %d", sysHandle, result);
    return result;
}

ASIOError AsioOurs::start() {
    const ASIOError result = startUntraced();
    diag::Call("start() = %s", AsioErrorName(result));
    return result;
}

ASIOError AsioOurs::stop() {
    const bool wasRunning = m_running.load() != 0;
    const ASIOError result = stopUntraced();
    diag::Call("stop() = %s", AsioErrorName(result));
    if (wasRunning && diag::On()) {
        m_streamTrace.PostSummary();  // the notification thread is past its last switch
    }
    return result;
}

void AsioOurs::StopOnItsOwn(const char* why) {
    const bool wasRunning = m_running.load() != 0;
    stopUntraced();
    if (wasRunning && diag::On()) {
        diag::Call("%s", why);
        m_streamTrace.PostSummary();  // the notification thread is past its last switch
    }
}

// The release ends what the host left running or made; those are not the
// host's calls, so the log says what the release did instead.
void AsioOurs::StopAndDisposeForRelease() {
    const bool hadBuffers = m_bufferSize != 0;
    StopOnItsOwn("release: the host left the stream running; stopped");
    disposeBuffersUntraced();
    if (hadBuffers) {
        diag::Call("release: the host left its buffers; disposed");
    }
}

ASIOError AsioOurs::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    const ASIOError result = getChannelsUntraced(numInputChannels, numOutputChannels);
    diag::Call("getChannels() = %s, %d inputs, %d outputs", AsioErrorName(result), Value(numInputChannels),
               Value(numOutputChannels));
    return result;
}

ASIOError AsioOurs::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    const ASIOError result = getLatenciesUntraced(inputLatency, outputLatency);
    diag::Call("getLatencies() = %s, input %d, output %d frames", AsioErrorName(result), Value(inputLatency),
               Value(outputLatency));
    return result;
}

ASIOError AsioOurs::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity) {
    const ASIOError result = getBufferSizeUntraced(minSize, maxSize, preferredSize, granularity);
    diag::Call("getBufferSize() = %s, min %d, max %d, preferred %d, granularity %d", AsioErrorName(result),
               Value(minSize), Value(maxSize), Value(preferredSize), Value(granularity));
    return result;
}

ASIOError AsioOurs::canSampleRate(ASIOSampleRate sampleRate) {
    const ASIOError result = canSampleRateUntraced(sampleRate);
    diag::Call("canSampleRate(%lld) = %s", Hertz(sampleRate), AsioErrorName(result));
    return result;
}

// The device's rate is fixed by the device: nothing is ever changed.
ASIOError AsioOurs::setSampleRate(ASIOSampleRate sampleRate) {
    const ASIOError result = canSampleRateUntraced(sampleRate);
    diag::Call("setSampleRate(%lld) = %s", Hertz(sampleRate), AsioErrorName(result));
    return result;
}

ASIOError AsioOurs::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    const ASIOError result = getSamplePositionUntraced(sPos, tStamp);
    if (diag::On()) {
        m_streamTrace.NoteCall(diag::StreamMethod::GetSamplePosition, result);
    }
    return result;
}

ASIOError AsioOurs::outputReady() {
    if (diag::On()) {
        m_streamTrace.NoteCall(diag::StreamMethod::OutputReady, ASE_OK);
    }
    return ASE_OK;
}

ASIOError AsioOurs::getChannelInfo(ASIOChannelInfo* info) {
    const ASIOError result = getChannelInfoUntraced(info);
    if (info == nullptr) {
        diag::Call("getChannelInfo(null) = %s", AsioErrorName(result));
    } else {
        diag::Call("getChannelInfo(%s %d) = %s, type %d, active %d, \"%.32s\"", info->isInput != ASIOFalse ? "input" : "output",
                   info->channel, AsioErrorName(result), info->type, info->isActive, info->name);
    }
    return result;
}

ASIOError AsioOurs::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                  ASIOCallbacks* callbacks) {
    const ASIOError result = createBuffersUntraced(bufferInfos, numChannels, bufferSize, callbacks);
    diag::Call("createBuffers(%d channels, %d frames, callbacks %s) = %s", numChannels, bufferSize,
               callbacks != nullptr ? "given" : "null", AsioErrorName(result));
    return result;
}

ASIOError AsioOurs::disposeBuffers() {
    const ASIOError result = disposeBuffersUntraced();
    diag::Call("disposeBuffers() = %s", AsioErrorName(result));
    return result;
}

ASIOError AsioOurs::future(int32_t selector, void* opt) {
    const ASIOError result = futureUntraced(selector);
    diag::Call("future(%d, %p) = %s", selector, opt, AsioErrorName(result));
    return result;
}

}  // namespace kq::asio
