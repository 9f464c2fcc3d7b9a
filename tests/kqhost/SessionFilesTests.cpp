// The files of a session: the callback's halves reach them interleaved in
// every sample width, and writing them never keeps the session's thread
// while the callback goes on filling the ring.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "asio-driver/asio/IAsio.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"
#include "tools/kqhost/SessionFiles.h"

namespace kq::host {
namespace {

constexpr std::size_t kFirstSample = 80;  // the writer's header
constexpr int32_t kFrames = 16;

Layout LayoutOf(int32_t width, int32_t channels) {
    Layout layout;
    layout.inputs = channels;
    layout.outputs = channels;
    layout.width = width;
    layout.sampleType = width == 4 ? ASIOSTInt32LSB : width == 3 ? ASIOSTInt24LSB : ASIOSTInt16LSB;
    layout.rate = 48000;
    return layout;
}

// A byte that tells side, channel, frame and byte apart.
uint8_t Mark(bool input, std::size_t channel, std::size_t frame, std::size_t byte) {
    return static_cast<uint8_t>((input ? 0x80 : 0) | channel << 5 | (frame * 4 + byte) % 32);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SessionFiles, EachChannelsHalfLandsInterleavedInEveryWidth) {
    for (const int32_t width : {2, 3, 4}) {
        SCOPED_TRACE("width " + std::to_string(width));
        constexpr int32_t kChannels = 3;
        asio::test::TempFolder folder;
        SessionFiles files;
        std::vector<std::string> paths;
        std::string error;
        ASSERT_TRUE(files.Open(folder.Path(), 1, LayoutOf(width, kChannels), kFrames, WavWriter::kRiffLimit, paths,
                               error))
            << error;
        ASSERT_EQ(paths.size(), 2u);
        // the slot holds the outputs' halves, then the inputs'
        uint8_t* slot = files.Ring()->Reserve();
        ASSERT_NE(slot, nullptr);
        const auto w = static_cast<std::size_t>(width);
        for (const bool input : {false, true}) {
            for (std::size_t c = 0; c < kChannels; ++c) {
                for (std::size_t f = 0; f < kFrames; ++f) {
                    for (std::size_t b = 0; b < w; ++b) {
                        slot[((input ? kChannels : 0) + c) * kFrames * w + f * w + b] = Mark(input, c, f, b);
                    }
                }
            }
        }
        files.Ring()->Commit();
        std::string outputError;
        files.Close(outputError);
        EXPECT_TRUE(outputError.empty()) << outputError;
        for (const bool input : {false, true}) {
            const std::vector<uint8_t> file = ReadAll(paths[input ? 1 : 0]);
            ASSERT_EQ(file.size(), kFirstSample + kFrames * kChannels * w) << paths[input ? 1 : 0];
            for (std::size_t f = 0; f < kFrames; ++f) {
                for (std::size_t c = 0; c < kChannels; ++c) {
                    for (std::size_t b = 0; b < w; ++b) {
                        ASSERT_EQ(file[kFirstSample + (f * kChannels + c) * w + b], Mark(input, c, f, b))
                            << (input ? "recorded" : "played") << " frame " << f << " channel " << c;
                    }
                }
            }
        }
    }
}

// A callback that refills the ring as fast as it is written: the drain
// writes what was there and returns (the session's thread also answers
// resets and interruptions).
TEST(SessionFiles, ADrainEndsWhileTheCallbackKeepsTheRingFull) {
    asio::test::TempFolder folder;
    SessionFiles files;
    std::vector<std::string> paths;
    std::string error;
    ASSERT_TRUE(files.Open(folder.Path(), 1, LayoutOf(2, 8), kFrames, WavWriter::kRiffLimit, paths, error)) << error;
    HalfRing& ring = *files.Ring();
    std::atomic<bool> stop{false};
    std::thread callback([&] {
        while (!stop.load()) {
            if (ring.Reserve() != nullptr) {
                ring.Commit();
            }
        }
    });
    ASSERT_TRUE(asio::test::Eventually([&] { return ring.Filled() > 0; }));
    std::atomic<bool> drained{false};
    std::string outputError;
    std::thread writer([&] {
        files.Drain(outputError);
        drained = true;
    });
    const bool ended = asio::test::Eventually([&] { return drained.load(); });
    stop = true;
    callback.join();
    writer.join();
    EXPECT_TRUE(ended) << "the drain followed the callback for as long as it ran";
    EXPECT_TRUE(outputError.empty()) << outputError;
    files.Close(outputError);
}

}  // namespace
}  // namespace kq::host
