/*
 * Writes a PCM WAV file in three steps. Open checks the format, creates the file and writes an
 * 80-byte placeholder header whose JUNK chunk has the size of a ds64 chunk. Append streams frames
 * and counts m_dataBytes. Close pads odd data, seeks back and rewrites the header with the real
 * sizes. The rewritten header becomes RF64 with a ds64 chunk when the RIFF size exceeds
 * m_riffLimit. The first error message stays in m_error, and after it Append refuses.
 */
#include "tools/kqhost/WavWriter.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace kq::host {

namespace {

// RIFF header, "JUNK"/"ds64" chunk of 28 bytes, "fmt " chunk of 16, "data".
constexpr uint32_t kDs64Bytes = 28;
// 12 + 36 + 24 + 8 = 80 bytes in both forms, so the final header overwrites the placeholder
// exactly and the data always starts at byte 80.
constexpr uint32_t kHeaderBytes = 12 + (8 + kDs64Bytes) + (8 + 16) + 8;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

WavWriter::~WavWriter() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

std::string WavWriter::CheckFormat(uint32_t sampleRate, uint32_t bytesPerSample, uint32_t channels) {
    if (channels == 0 || channels > 0xFFFF) {
        return "a WAV file holds 1 to 65535 channels";
    }
    if (bytesPerSample < 2 || bytesPerSample > 4) {
        return "samples of 2 to 4 bytes only";
    }
    // The block alignment is a 16-bit field. For example, 20000 channels of 4 bytes (80000) do not
    // fit.
    if (uint64_t{channels} * bytesPerSample > 0xFFFF) {
        return "a frame of that many channels does not fit a WAV header";
    }
    // The byte rate is a 32-bit field.
    if (sampleRate == 0 || uint64_t{sampleRate} * channels * bytesPerSample > 0xFFFFFFFFu) {
        return "that rate does not fit a WAV header";
    }
    return {};
}

bool WavWriter::Fail(const char* what) {
    if (m_error.empty()) {
        m_error = std::string(what) + " " + m_path + ": " + std::strerror(errno != 0 ? errno : EIO);
    }
    return false;
}

bool WavWriter::WriteHeader(bool final) {
    // Counts everything after the 8-byte RIFF header, the pad byte included. Example: 1001 data
    // bytes give 4 + 36 + 24 + 8 + 1001 + 1 = 1074.
    const uint64_t riff = 4 + (8 + kDs64Bytes) + (8 + 16) + 8 + m_dataBytes + (m_dataBytes & 1);
    // Only the header written at Close can be RF64; the one Open writes is always plain RIFF.
    const bool rf64 = final && riff > m_riffLimit;
    std::vector<uint8_t> h;
    h.reserve(kHeaderBytes);
    PutTag(h, rf64 ? "RF64" : "RIFF");
    Put32(h, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riff));
    PutTag(h, "WAVE");
    PutTag(h, rf64 ? "ds64" : "JUNK");
    Put32(h, kDs64Bytes);
    Put64(h, rf64 ? riff : 0);
    Put64(h, rf64 ? m_dataBytes : 0);
    // The ds64 sample count is in frames: the data bytes divided by the bytes per frame.
    Put64(h, rf64 ? m_dataBytes / (uint64_t{m_channels} * m_width) : 0);
    Put32(h, 0);  // no table
    PutTag(h, "fmt ");
    Put32(h, 16);
    Put16(h, 1);  // PCM
    Put16(h, static_cast<uint16_t>(m_channels));
    Put32(h, m_rate);
    Put32(h, m_rate * m_channels * m_width);
    Put16(h, static_cast<uint16_t>(m_channels * m_width));
    Put16(h, static_cast<uint16_t>(8 * m_width));
    PutTag(h, "data");
    Put32(h, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(m_dataBytes));
    errno = 0;
    if (std::fwrite(h.data(), 1, h.size(), m_file) != h.size()) {
        return Fail("cannot write");
    }
    return true;
}

bool WavWriter::Open(const std::string& path, uint32_t sampleRate, uint32_t bytesPerSample, uint32_t channels) {
    m_path = path;
    m_error = CheckFormat(sampleRate, bytesPerSample, channels);
    if (!m_error.empty()) {
        m_error = path + ": " + m_error;
        return false;
    }
    m_rate = sampleRate;
    m_width = bytesPerSample;
    m_channels = channels;
    m_dataBytes = 0;
    errno = 0;
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        return Fail("cannot create");
    }
    return WriteHeader(false);
}

bool WavWriter::Append(const uint8_t* frames, std::size_t bytes) {
    if (m_file == nullptr || Failed()) {
        return false;
    }
    errno = 0;
    if (std::fwrite(frames, 1, bytes, m_file) != bytes) {
        return Fail("cannot write");
    }
    m_dataBytes += bytes;
    return true;
}

bool WavWriter::Close() {
    if (m_file == nullptr) {
        return false;
    }
    bool ok = !Failed();
    errno = 0;
    // The pad byte is written but not added to m_dataBytes, so the data size stays odd in the
    // header.
    if (ok && (m_dataBytes & 1) != 0 && std::fputc(0, m_file) == EOF) {
        ok = Fail("cannot write");  // the pad byte of an odd-sized chunk
    }
    // The buffered data is flushed before seeking back, so nothing pending is written over the
    // header.
    if (ok && (std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0)) {
        ok = Fail("cannot write");
    }
    if (ok) {
        ok = WriteHeader(true);
    }
    errno = 0;
    // fclose runs even after a failure, and m_file is nulled so the destructor does not close it
    // again.
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed) {
        ok = Fail("cannot finish");
    }
    // Close also reports false when an earlier Append had failed.
    return ok && !Failed();
}

}  // namespace kq::host
