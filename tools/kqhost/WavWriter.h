// Writes little-endian PCM WAV files (16- or 32-bit integer samples).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kq::host {

// Interleaves the channels' samples (each vector one channel, raw bytes of
// bytesPerSample each) into a WAV file. False when the file cannot be written.
bool WriteWav(const std::string& path, uint32_t sampleRate, uint32_t bytesPerSample,
              const std::vector<std::vector<uint8_t>>& channels);

}  // namespace kq::host
