// createBuffers and disposeBuffers: what the host may ask for, the shared
// blocks with their layout, and what is left behind on every path.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/SharedBlockLayout.h"
#include "platform/posix/PosixRecorder.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using kqwdm::IOCTL_KQWDM_CANCEL_BUFFER_MAP;
using kqwdm::IOCTL_KQWDM_MAP_BUFFER;
using test::InstalledDevice;
using test::ShapedScenario;
using test::UnitShape;

// A marker address that createBuffers never hands out. Pre-filling buffer slots with it shows
// whether the driver wrote them, which nullptr could not show. It is compared only, never
// dereferenced.
void* const kUnset = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A});

// No unit holds a block, a mapping event or a pending request.
void ExpectNothingMapped(AsioOurs& driver, InstalledDevice& installed) {
    // Every unit position is checked, not only the installed ones, so nothing may be left on any
    // unit record.
    for (int p = 0; p < kUnitCount; ++p) {
        UnitRecord& unit = driver.m_thread.m_units[p];
        EXPECT_FALSE(unit.HoldsSharedBlock()) << "unit " << p;
        EXPECT_EQ(unit.m_pSharedBlock, nullptr) << "unit " << p;
        EXPECT_FALSE(unit.MappingOutstanding()) << "unit " << p;
        EXPECT_FALSE(installed.Device().Unit(p).mappingPending) << "unit " << p;
    }
}

// One parameter set for createBuffers. The two flags replace the array or the callbacks with null,
// and result is the error the call must return.
struct CreateCase {
    const char* what;
    std::vector<ASIOBufferInfo> infos;
    int32_t numChannels;  // -100: the number of infos
    bool nullInfos;
    bool nullCallbacks;
    int32_t frames;
    ASIOError result;
};

// A count that none of the cases pass on purpose. The cases use 0, -3 and 1, so -100 is free to
// stand for the size of infos.
constexpr int32_t kAll = -100;

class CreateBuffers : public ::testing::TestWithParam<CreateCase> {};

// One unit with two inputs and two outputs; sizes 32 to 2048 in steps of 32.
TEST_P(CreateBuffers, AnswersByCountsChannelsAndSize) {
    const CreateCase& c = GetParam();
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = c.infos;
    for (auto& info : infos) {
        // Both halves are preset so the checks can tell slots the driver filled from untouched
        // ones.
        info.buffers[0] = info.buffers[1] = kUnset;
    }
    const int32_t count = c.numChannels == kAll ? static_cast<int32_t>(infos.size()) : c.numChannels;
    const ASIOError result = driver.createBuffers(c.nullInfos ? nullptr : infos.data(), count, c.frames,
                                                  c.nullCallbacks ? nullptr : host.Callbacks());
    EXPECT_EQ(result, c.result) << c.what;
    const bool created = result == ASE_OK;
    // A success commits the size, the callbacks, exactly one map request for unit 0 and a held
    // block. A refusal must leave the size at 0, the callbacks null and no request sent.
    EXPECT_EQ(driver.m_bufferSize, created ? c.frames : 0) << c.what;
    EXPECT_EQ(driver.m_callbacks.load(), created ? host.Callbacks() : nullptr) << c.what;
    // Even a successful call with zero or negative channels maps unit 0's block, since this count
    // depends only on the result.
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_MAP_BUFFER), created ? 1u : 0u) << c.what;
    EXPECT_EQ(driver.m_thread.m_units[0].HoldsSharedBlock(), created) << c.what;
    for (const auto& info : infos) {
        // Only a success with at least one channel writes slots, so the zero and negative-count
        // successes must still show the marker in both halves.
        if (created && count > 0) {
            EXPECT_NE(info.buffers[0], kUnset) << c.what;
            EXPECT_NE(info.buffers[0], nullptr) << c.what;
        } else {
            EXPECT_EQ(info.buffers[0], kUnset) << c.what;
            EXPECT_EQ(info.buffers[1], kUnset) << c.what;
        }
    }
    if (!created) {
        ExpectNothingMapped(driver, installed);
    }
}

// The fields are isInput, channel number and the two buffer pointers, which start out null.
const ASIOBufferInfo kIn0{ASIOTrue, 0, {}};
const ASIOBufferInfo kIn1{ASIOTrue, 1, {}};
const ASIOBufferInfo kOut0{ASIOFalse, 0, {}};
const ASIOBufferInfo kOut1{ASIOFalse, 1, {}};

INSTANTIATE_TEST_SUITE_P(
    SharedBuffers, CreateBuffers,
    ::testing::Values(
        CreateCase{"every channel", {kIn0, kIn1, kOut0, kOut1}, kAll, false, false, 256, ASE_OK},
        CreateCase{"three inputs of two", {kIn0, kIn1, kIn0}, kAll, false, false, 256, ASE_InvalidParameter},
        CreateCase{"three outputs of two", {kOut1, kOut0, kOut1}, kAll, false, false, 256, ASE_InvalidParameter},
        CreateCase{"an input that does not exist", {{ASIOTrue, 2, {}}}, kAll, false, false, 256,
                   ASE_InvalidParameter},
        CreateCase{"a negative channel number", {{ASIOFalse, -1, {}}}, kAll, false, false, 256,
                   ASE_InvalidParameter},
        CreateCase{"size not on the granularity", {kIn0}, kAll, false, false, 250, ASE_NoMemory},
        CreateCase{"size above the maximum", {kIn0}, kAll, false, false, 2080, ASE_NoMemory},
        CreateCase{"size below the minimum", {kIn0}, kAll, false, false, 16, ASE_NoMemory},
        CreateCase{"size 0", {kIn0}, kAll, false, false, 0, ASE_NoMemory},
        CreateCase{"negative size", {kIn0}, kAll, false, false, -256, ASE_NoMemory},
        CreateCase{"no channels", {kIn0}, 0, false, false, 64, ASE_OK},
        CreateCase{"a negative channel count", {kIn0}, -3, false, false, 64, ASE_OK},
        CreateCase{"no array and no channels", {}, 0, true, false, 64, ASE_OK},
        CreateCase{"no array for one channel", {}, 1, true, false, 64, ASE_InvalidParameter},
        CreateCase{"no callbacks", {kIn0}, kAll, false, true, 256, ASE_InvalidParameter}));

// Two units, two inputs and two outputs each, 2-byte samples, 256 frames:
// H = 512, each block 2 x 512 x 4 + 64 = 4160 bytes.
TEST(SharedBuffers, TwoUnitBlockLayout) {
    UnitShape shape;
    shape.sampleWidth = 2;
    shape.bufferSizes = {40, 400, 40, 40};  // two units: 64 to 640 in steps of 64
    InstalledDevice installed(ShapedScenario({0, 2}, shape));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    ASSERT_EQ(infos.size(), 8u);
    ASSERT_EQ(driver.createBuffers(infos.data(), 8, 256, host.Callbacks()), ASE_OK);
    // Two bytes times 256 frames is 512 bytes per half.
    EXPECT_EQ(driver.m_thread.m_halfBytes, 512);

    unsigned char* aligned[2] = {};
    // The scenario puts its units at positions 0 and 2, and the unit records are indexed by
    // position, so position 1 stays empty.
    const int positions[2] = {0, 2};
    for (int u = 0; u < 2; ++u) {
        UnitRecord& unit = driver.m_thread.m_units[positions[u]];
        ASSERT_TRUE(unit.HoldsSharedBlock());
        EXPECT_EQ(plat::GlobalSize(unit.m_hSharedBlock), 4160u);
        aligned[u] = unit.AlignedBlock();
        // skipped is the distance from the locked start to the first 64-byte boundary. It is
        // always below 64, so the block's 64 spare bytes always cover it.
        const auto skipped = static_cast<std::size_t>(aligned[u] - static_cast<unsigned char*>(unit.m_pSharedBlock));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned[u]) % 64, 0u);
        EXPECT_LT(skipped, 64u);
        // The kernel driver got the aligned part for 256 frames.
        const sim::UnitStats stats = installed.Device().Unit(positions[u]);
        EXPECT_TRUE(stats.mappingPending);
        EXPECT_EQ(stats.mappedFrames, 256);
        // The kernel driver is lent everything from the aligned start to the block's end, which is
        // the block size less the skipped bytes.
        EXPECT_EQ(stats.mappedBytes, 4160u - skipped);
        const auto entries = installed.Entries(positions[u], IOCTL_KQWDM_MAP_BUFFER);
        ASSERT_EQ(entries.size(), 1u);
        // The map request's input carries the frame count as a word at byte offset 4.
        EXPECT_EQ(test::Word(entries[0], 4), 256u);
    }
    // Output channel 3 is the second unit's second output.
    EXPECT_EQ(infos[7].buffers[0], aligned[1] + 3072);
    // Within unit 1 this output is the fourth channel, so its halves sit at slots 6 and 7: 6 x 512
    // = 3072 and 7 x 512 = 3584.
    EXPECT_EQ(infos[7].buffers[1], aligned[1] + 3584);
    // Every channel: inputs first, both halves side by side.
    for (int c = 0; c < 4; ++c) {
        // Channel c of a direction lies in unit c / 2 as that unit's channel r = c % 2.
        const int u = c / 2;
        const int r = c % 2;
        for (int h = 0; h < 2; ++h) {
            // Slot 2 * r + h for inputs, after the unit's two inputs for outputs. Input 3, for
            // example, is unit 1, r = 1, so its halves are at 1024 and 1536.
            EXPECT_EQ(infos[static_cast<std::size_t>(c)].buffers[h], aligned[u] + (2 * r + h) * 512) << "input " << c;
            EXPECT_EQ(infos[static_cast<std::size_t>(4 + c)].buffers[h], aligned[u] + (2 * (2 + r) + h) * 512)
                << "output " << c;
        }
    }
    // The blocks are zero-filled.
    for (int u = 0; u < 2; ++u) {
        // 4096 bytes is the eight half buffers of 512 bytes; the spare alignment bytes are not
        // checked.
        for (int i = 0; i < 4096; ++i) {
            ASSERT_EQ(aligned[u][i], 0) << i;
        }
    }
}

TEST(SharedBuffers, DisposeTwice) {
    InstalledDevice installed(ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()), ASE_OK);
    // A dispose clears the size and the callbacks and cancels each unit's mapping exactly once.
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver.m_bufferSize, 0);
    EXPECT_EQ(driver.m_callbacks.load(), nullptr);
    ExpectNothingMapped(driver, installed);
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
    EXPECT_EQ(installed.Count(1, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
    // A second dispose finds no buffers, answers ASE_InvalidMode and sends no further cancel
    // request.
    EXPECT_EQ(driver.disposeBuffers(), ASE_InvalidMode);
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 1u);
}

TEST(SharedBuffers, DisposeBeforeCreate) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    EXPECT_EQ(driver.disposeBuffers(), ASE_InvalidMode);
    // A dispose before any create must not touch the stream at all.
    EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_STOP_STREAM), 0u);
}

// A second createBuffers releases the first buffers (each block after its
// request has completed) and then maps anew.
TEST(SharedBuffers, CreateWhileBuffersExistReleasesFirst) {
    InstalledDevice installed(ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> first = test::AllChannels(driver);
    ASSERT_EQ(driver.createBuffers(first.data(), static_cast<int32_t>(first.size()), 96, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);

    ASIOBufferInfo second[] = {{ASIOFalse, 3, {}}};
    // This call comes while streaming, so the driver must stop the stream and release the old
    // buffers before it maps again.
    ASSERT_EQ(driver.createBuffers(second, 1, 192, host.Callbacks()), ASE_OK);
    EXPECT_EQ(driver.m_bufferSize, 192);
    EXPECT_EQ(driver.m_running.load(), 0);
    for (int p = 0; p < 2; ++p) {
        const auto log = installed.Device().RequestLog();
        std::vector<uint32_t> order;
        for (const auto& entry : log) {
            if (entry.position == p && (entry.code == IOCTL_KQWDM_MAP_BUFFER || entry.code == IOCTL_KQWDM_CANCEL_BUFFER_MAP)) {
                order.push_back(entry.code);
            }
        }
        // On each unit the old map is cancelled before the new one is made, never mapped twice
        // over.
        EXPECT_EQ(order, (std::vector<uint32_t>{IOCTL_KQWDM_MAP_BUFFER, IOCTL_KQWDM_CANCEL_BUFFER_MAP,
                                                 IOCTL_KQWDM_MAP_BUFFER}))
            << "unit " << p;
        EXPECT_EQ(installed.Device().Unit(p).mappedFrames, 192);
    }
    // Output channel 3 is unit 1's second output, slot 2 * (2 + 1) = 6. With 192 frames of four
    // bytes a half is 768 bytes, so the buffer starts 4608 bytes into the block.
    EXPECT_EQ(second[0].buffers[0], driver.m_thread.m_units[1].AlignedBlock() + 2 * (2 + 1) * 192 * 4);
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver.getChannelInfo(&info), ASE_OK);
    // Input 0 was active only under the first call, and the second one replaces the active set as
    // a whole.
    EXPECT_EQ(info.isActive, ASIOFalse);  // only the second request counts
}

struct RefusedCase {
    const char* what;
    // Only the first count entries of infos are passed; the rest stay zeroed.
    int32_t count;  // of the entries below
    ASIOBufferInfo infos[3];
    int32_t frames;
    ASIOError result;
};

class RefusedSecondCreate : public ::testing::TestWithParam<RefusedCase> {};

// Everything that can be checked is checked before the running buffers go:
// a refused call leaves them streaming, mapped and marked as they were.
TEST_P(RefusedSecondCreate, LeavesTheRunningBuffersAlone) {
    const RefusedCase& c = GetParam();
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASIOBufferInfo infos[] = {kIn0, kOut1};
    // The first buffers use input 0 and output 1 at 64 frames.
    ASSERT_EQ(driver.createBuffers(infos, 2, 64, host.Callbacks()), ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASIOBufferInfo second[3] = {c.infos[0], c.infos[1], c.infos[2]};
    EXPECT_EQ(driver.createBuffers(second, c.count, c.frames, host.Callbacks()), c.result) << c.what;
    EXPECT_EQ(driver.m_bufferSize, 64) << c.what;
    EXPECT_EQ(driver.m_running.load(), 1) << c.what;
    EXPECT_EQ(driver.m_callbacks.load(), host.Callbacks()) << c.what;
    EXPECT_TRUE(installed.Device().Unit(0).mappingActive) << c.what;
    EXPECT_TRUE(installed.Device().Clock().running) << c.what;
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_CANCEL_BUFFER_MAP), 0u) << c.what;
    EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_STOP_STREAM), 0u) << c.what;
    // Output 1 is still marked in use from the first call.
    EXPECT_TRUE(driver.m_thread.InUse(false, 1)) << c.what;
    // The stream is stopped before the driver goes out of scope.
    EXPECT_EQ(driver.stop(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(
    SharedBuffers, RefusedSecondCreate,
    ::testing::Values(RefusedCase{"too many inputs", 3, {kIn0, kIn1, kIn0}, 128, ASE_InvalidParameter},
                      RefusedCase{"not a multiple of the granularity", 1, {kIn0, {}, {}}, 65, ASE_NoMemory},
                      RefusedCase{"above the largest size", 1, {kIn0, {}, {}}, 4096, ASE_NoMemory},
                      RefusedCase{"a negative size", 1, {kIn0, {}, {}}, -64, ASE_NoMemory}));

// A second call that fails while making the new buffers (after the old ones
// are gone) leaves none.
TEST(SharedBuffers, FailedSecondCreateLeavesNoBuffers) {
    InstalledDevice installed(ShapedScenario({0}));
    // The first createBuffers below succeeds, so the injected failure falls on the second call's
    // mapping, after the old buffers have already been released.
    ASSERT_TRUE(installed.Device().AddFault(test::FailNth(IOCTL_KQWDM_MAP_BUFFER, 0, 2)));
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASIOBufferInfo infos[] = {kIn0};
    ASSERT_EQ(driver.createBuffers(infos, 1, 64, host.Callbacks()), ASE_OK);
    EXPECT_EQ(driver.createBuffers(infos, 1, 128, host.Callbacks()), ASE_NoMemory);
    EXPECT_EQ(driver.m_bufferSize, 0);
    EXPECT_EQ(driver.m_callbacks.load(), nullptr);
    ExpectNothingMapped(driver, installed);
    // With no buffers left the stream cannot start.
    EXPECT_EQ(driver.start(), ASE_InvalidMode);
}

struct MapFailure {
    const char* what;
    std::vector<sim::Fault> faults;
    // The number of platform allocations that fail in a row, counted from the createBuffers call.
    int failedAllocations;
};

class FailedMapping : public ::testing::TestWithParam<MapFailure> {};

// A failure on any unit releases the units already mapped: no block, event
// or pending request is left.
TEST_P(FailedMapping, LeavesNothingBehind) {
    // Three units at positions 0, 1 and 3, so a failure on the last one comes after two units are
    // already mapped.
    sim::Scenario scenario = ShapedScenario({0, 1, 3});
    scenario.faults = GetParam().faults;
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    test::TestHost host;
    plat::posix_recorder::FailNextAllocations(GetParam().failedAllocations);
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    EXPECT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 128, host.Callbacks()),
              ASE_NoMemory);
    // The allocation failures are switched off again so they cannot reach the cleanup checks or
    // later tests.
    plat::posix_recorder::FailNextAllocations(0);
    EXPECT_EQ(driver.m_bufferSize, 0);
    ExpectNothingMapped(driver, installed);
    // The failed call leaves the driver with no buffers, so there is nothing to dispose.
    EXPECT_EQ(driver.disposeBuffers(), ASE_InvalidMode);
}

INSTANTIATE_TEST_SUITE_P(
    SharedBuffers, FailedMapping,
    ::testing::Values(MapFailure{"the last unit refuses the mapping", {test::FailAlways(IOCTL_KQWDM_MAP_BUFFER, 3)}, 0},
                      MapFailure{"the first unit refuses the mapping", {test::FailAlways(IOCTL_KQWDM_MAP_BUFFER, 0)}, 0},
                      MapFailure{"no memory for the first block", {}, 1},
                      MapFailure{"no buffer sizes", {test::FailAlways(kqwdm::IOCTL_KQWDM_GET_BUFFER_SIZES, 0)}, 0}));

// A mapping request that fails with a last error of 0 counts as made: the
// driver keeps its block and event until the kernel driver completes it.
TEST(SharedBuffers, MappingWithLastErrorZeroCountsAsMade) {
    sim::Scenario scenario = ShapedScenario({0});
    sim::Fault fault = test::FailAlways(IOCTL_KQWDM_MAP_BUFFER, 0);
    fault.error = 0;
    scenario.faults.push_back(fault);
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    test::TestHost host;
    // Zero channels still maps the unit's block, as in the parameter cases.
    ASSERT_EQ(driver.createBuffers(nullptr, 0, 64, host.Callbacks()), ASE_OK);
    UnitRecord& unit = driver.m_thread.m_units[0];
    ASSERT_TRUE(unit.MappingOutstanding());
    // Here the device holds no request; complete it as the kernel driver would.
    plat::SetEvent(unit.m_mapOverlapped.hEvent);
    // Dispose returns once the request's event is signalled and only then releases the block.
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    ExpectNothingMapped(driver, installed);
}

class UnstreamableWidths : public ::testing::TestWithParam<int32_t> {};

// Only widths the host can be told exactly are streamed: a host writing
// 16-bit samples into 1-byte slots would run past the block.
TEST_P(UnstreamableWidths, AreRefusedBeforeAnythingIsMapped) {
    InstalledDevice installed(ShapedScenario({0}));
    // The reply to the sample-width query is rewritten so the driver sees the width under test in
    // place of the unit's real one.
    installed.Device().SetReplyFilter(test::RewriteReply(
        kqwdm::IOCTL_KQWDM_GET_SAMPLE_WIDTH, offsetof(kqwdm::KQWDM_SAMPLE_WIDTH, sampleWidth), GetParam()));
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASIOBufferInfo infos[] = {kIn0, kOut0};
    EXPECT_EQ(driver.createBuffers(infos, 2, 64, host.Callbacks()), ASE_NoMemory);
    // The width is refused before any block is lent to the kernel driver.
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_MAP_BUFFER), 0u);
}

// The set covers negative values, zero, one byte, five and eight bytes, and a width far too large.
INSTANTIATE_TEST_SUITE_P(SharedBuffers, UnstreamableWidths, ::testing::Values(-2, 0, 1, 5, 8, 1 << 30));

TEST(SharedBuffers, ThreeByteSamplesTakeThreeBytes) {
    UnitShape shape;
    shape.sampleWidth = 3;
    InstalledDevice installed(ShapedScenario({0}, shape));
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASIOBufferInfo infos[] = {kIn1, kOut1};
    ASSERT_EQ(driver.createBuffers(infos, 2, 64, host.Callbacks()), ASE_OK);
    unsigned char* a = driver.m_thread.m_units[0].AlignedBlock();
    // A half is 3 x 64 = 192 bytes. Input 1's second half is slot 2 x 1 + 1 = 3, at 576.
    EXPECT_EQ(infos[0].buffers[1], a + 3 * 192);
    // Output 1's first half is slot 2 x (2 + 1) = 6, at 1152.
    EXPECT_EQ(infos[1].buffers[0], a + 6 * 192);
    // Four channels of two halves of 192 bytes, plus the 64 spare bytes, gives 1600.
    EXPECT_EQ(plat::GlobalSize(driver.m_thread.m_units[0].m_hSharedBlock), 4u * 2 * 192 + 64);
}

// 255 channels a direction per unit: the last channel offered (255) is the
// second unit's first, and its buffers lie in that unit's block.
TEST(SharedBuffers, LastOfferedChannelOfAWideSet) {
    UnitShape shape;
    shape.inputs = shape.outputs = 255;
    InstalledDevice installed(ShapedScenario({0, 1}, shape));
    AsioOurs driver(nullptr);
    test::TestHost host;
    ASIOBufferInfo infos[] = {{ASIOTrue, 255, {}}, {ASIOFalse, 255, {}}};
    ASSERT_EQ(driver.createBuffers(infos, 2, 48, host.Callbacks()), ASE_OK);
    // Channel 255 is unit 1's local channel 0, since 255 / 255 = 1 and 255 % 255 = 0.
    unsigned char* a = driver.m_thread.m_units[1].AlignedBlock();
    const int32_t h = 48 * 4;
    EXPECT_EQ(infos[0].buffers[0], a);
    // The output comes after that unit's 255 inputs, at slot 2 x 255 + 1 = 511, with h = 192
    // bytes.
    EXPECT_EQ(infos[1].buffers[1], a + (2 * 255 + 1) * h);
    EXPECT_TRUE(driver.m_thread.InUse(true, 255));
    ASIOBufferInfo beyond[] = {{ASIOTrue, 256, {}}};
    // Channel 256 is beyond the channels offered, so the call is refused as an invalid parameter.
    EXPECT_EQ(driver.createBuffers(beyond, 1, 48, host.Callbacks()), ASE_InvalidParameter);
}

// Sets where the platform's zero-filled blocks start for one test.
class AllocationOffsetScope {
public:
    explicit AllocationOffsetScope(std::size_t offset) { plat::posix_recorder::SetAllocationOffset(offset); }
    // The default is restored in the destructor, so it still happens when an ASSERT ends the test
    // early. Copying is deleted so the restore runs only once.
    ~AllocationOffsetScope() {
        plat::posix_recorder::SetAllocationOffset(plat::posix_recorder::kDefaultAllocationOffset);
    }
    AllocationOffsetScope(const AllocationOffsetScope&) = delete;
    AllocationOffsetScope& operator=(const AllocationOffsetScope&) = delete;
};

class AllocationOffsets : public ::testing::TestWithParam<std::size_t> {};

// Wherever the block starts, the host's buffers start at its first 64-byte
// boundary and the kernel driver is lent from there to the block's end, never
// further.
TEST_P(AllocationOffsets, BuffersAndMappingStartAtTheFirstBoundary) {
    AllocationOffsetScope scope(GetParam());
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 128, host.Callbacks()), ASE_OK);
    UnitRecord& unit = driver.m_thread.m_units[0];
    auto* const locked = static_cast<unsigned char*>(unit.m_pSharedBlock);
    // The platform's block starts exactly offset bytes past a 64-byte boundary.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(locked) % 64, GetParam()) << "the platform's block start";
    // For offset 8 the skip is 56. The final % 64 turns offset 0 into a skip of 0 rather than 64.
    const std::size_t skipped = (64 - GetParam()) % 64;
    EXPECT_EQ(infos[0].buffers[0], locked + skipped);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(infos[0].buffers[0]) % 64, 0u);
    // The lent range ends at the block's end, so the skip is taken off the size.
    EXPECT_EQ(installed.Device().Unit(0).mappedBytes, plat::GlobalSize(unit.m_hSharedBlock) - skipped);
}

INSTANTIATE_TEST_SUITE_P(SharedBuffers, AllocationOffsets, ::testing::Values(0u, 8u, 16u, 56u));

// ---- the layout on its own -------------------------------------------------

TEST(SharedBlockLayout, SizesOfTheExamples) {
    struct Case {
        int32_t width, frames, inputs, outputs;
        int32_t half;
        std::size_t block;
    };
    const Case cases[] = {
        {2, 128, 2, 2, 256, 2112},  // 2048 bytes of channels
        {2, 256, 2, 2, 512, 4160},
        {4, 160, 2, 2, 640, 5184},
        {3, 100, 1, 0, 300, 704},   // 600 rounded up to 640, plus 64
        {4, 64, 0, 0, 256, 64},     // no channels: the alignment alone
    };
    for (const Case& c : cases) {
        SharedBlockLayout layout;
        ASSERT_TRUE(ComputeSharedBlockLayout(c.width, c.frames, c.inputs, c.outputs, &layout));
        EXPECT_EQ(layout.halfBytes, c.half);
        EXPECT_EQ(layout.blockBytes, c.block);
    }
}

TEST(SharedBlockLayout, RefusesWhatDoesNotFit) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t width, frames, inputs, outputs;
    };
    const Case cases[] = {
        {0, 64, 2, 2}, {-4, 64, 2, 2}, {4, 0, 2, 2}, {4, -64, 2, 2}, {4, 64, -1, 2},
        {4, kMax, 2, 2},          // a half beyond 31 bits
        {4, 1 << 28, 255, 255},   // a block beyond what a request can describe
        {2, 1 << 20, 2048, 0},    // 8 GiB
        {4, 1 << 20, kMax, kMax}, // channel counts that a product of 64 bits cannot hold
    };
    for (const Case& c : cases) {
        SharedBlockLayout layout;
        // The output is preset so the check below proves that a refusal writes nothing into it.
        layout.halfBytes = -1;
        EXPECT_FALSE(ComputeSharedBlockLayout(c.width, c.frames, c.inputs, c.outputs, &layout))
            << c.width << " " << c.frames << " " << c.inputs << " " << c.outputs;
        EXPECT_EQ(layout.halfBytes, -1);
    }
}

TEST(SharedBlockLayout, AlignmentSkipsToTheNext64ByteBoundary) {
    alignas(64) unsigned char block[256] = {};
    for (std::size_t offset = 0; offset < 64; ++offset) {
        unsigned char* start = AlignedBlockStart(block + offset);
        // Offset 0 is already aligned; every other offset moves to the next boundary at block +
        // 64.
        EXPECT_EQ(start, offset == 0 ? block : block + 64) << offset;
        // The skipped 64 - offset bytes are lost from the usable size. For offset 8, 56 bytes are
        // skipped and 72 of 128 remain.
        EXPECT_EQ(UsableBlockBytes(block + offset, 128), offset == 0 ? 128u : 128u - (64u - offset)) << offset;
    }
}

// A device whose limits allow a huge buffer: blocks above 4 GiB - 1 (here
// 8.5 GB) or halves above 2 GiB are refused before anything is allocated.
TEST(SharedBuffers, HugeBuffersAreRefusedWithoutAllocating) {
    UnitShape shape;
    shape.inputs = shape.outputs = 255;
    shape.bufferSizes = {1 << 20, 1 << 30, 1 << 20, 1 << 20};
    InstalledDevice installed(ShapedScenario({0}, shape));
    AsioOurs driver(nullptr);
    test::TestHost host;
    // The block is sized from the device's 510 channels even though the host asks for none. 1 <<
    // 21 frames of four bytes is 8 MiB per half, so the block is 2 x 510 x 8 MiB + 64, about 8.5
    // GB. 1 << 29 frames makes a half of 2^31 bytes, beyond 31 bits.
    for (const int32_t frames : {1 << 21, 1 << 29}) {
        EXPECT_EQ(driver.createBuffers(nullptr, 0, frames, host.Callbacks()), ASE_NoMemory) << frames;
    }
    // Both sizes were refused before any block was mapped.
    EXPECT_EQ(installed.Count(0, IOCTL_KQWDM_MAP_BUFFER), 0u);
}

}  // namespace
}  // namespace kq::asio
