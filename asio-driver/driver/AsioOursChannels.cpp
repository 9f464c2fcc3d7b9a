// Channels, buffer sizes, latencies and the shared buffers.
//
// Until the shared buffers are built these methods give the answers of an
// object without units.
#include "asio-driver/driver/AsioOurs.h"

namespace kq::asio {

ASIOError AsioOurs::getChannels(int32_t* /*numInputChannels*/, int32_t* /*numOutputChannels*/) {
    return ASE_NotPresent;
}

ASIOError AsioOurs::getLatencies(int32_t* /*inputLatency*/, int32_t* /*outputLatency*/) { return ASE_NotPresent; }

ASIOError AsioOurs::getBufferSize(int32_t* /*minSize*/, int32_t* /*maxSize*/, int32_t* /*preferredSize*/,
                                  int32_t* /*granularity*/) {
    return ASE_NotPresent;
}

ASIOError AsioOurs::getChannelInfo(ASIOChannelInfo* /*info*/) { return ASE_NotPresent; }

ASIOError AsioOurs::createBuffers(ASIOBufferInfo* /*bufferInfos*/, int32_t /*numChannels*/, int32_t /*bufferSize*/,
                                  ASIOCallbacks* /*callbacks*/) {
    return ASE_NotPresent;
}

ASIOError AsioOurs::disposeBuffers() { return ASE_NotPresent; }

}  // namespace kq::asio
