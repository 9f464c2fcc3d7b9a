/*
 * Tests global memory blocks, the millisecond clock and the POSIX recorder's log of program starts
 * and message boxes. Failures are injected through posix_recorder, which also clears the recorded
 * logs.
 */
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/posix/PosixRecorder.h"

using namespace kq::plat;

// A 4160-byte block must read as all zero through GlobalLock. The one unlock returns false,
// meaning the block is now unlocked. GlobalFree returns nullptr on success and the block itself
// when the free is refused, and a freed block can no longer be locked.
TEST(GlobalMemory, BlocksAreZeroFilledAndFreedOnce) {
    Handle block = GlobalAllocZeroed(4160);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 4160u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (std::size_t i = 0; i < 4160; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    bytes[4159] = 1;
    EXPECT_FALSE(GlobalUnlock(block)) << "the last unlock reports the block unlocked";
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block) << "a second free is refused";
    EXPECT_EQ(GlobalLock(block), nullptr);
}

TEST(GlobalMemory, ZeroSizeAndInjectedFailuresGiveNull) {
    EXPECT_EQ(GlobalAllocZeroed(0), nullptr);
    // FailNextAllocations(1) makes only the next allocation fail, with kErrorNotEnoughMemory, so
    // the allocation after it succeeds again.
    posix_recorder::FailNextAllocations(1);
    EXPECT_EQ(GlobalAllocZeroed(64), nullptr);
    EXPECT_EQ(GetLastError(), kErrorNotEnoughMemory);
    Handle block = GlobalAllocZeroed(64);
    EXPECT_NE(block, nullptr);
    GlobalFree(block);
}

TEST(Clock, MillisecondsAdvance) {
    const uint32_t before = TimeMs();
    Sleep(2);
    EXPECT_NE(TimeMs(), before);
}

// A program start is recorded even when SetProgramStartsSucceed(false) makes it fail, which is why
// two starts are logged. A null caption is recorded as hadCaption false.
TEST(Recorder, ProgramStartsAndMessageBoxesAreRecorded) {
    posix_recorder::Reset();
    EXPECT_TRUE(StartProgram("/x/Kqsetup.exe", "\"/x/Kqsetup.exe\" DrvConfig 0"));
    posix_recorder::SetProgramStartsSucceed(false);
    EXPECT_FALSE(StartProgram("/x/Kqsetup.exe", "again"));
    EXPECT_EQ(MessageBoxA("text", nullptr, kMbOk), 1);
    ASSERT_EQ(posix_recorder::ProgramStarts().size(), 2u);
    EXPECT_EQ(posix_recorder::ProgramStarts()[0].commandLine, "\"/x/Kqsetup.exe\" DrvConfig 0");
    ASSERT_EQ(posix_recorder::MessageBoxes().size(), 1u);
    EXPECT_FALSE(posix_recorder::MessageBoxes()[0].hadCaption);
    posix_recorder::Reset();
    EXPECT_TRUE(posix_recorder::ProgramStarts().empty());
}
