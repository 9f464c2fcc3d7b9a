/*
 * Checks the kernel interface's plain helpers against fixed tables: device paths, the control-code
 * table, identity comparison, the settings record's byte layout and adjust limits, the write-reply
 * meanings and handle encoding. Each test builds its inputs directly and runs without a device.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kernel-interface/KqwdmInterface.h"

namespace kqwdm = kq::kqwdm;

namespace {

// The length field is set apart from the copied bytes, so a test can claim more bytes than it
// copied. The copy is capped at the data area so long strings cannot overrun it.
kqwdm::KQWDM_UNIT_IDENTITY Identity(uint32_t length, const std::string& data) {
    kqwdm::KQWDM_UNIT_IDENTITY id{};
    id.length = length;
    std::memcpy(id.data, data.data(), std::min<std::size_t>(data.size(), sizeof id.data));
    return id;
}

}  // namespace

TEST(DevicePaths, PositionsMapToOneBasedNumbers) {
    EXPECT_EQ(kqwdm::DevicePathA(0), "\\\\.\\Kqwdm001");
    EXPECT_EQ(kqwdm::DevicePathA(3), "\\\\.\\Kqwdm004");
    EXPECT_EQ(kqwdm::DevicePathW(3), KQ_W("\\\\.\\Kqwdm004"));
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        // The prefix is nine characters long, so substr(9) is the three-digit number; no position
        // may map to 000.
        EXPECT_NE(kqwdm::DevicePathA(p).substr(9), "000");
    }
}

// Each row pairs a code with the record size FindControlCode must report for it. Every looked-up
// name must start with IOCTL_KQWDM_.
TEST(ControlCodes, TableHasTwentyDistinctCodesWithTheirRecordSizes) {
    struct Row { uint32_t code; uint32_t bytes; };
    const Row rows[] = {
        {0x22203C, 2056}, {0x222040, 8},  {0x222044, 4},  {0x222050, 8},  {0x22211C, 24},
        {0x222120, 12},   {0x222124, 0},  {0x222128, 12}, {0x222130, 16}, {0x222138, 8},
        {0x22213C, 16},   {0x222142, 12}, {0x222150, 40}, {0x222154, 40}, {0x222158, 8},
        {0x22215C, 32},   {0x222160, 32}, {0x2221E8, 328}, {0x2221EC, 328}, {0x2223E8, 12},
    };
    // Ties the row count to the interface's own count, so a code added on one side only fails
    // here.
    ASSERT_EQ(std::size(rows), kqwdm::kControlCodeCount);
    for (const auto& row : rows) {
        const auto* info = kqwdm::FindControlCode(row.code);
        ASSERT_NE(info, nullptr) << std::hex << row.code;
        EXPECT_EQ(info->recordBytes, row.bytes) << info->name;
        EXPECT_EQ(std::string(info->name).rfind("IOCTL_KQWDM_", 0), 0u);
    }
    EXPECT_EQ(kqwdm::FindControlCode(0x222000), nullptr);
    // The low two bits of a control code hold its transfer method.
    EXPECT_EQ(kqwdm::IOCTL_KQWDM_MAP_BUFFER & 3u, kqwdm::kMethodOutDirect);
}

// Only ASCII letters are folded: bytes above 0x7F and neighbours of the letters such as @, `, [
// and { are compared exactly. Only the first length bytes count. A length above the 2048-byte data
// area is unequal even to an identical block.
TEST(Identity, ComparisonTable) {
    std::string ten = "ABcdefghij";
    struct Case {
        const char* what;
        kqwdm::KQWDM_UNIT_IDENTITY a, b;
        bool same;
    };
    const Case cases[] = {
        {"equal first 10 bytes, later bytes differ", Identity(10, ten + "XYZ"), Identity(10, ten + "123"), true},
        {"ASCII case folded", Identity(10, "ABcdefghij"), Identity(10, "abCDEFGHIJ"), true},
        {"first capital folded: A against a", Identity(1, "A"), Identity(1, "a"), true},
        {"last capital folded: Z against z", Identity(1, "Z"), Identity(1, "z"), true},
        {"0xC4 against 0xE4 differ", Identity(1, "\xC4"), Identity(1, "\xE4"), false},
        {"lengths 10 and 11 differ", Identity(10, ten + "k"), Identity(11, ten + "k"), false},
        {"two empty blocks", Identity(0, "x"), Identity(0, "y"), true},
        {"non-letters exact: @ against `", Identity(1, "@"), Identity(1, "`"), false},
        {"brackets are not letters", Identity(1, "["), Identity(1, "{"), false},
        {"length above the data area", Identity(2049, ten), Identity(2049, ten), false},
        {"huge length", Identity(0xFFFFFFFFu, ten), Identity(0xFFFFFFFFu, ten), false},
    };
    // Each case is also run with its operands swapped, so the comparison must be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(kqwdm::SameIdentity(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(kqwdm::SameIdentity(c.b, c.a), c.same) << c.what << " (swapped)";
    }
    EXPECT_TRUE(kqwdm::IdentityValid(Identity(2048, ten)));
    EXPECT_FALSE(kqwdm::IdentityValid(Identity(2049, ten)));
}

// The default record must hold eleven 32-bit words at offset 280, zeros in bytes 0 to 279, and a
// zero word at 324. kSettingsCarriedBytes is 324, so that last word lies just past the carried
// count.
TEST(SettingsRecord, DefaultsAtTheirOffsets) {
    kqwdm::SettingsRecord record;
    uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    const int32_t expected[] = {0, 0, 5, 1, 1, 0, 1, 0, 0, 1, 0};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        int32_t word = 0;
        std::memcpy(&word, bytes + 280 + 4 * i, 4);
        EXPECT_EQ(word, expected[i]) << "offset " << 280 + 4 * i;
    }
    for (std::size_t i = 0; i < 280; ++i) {
        ASSERT_EQ(bytes[i], 0) << "rate entries must start empty, byte " << i;
    }
    int32_t reply = -1;
    std::memcpy(&reply, bytes + 324, 4);
    EXPECT_EQ(reply, 0);
    EXPECT_EQ(kqwdm::kSettingsCarriedBytes, 324u);
}

// The limit for each level is taken from {3, 4, 5, 6, 8, 12, 16, 30, 70}, and the value is clamped
// to plus or minus that limit. For example, level 2 with value 6 gives 5, and level 0 with value
// -5 gives -3. A disabled value becomes 0.
TEST(SettingsRecord, AdjustLimitsTable) {
    struct Case {
        int32_t level, enabled, value, expected;
    };
    const Case cases[] = {
        {0, 1, -5, -3},   {8, 1, -5, -5},  {8, 1, 71, 70},   {8, 1, -70, -70}, {8, 1, -71, -70},
        {5, 1, 12, 12},   {5, 1, 13, 12},  {3, 1, -7, -6},   {0, 0, 2, 0},     {8, 0, -1, 0},
        {7, 1, 30, 30},   {7, 1, 31, 30},  {1, 1, -4, -4},   {2, 1, 6, 5},     {4, 1, -9, -8},
        {6, 1, 17, 16},
        // levels outside 0..8 use the nearest table entry
        {-3, 1, -5, -3},  {9, 1, 100, 70}, {INT32_MIN, 1, INT32_MIN, -3}, {INT32_MAX, 1, INT32_MAX, 70},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so one clamp cannot leak into the next.
        kqwdm::SettingsRecord record;
        record.bufferLevel = c.level;
        record.primaryAdjustEnabled = c.enabled;
        record.primaryAdjust = c.value;
        record.secondaryAdjustEnabled = c.enabled;
        record.secondaryAdjust = c.value;
        kqwdm::ApplyAdjustLimits(record);
        EXPECT_EQ(record.primaryAdjust, c.expected) << "level " << c.level << " value " << c.value;
        EXPECT_EQ(record.secondaryAdjust, c.expected) << "level " << c.level << " value " << c.value;
        EXPECT_EQ(record.bufferLevel, c.level) << "the level itself is carried unchanged";
    }
}

// Primary disabled and secondary enabled at level 8 (limit 70): only the primary is zeroed, and
// the secondary's 9 is kept.
TEST(SettingsRecord, EachAdjustValueFollowsItsOwnEnableFlag) {
    kqwdm::SettingsRecord record;
    record.bufferLevel = 8;
    record.primaryAdjustEnabled = 0;
    record.primaryAdjust = 9;
    record.secondaryAdjustEnabled = 1;
    record.secondaryAdjust = 9;
    kqwdm::ApplyAdjustLimits(record);
    EXPECT_EQ(record.primaryAdjust, 0);
    EXPECT_EQ(record.secondaryAdjust, 9);
}

TEST(SettingsRecord, WriteRepliesAreInterpreted) {
    EXPECT_EQ(kqwdm::InterpretWriteReply(0), kqwdm::WriteReply::Accepted);
    EXPECT_EQ(kqwdm::InterpretWriteReply(1), kqwdm::WriteReply::InUse);
    EXPECT_EQ(kqwdm::InterpretWriteReply(2), kqwdm::WriteReply::PowerCycleNeeded);
    EXPECT_EQ(kqwdm::InterpretWriteReply(3), kqwdm::WriteReply::PowerCycleNeeded);
    // Values other than 1, 2 and 3, including 7 and -1, all read as Accepted.
    EXPECT_EQ(kqwdm::InterpretWriteReply(7), kqwdm::WriteReply::Accepted);
    EXPECT_EQ(kqwdm::InterpretWriteReply(-1), kqwdm::WriteReply::Accepted);
}

TEST(LevelTables, ProductsAreTheAdjustLimits) {
    const int32_t limits[] = {3, 4, 5, 6, 8, 12, 16, 30, 70};
    for (int32_t level = 0; level < kqwdm::kLevelCount; ++level) {
        EXPECT_EQ(kqwdm::AdjustLimit(level), limits[level]);
    }
}

// A 32-bit value is sign-extended from bit 31, so 0x80000004 becomes 0xFFFFFFFF80000004, while
// 0x7FFFFFFC keeps a zero upper half. A 64-bit value passes through unchanged.
TEST(HandleFields, SignExtendInThirtyTwoBitBuildsAndPassThroughInSixtyFour) {
    EXPECT_EQ(kqwdm::EncodeHandleBits<uint32_t>(0x80000004u), 0xFFFFFFFF80000004ull);
    EXPECT_EQ(kqwdm::EncodeHandleBits<uint32_t>(0x7FFFFFFCu), 0x000000007FFFFFFCull);
    EXPECT_EQ(kqwdm::EncodeHandleBits<uint32_t>(0x1A4u), 0x1A4ull);
    EXPECT_EQ(kqwdm::EncodeHandleBits<uint64_t>(0x00007FF612345678ull), 0x00007FF612345678ull);
    EXPECT_EQ(kqwdm::EncodeHandleBits<uint64_t>(0xFFFFFFFF80000004ull), 0xFFFFFFFF80000004ull);
    int dummy = 0;
    void* handle = &dummy;
    // A real pointer must survive encoding and decoding, and null must encode as 0.
    EXPECT_EQ(kqwdm::DecodeHandle(kqwdm::EncodeHandle(handle)), handle);
    EXPECT_EQ(kqwdm::EncodeHandle(nullptr), 0u);
}
