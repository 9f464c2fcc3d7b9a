// Writes a little-endian PCM WAV file while it grows: the header goes first
// with room for the 64-bit sizes, the frames are appended as they come, and
// Close() puts the real sizes in. Up to 4 GiB the file is plain RIFF; past
// that it becomes RF64 (the reserved "JUNK" chunk turns into "ds64"). Every
// write is checked: after the first failure the writer stays failed and
// error() says why.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kq::host {

class WavWriter {
public:
    // The largest RIFF size a 32-bit field holds.
    static constexpr uint64_t kRiffLimit = 0xFFFFFFFFu;

    // riffLimit: where RF64 begins (smaller only in tests).
    explicit WavWriter(uint64_t riffLimit = kRiffLimit) : m_riffLimit(riffLimit) {}
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Empty when a file of this format can be written, else why not.
    static std::string CheckFormat(uint32_t sampleRate, uint32_t bytesPerSample, uint32_t channels);

    bool Open(const std::string& path, uint32_t sampleRate, uint32_t bytesPerSample, uint32_t channels);
    // Whole frames, channels interleaved.
    bool Append(const uint8_t* frames, std::size_t bytes);
    // Writes the sizes and closes; false when anything failed on the way.
    bool Close();

    bool Failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& path() const { return m_path; }
    uint64_t DataBytes() const { return m_dataBytes; }

private:
    bool Fail(const char* what);
    bool WriteHeader(bool final);

    const uint64_t m_riffLimit;
    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_error;
    uint32_t m_rate = 0;
    uint32_t m_width = 0;
    uint32_t m_channels = 0;
    uint64_t m_dataBytes = 0;
};

}  // namespace kq::host
