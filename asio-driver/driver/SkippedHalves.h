// Tells, from the device's millisecond time stamps at two buffer switches,
// whether the device moved through halves that the host never got.
//
// Between two switches the device moves an odd number of halves n (a host
// that comes late by two halves finds the same half current and gets no
// switch). The stamps are whole milliseconds, so the difference of two stamps
// a true n periods P apart is within one millisecond of nP. A difference of
// 2P or more is taken as n >= 3: with P >= 2 ms a single period (at most
// P + 1 ms) never reaches it, and three periods (at least 3P - 1 ms) always
// do, with a millisecond to spare for a device whose halves keep time within
// that. Shorter periods are not judged at all.
#pragma once

#include <cstdint>

namespace kq::asio {

class SkippedHalves {
public:
    // The shortest period judged, in milliseconds.
    static constexpr uint32_t kShortestPeriodMs = 2;

    // At start: forgets the last stamp. Judging is on only for periods of
    // kShortestPeriodMs or more.
    void Reset(int32_t frames, uint32_t sampleRate);
    // At every switch the device made, with its reply's time stamp: the
    // halves the device moved through since the previous switch that the
    // host never got; 0 when none, or when it cannot tell.
    uint32_t OnSwitch(uint32_t stampMs);
    bool Judging() const { return m_judging; }

private:
    bool m_judging = false;
    bool m_haveStamp = false;
    uint32_t m_lastStamp = 0;
    uint64_t m_frames = 0;
    uint64_t m_rate = 0;
};

}  // namespace kq::asio
