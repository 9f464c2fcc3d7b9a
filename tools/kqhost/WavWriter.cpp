#include "tools/kqhost/WavWriter.h"

#include <algorithm>
#include <cstdio>

namespace kq::host {

namespace {
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

bool WriteWav(const std::string& path, uint32_t sampleRate, uint32_t bytesPerSample,
              const std::vector<std::vector<uint8_t>>& channels) {
    if (channels.empty() || bytesPerSample == 0) {
        return false;
    }
    std::size_t frames = SIZE_MAX;
    for (const auto& c : channels) {
        frames = std::min(frames, c.size() / bytesPerSample);
    }
    const auto channelCount = static_cast<uint32_t>(channels.size());
    const auto dataBytes = static_cast<uint32_t>(frames * channelCount * bytesPerSample);
    std::vector<uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    Put32(header, 36 + dataBytes);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(header, 16);
    Put16(header, 1);  // PCM
    Put16(header, static_cast<uint16_t>(channelCount));
    Put32(header, sampleRate);
    Put32(header, sampleRate * channelCount * bytesPerSample);
    Put16(header, static_cast<uint16_t>(channelCount * bytesPerSample));
    Put16(header, static_cast<uint16_t>(8 * bytesPerSample));
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    Put32(header, dataBytes);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::vector<uint8_t> frame(channelCount * bytesPerSample);
    for (std::size_t f = 0; ok && f < frames; ++f) {
        for (uint32_t c = 0; c < channelCount; ++c) {
            std::copy_n(channels[c].begin() + static_cast<std::ptrdiff_t>(f * bytesPerSample), bytesPerSample,
                        frame.begin() + c * bytesPerSample);
        }
        ok = std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    }
    return std::fclose(file) == 0 && ok;
}

}  // namespace kq::host
