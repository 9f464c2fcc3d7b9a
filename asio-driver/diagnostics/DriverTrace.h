// The log calls of the driver, one per kind of event. Each is one relaxed
// atomic load and a branch while the log is off. The ones that format text
// (discovery, the host's calls) run on host threads only.
#pragma once

#include <cstdint>

#include "asio-driver/diagnostics/Log.h"
#include "kernel-interface/KqwdmInterface.h"

namespace kq::asio::diag {

// Discovery: a unit position tried for the master or a further unit, what an
// opened unit answered, whether it joined and why one was left out, and why
// there is no device at all.
inline void UnitTried(int position, uint32_t flag, bool opened, uint32_t error) {
    if (On()) {
        Post(Event::UnitTried, nullptr, position, flag, opened ? 1 : 0, error);
    }
}
void UnitAnsweredSlow(int position, const kqwdm::KQWDM_UNIT_IDENTITY& identity, uint32_t sampleRate, int32_t inputs,
                      int32_t outputs, int32_t sampleWidth);
inline void UnitAnswered(int position, const kqwdm::KQWDM_UNIT_IDENTITY& identity, uint32_t sampleRate,
                         int32_t inputs, int32_t outputs, int32_t sampleWidth) {
    if (On()) {
        UnitAnsweredSlow(position, identity, sampleRate, inputs, outputs, sampleWidth);
    }
}
inline void UnitJoined(int position, const char* how) {
    if (On()) {
        Post(Event::UnitJoined, how, position);
    }
}
inline void UnitLeftOut(int position, const char* why) {
    if (On()) {
        PostText(Event::UnitLeftOut, why, position, "%s", "");
    }
}
// With a figure for the reason (a sample rate, an error), shown after it.
inline void UnitLeftOut(int position, const char* why, int64_t figure) {
    if (On()) {
        PostText(Event::UnitLeftOut, why, position, " %lld", static_cast<long long>(figure));
    }
}
inline void NoDevice(const char* why) {
    if (On()) {
        Post(Event::NoDevice, why);
    }
}

// Messages to the host and what led to them (notification thread).
// With a figure (a count), shown after the reason; 0: none.
inline void ResetCause(const char* why, int64_t figure = 0) {
    if (On()) {
        Post(Event::ResetCause, why, figure);
    }
}
inline void ResyncCause(uint32_t halves) {
    if (On()) {
        Post(Event::ResyncCause, nullptr, halves);
    }
}
// `sent`: false when the host did not support the selector, or disposed of
// its buffers while it was asked.
inline void HostMessage(int32_t selector, int64_t supported, int64_t answer, bool sent) {
    if (On()) {
        Post(Event::HostMessage, nullptr, selector, supported, answer, sent ? 1 : 0);
    }
}
inline void UnitDropped(int position, bool wasRegistered) {
    if (On()) {
        Post(Event::UnitDropped, nullptr, position, wasRegistered ? 1 : 0);
    }
}
inline void Stall(uint32_t timeoutMs) {
    if (On()) {
        Post(Event::Stall, nullptr, timeoutMs);
    }
}

// A host call outside the streaming path: "getChannels() = ASE_OK, 8 in,
// 8 out" (printf rules; host threads only).
template <typename... Args>
inline void Call(const char* format, Args... args) {
    if (On()) {
        PostText(Event::Call, nullptr, 0, format, args...);
    }
}

}  // namespace kq::asio::diag
