// The WAV files of one channel layout and the ring that feeds them: the
// driver's callback puts each half of every channel into the ring, the
// session's thread interleaves the halves and appends them to played and
// recorded. Close() writes the sizes; a new layout gets new files only after
// the old ones are closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/kqhost/HalfRing.h"
#include "tools/kqhost/WavWriter.h"

namespace kq::host {

// The channels, sample type and rate the driver described; a change of any
// of them on a reset starts new files.
struct Layout {
    int32_t inputs = 0, outputs = 0;
    int32_t sampleType = 0;
    int32_t width = 2;  // bytes per sample
    double rate = 0;
    bool operator==(const Layout& o) const {
        return inputs == o.inputs && outputs == o.outputs && sampleType == o.sampleType && width == o.width &&
               rate == o.rate;
    }
    bool operator!=(const Layout& o) const { return !(*this == o); }
};

// "4 in, 4 out, Int16LSB, 48000 Hz".
std::string LayoutText(const Layout& layout);
const char* SampleTypeName(int32_t type);

// The ring holds this much audio, never fewer than kFewestSlots halves and
// never more than kMostRingBytes: the session's thread, which writes the
// files, may be kept from running that long on a busy machine before a half
// is lost (as a recording program keeps seconds of audio ahead of its disk).
constexpr double kRingSeconds = 2.0;
constexpr std::size_t kFewestSlots = 8;
constexpr std::size_t kMostRingBytes = std::size_t{64} << 20;

// played.wav and recorded.wav for the first layout, played-2.wav and so on after.
std::string LayoutFileName(const char* stem, int layoutNumber);

class SessionFiles {
public:
    // The files of layout number `layoutNumber` in `folder` (made already),
    // their paths added to `paths`; false and why when one cannot be made.
    bool Open(const std::string& folder, int layoutNumber, const Layout& layout, int32_t bufferSize,
              uint64_t riffLimit, std::vector<std::string>& paths, std::string& error);
    // Another buffer size, same layout: a new ring (the old one drained first).
    bool Resize(int32_t bufferSize, std::string& error);
    // The callback's ring: null without files.
    HalfRing* Ring() const { return m_ring.get(); }
    // Writes what the ring holds; the first failure goes to outputError.
    void Drain(std::string& outputError);
    // Drains, writes the sizes and closes; the first failure goes to outputError.
    void Close(std::string& outputError);
    // Halves the files could not keep up with, over every layout so far.
    uint64_t DroppedHalves() const { return m_dropped + (m_ring != nullptr ? m_ring->Dropped() : 0); }

private:
    bool MakeRing(std::string& error);

    Layout m_layout;
    int32_t m_bufferSize = 0;
    std::unique_ptr<HalfRing> m_ring;
    std::unique_ptr<WavWriter> m_played;
    std::unique_ptr<WavWriter> m_recorded;
    std::vector<uint8_t> m_interleaved;
    uint64_t m_dropped = 0;  // by the rings already gone
};

}  // namespace kq::host
