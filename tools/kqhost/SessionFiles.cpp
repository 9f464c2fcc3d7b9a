/*
 * Writes one layout's played and recorded WAV files from a ring of halves. Open makes the ring,
 * then a writer for each side that has channels. The session's thread calls Drain, which
 * interleaves each ring slot's per-channel halves into m_interleaved and appends them. Close
 * drains once more, finishes both writers and drops the ring. Resize replaces the ring with one
 * sized for the new buffer size. Each ring's dropped count is folded into m_dropped before that
 * ring goes, so DroppedHalves keeps counting across rings and layouts.
 */
#include "tools/kqhost/SessionFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "asio-driver/asio/IAsio.h"

namespace kq::host {

const char* SampleTypeName(int32_t type) {
    switch (type) {
    case ASIOSTInt32LSB:
        return "Int32LSB";
    case ASIOSTInt24LSB:
        return "Int24LSB";
    case ASIOSTInt16LSB:
        return "Int16LSB";
    default:
        return "other";
    }
}

std::string LayoutText(const Layout& layout) {
    return std::to_string(layout.inputs) + " in, " + std::to_string(layout.outputs) + " out, " +
           SampleTypeName(layout.sampleType) + ", " + std::to_string(static_cast<long long>(layout.rate)) + " Hz";
}

std::string LayoutFileName(const char* stem, int layoutNumber) {
    // A layoutNumber of 1 or less gives "played.wav"; 3 gives "played-3.wav".
    return std::string(stem) + (layoutNumber > 1 ? "-" + std::to_string(layoutNumber) : "") + ".wav";
}

bool SessionFiles::Open(const std::string& folder, int layoutNumber, const Layout& layout, int32_t bufferSize,
                        uint64_t riffLimit, std::vector<std::string>& paths, std::string& error) {
    m_layout = layout;
    m_bufferSize = bufferSize;
    // The ring is made before any file, so a layout whose slots cannot fit fails before a file is
    // created.
    if (!MakeRing(error)) {
        return false;
    }
#if defined(_WIN32)
    const std::string prefix = folder + "\\";
#else
    const std::string prefix = folder + "/";
#endif
    // A side with no channels gets no writer and adds no path.
    const auto open = [&](std::unique_ptr<WavWriter>& writer, const char* stem, int32_t channels) {
        if (channels == 0) {
            return true;
        }
        writer = std::make_unique<WavWriter>(riffLimit);
        if (!writer->Open(prefix + LayoutFileName(stem, layoutNumber), static_cast<uint32_t>(layout.rate),
                          static_cast<uint32_t>(layout.width), static_cast<uint32_t>(channels))) {
            error = writer->error();
            return false;
        }
        paths.push_back(writer->path());
        return true;
    };
    // The && stops after a failed played file, so no recorded file is opened; a played file that
    // did open has its path in `paths` already.
    return open(m_played, "played", layout.outputs) && open(m_recorded, "recorded", layout.inputs);
}

bool SessionFiles::Resize(int32_t bufferSize, std::string& error) {
    // Without a ring (never opened, or closed) there are no files to feed, and the buffer size is
    // left as it was.
    if (m_ring == nullptr) {
        return true;
    }
    m_bufferSize = bufferSize;
    return MakeRing(error);
}

bool SessionFiles::MakeRing(std::string& error) {
    // Worked example: 4 in, 4 out, width 2, buffer 256, 48000 Hz. halfBytes is 512 and slotBytes
    // is 4096. There are 187.5 halves a second, so 2 s needs 375 slots. The cap allows 64 MiB /
    // 4096 = 16384 slots, so 375 are kept.
    const auto halfBytes = static_cast<std::size_t>(m_bufferSize) * static_cast<std::size_t>(m_layout.width);
    const std::size_t slotBytes = static_cast<std::size_t>(m_layout.inputs + m_layout.outputs) * halfBytes;
    const double halvesPerSecond = m_layout.rate / m_bufferSize;
    std::size_t slots = std::max(kFewestSlots, static_cast<std::size_t>(std::ceil(kRingSeconds * halvesPerSecond)));
    slots = std::min(slots, kMostRingBytes / slotBytes);
    // Slots fall below kFewestSlots only when the byte cap cut them, that is, when a slot is over
    // 8 MiB.
    if (slots < kFewestSlots) {
        error = "a buffer of every channel is too large to keep (" + std::to_string(slotBytes) + " bytes a half)";
        return false;
    }
    if (m_ring != nullptr) {
        // The old ring's drops are counted here, because the ring is replaced on the next line.
        m_dropped += m_ring->Dropped();
    }
    m_ring = std::make_unique<HalfRing>(slots, slotBytes);
    // One scratch buffer sized for the wider side serves both writers in turn.
    m_interleaved.assign(static_cast<std::size_t>(std::max(m_layout.inputs, m_layout.outputs)) * halfBytes, 0);
    return true;
}

namespace {

// One channel's half into its place among `count` interleaved channels
// (`to` points at the channel's first sample). A copy of a constant size is
// a move, not a call: the interleaving costs a few instructions a sample.
template <std::size_t Width>
void Spread(uint8_t* to, const uint8_t* half, std::size_t frames, std::size_t count) {
    for (std::size_t f = 0; f < frames; ++f) {
        std::memcpy(to + f * count * Width, half + f * Width, Width);
    }
}

}  // namespace

void SessionFiles::Drain(std::string& outputError) {
    if (m_ring == nullptr) {
        return;
    }
    const auto width = static_cast<std::size_t>(m_layout.width);
    const auto frames = static_cast<std::size_t>(m_bufferSize);
    const std::size_t halfBytes = frames * width;
    // Any width other than 4 or 3 is spread as 2-byte samples.
    const auto spread = width == 4 ? Spread<4> : width == 3 ? Spread<3> : Spread<2>;
    const auto write = [&](WavWriter* writer, const uint8_t* first, int32_t channels) {
        if (writer == nullptr || writer->Failed()) {
            return;
        }
        const auto count = static_cast<std::size_t>(channels);
        for (std::size_t c = 0; c < count; ++c) {
            // Channel c's samples start at byte c*width of the first frame and repeat every
            // count*width bytes. For example, with 2 channels of width 2, channel 1 lands at bytes
            // 2, 6, 10 and so on.
            spread(&m_interleaved[c * width], first + c * halfBytes, frames, count);
        }
        // Only the first error is kept. A writer that has failed is skipped at the top of the
        // lambda from then on.
        if (!writer->Append(m_interleaved.data(), frames * count * width) && outputError.empty()) {
            outputError = writer->error();
        }
    };
    // Only the halves there now: a callback that fills the ring as fast as
    // they are written must not keep the session's thread here for good
    // (it also answers resets and interruptions).
    for (std::size_t n = m_ring->Filled(); n > 0; --n) {
        const uint8_t* slot = m_ring->Peek();
        // the slot holds the outputs' halves, then the inputs'
        write(m_played.get(), slot, m_layout.outputs);
        write(m_recorded.get(), slot + static_cast<std::size_t>(m_layout.outputs) * halfBytes, m_layout.inputs);
        // The slot goes back to the callback only after both sides have been written from it.
        m_ring->Release();
    }
}

void SessionFiles::Close(std::string& outputError) {
    Drain(outputError);
    for (std::unique_ptr<WavWriter>* writer : {&m_played, &m_recorded}) {
        // Each writer is closed and reset even when an earlier one failed; only the first message
        // is kept.
        if (*writer != nullptr && !(*writer)->Close() && outputError.empty()) {
            outputError = (*writer)->error();
        }
        writer->reset();
    }
    if (m_ring != nullptr) {
        // Drops are added to m_dropped before the ring goes, so DroppedHalves still includes them
        // afterwards.
        m_dropped += m_ring->Dropped();
        m_ring.reset();
    }
}

}  // namespace kq::host
