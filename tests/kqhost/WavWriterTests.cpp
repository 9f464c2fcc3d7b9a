// The WAV writer: known content read back, the move to RF64, failed writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "tools/kqhost/WavWriter.h"

namespace kq::host {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// A little-endian read. The top byte is widened to uint32_t before the 24-bit shift, because a
// byte of 0x80 or more, promoted to int and shifted that far, would not fit.
uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint64_t U64(const Bytes& b, std::size_t at) { return U32(b, at) | uint64_t{U32(b, at + 4)} << 32; }
std::string Tag(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// Offsets of the layout the writer uses: RIFF, a 28-byte JUNK/ds64 chunk, fmt, data.
constexpr std::size_t kDs64 = 12, kFmt = 48, kData = 72, kFirstSample = 80;

// The offsets follow from the chunk sizes. 12 bytes of RIFF header, plus 8 + 28 for JUNK/ds64,
// reach 48; 8 + 16 for fmt reach 72; the 8-byte data header puts the first sample at 80.
TEST(WavWriter, ReadsBackWhatWasWrittenWithAPadByteForAnOddChunk) {
    asio::test::TempFolder folder;
    const std::string path = folder.Path() + "/three.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 48000, 3, 1));
    const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three 3-byte frames
    ASSERT_TRUE(writer.Append(samples.data(), samples.size()));
    ASSERT_TRUE(writer.Close()) << writer.error();
    const Bytes file = ReadAll(path);
    // Nine sample bytes make an odd data chunk, so one pad byte follows: 80 + 9 + 1 = 90 bytes.
    ASSERT_EQ(file.size(), kFirstSample + samples.size() + 1);
    EXPECT_EQ(Tag(file, 0), "RIFF");
    EXPECT_EQ(U32(file, 4), file.size() - 8);
    EXPECT_EQ(Tag(file, 8), "WAVE");
    EXPECT_EQ(Tag(file, kDs64), "JUNK");
    EXPECT_EQ(Tag(file, kFmt), "fmt ");
    EXPECT_EQ(U32(file, kFmt + 8) & 0xFFFF, 1u);          // PCM
    EXPECT_EQ(U32(file, kFmt + 8) >> 16, 1u);             // channels
    EXPECT_EQ(U32(file, kFmt + 12), 48000u);              // rate
    // Bytes a second are the rate times the block align, here one channel of 3 bytes.
    EXPECT_EQ(U32(file, kFmt + 16), 48000u * 3);          // bytes a second
    EXPECT_EQ(U32(file, kFmt + 20), 3u | 24u << 16);      // block align, bits
    EXPECT_EQ(Tag(file, kData), "data");
    EXPECT_EQ(U32(file, kData + 4), samples.size());
    EXPECT_EQ(Bytes(file.begin() + kFirstSample, file.begin() + kFirstSample + 9), samples);
}

TEST(WavWriter, PastTheRiffLimitBecomesRf64) {
    asio::test::TempFolder folder;
    const std::string path = folder.Path() + "/big.wav";
    // A limit of 100 bytes is below the 144 bytes this file ends with.
    WavWriter writer(100);  // a limit a few frames reach
    ASSERT_TRUE(writer.Open(path, 44100, 2, 2));
    const Bytes frames(64, 0x5A);
    ASSERT_TRUE(writer.Append(frames.data(), frames.size()));
    ASSERT_TRUE(writer.Close()) << writer.error();
    const Bytes file = ReadAll(path);
    ASSERT_EQ(file.size(), kFirstSample + 64);
    EXPECT_EQ(Tag(file, 0), "RF64");
    // In RF64 the 32-bit RIFF and data sizes hold 0xFFFFFFFF, and the real sizes sit as 64-bit
    // values in ds64.
    EXPECT_EQ(U32(file, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Tag(file, kDs64), "ds64");
    EXPECT_EQ(U64(file, kDs64 + 8), file.size() - 8);  // RIFF size
    EXPECT_EQ(U64(file, kDs64 + 16), 64u);             // data size
    // 64 bytes over 2 channels of 2 bytes make 16 frames.
    EXPECT_EQ(U64(file, kDs64 + 24), 16u);             // frames
    EXPECT_EQ(U32(file, kData + 4), 0xFFFFFFFFu);
}

TEST(WavWriter, FailuresAreReportedNeverHidden) {
    asio::test::TempFolder folder;
    WavWriter missingFolder;
    EXPECT_FALSE(missingFolder.Open(folder.Path() + "/absent/x.wav", 48000, 2, 1));
    EXPECT_FALSE(missingFolder.error().empty());

    // A full disk: every byte written to /dev/full fails when it is flushed.
    WavWriter full;
    // Where /dev/full cannot be opened the check is skipped; otherwise the failure must surface by
    // Close at the latest, with error text.
    if (full.Open("/dev/full", 48000, 2, 1)) {
        const Bytes frames(1 << 16, 1);
        full.Append(frames.data(), frames.size());
        EXPECT_FALSE(full.Close());
        EXPECT_FALSE(full.error().empty());
    }
}

TEST(WavWriter, FormatsAWavHeaderCannotHoldAreRefused) {
    struct Case {
        uint32_t rate, width, channels;
        bool ok;
    };
    // A zero rate, a zero channel count and a width of 5 bytes are refused. 4294967295 Hz at 4
    // bytes gives a byte rate past 32 bits, and 20000 channels of 4 bytes give a block align of
    // 80000, past 16 bits.
    for (const Case c : {Case{48000, 4, 8, true}, Case{0, 2, 1, false}, Case{48000, 5, 1, false},
                         Case{48000, 2, 0, false}, Case{4294967295u, 4, 1, false}, Case{48000, 4, 20000, false}}) {
        EXPECT_EQ(WavWriter::CheckFormat(c.rate, c.width, c.channels).empty(), c.ok)
            << c.rate << " Hz, " << c.width << " bytes, " << c.channels << " channels";
    }
}

}  // namespace
}  // namespace kq::host
