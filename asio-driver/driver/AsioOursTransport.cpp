// Transport, clock and sample position, and the notification thread's
// handlers.
//
// Until the transport is built the IASIO methods here give the answers of an
// object without units.
#include "asio-driver/driver/AsioOurs.h"

namespace kq::asio {

ASIOError AsioOurs::start() { return ASE_NotPresent; }

ASIOError AsioOurs::stop() { return ASE_NotPresent; }

ASIOError AsioOurs::canSampleRate(ASIOSampleRate /*sampleRate*/) { return ASE_NotPresent; }

ASIOError AsioOurs::getSampleRate(ASIOSampleRate* /*sampleRate*/) { return ASE_NotPresent; }

ASIOError AsioOurs::setSampleRate(ASIOSampleRate /*sampleRate*/) { return ASE_NotPresent; }

ASIOError AsioOurs::getClockSources(ASIOClockSource* /*clocks*/, int32_t* /*numSources*/) { return ASE_NotPresent; }

ASIOError AsioOurs::setClockSource(int32_t /*reference*/) { return ASE_NotPresent; }

ASIOError AsioOurs::getSamplePosition(ASIOSamples* /*sPos*/, ASIOTimeStamp* /*tStamp*/) { return ASE_NotPresent; }

ASIOError AsioOurs::future(int32_t selector, void* /*opt*/) {
    const auto value = static_cast<uint32_t>(selector);
    if (value == 0 || value > static_cast<uint32_t>(kAsioCanOutputMeter)) {
        return ASE_InvalidParameter;
    }
    if (selector == kAsioSetInputMonitor || selector == kAsioCanInputMonitor) {
        return ASE_SUCCESS;
    }
    return ASE_NotPresent;
}

ASIOError AsioOurs::outputReady() { return ASE_OK; }

void AsioOurs::OnPositionTick() {
    plat::Lock transport(m_transportLock);
    if (m_running.load() == 0) {
        return;
    }
    // The buffer-state poll and the buffer switch belong here.
}

void AsioOurs::OnResetRequest() {
    ASIOCallbacks* callbacks = m_callbacks.load();
    if (callbacks == nullptr || callbacks->asioMessage == nullptr) {
        return;
    }
    if (callbacks->asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) != 0) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

}  // namespace kq::asio
