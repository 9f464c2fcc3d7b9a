// The contract with the kernel driver, shared by the ASIO driver and the
// settings program: device paths, control codes, wire records, the settings
// record and its level tables. Every record has fixed offsets and widths,
// little-endian, identical in 32- and 64-bit builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/Text.h"

namespace kq::kqwdm {

// ---- units and device paths ------------------------------------------------

constexpr int kUnitPositions = 4;
constexpr const char* kDeviceStem = "Kqwdm";
constexpr std::size_t kDevicePathChars = 260;

// "\\.\Kqwdm00<n>" with n = position + 1 ("\\.\%s00%d").
std::string DevicePathA(int position);
WString DevicePathW(int position);

// ---- control codes ---------------------------------------------------------

constexpr uint32_t kFileDeviceUnknown = 0x22;
constexpr uint32_t kMethodBuffered = 0;
constexpr uint32_t kMethodOutDirect = 2;
constexpr uint32_t kFileAnyAccess = 0;

constexpr uint32_t CtlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr uint32_t KqCode(uint32_t function, uint32_t method = kMethodBuffered) {
    return CtlCode(kFileDeviceUnknown, function, method, kFileAnyAccess);
}

constexpr uint32_t IOCTL_KQWDM_GET_UNIT_IDENTITY = KqCode(0x80F);
constexpr uint32_t IOCTL_KQWDM_GET_CHANNEL_COUNTS = KqCode(0x810);
constexpr uint32_t IOCTL_KQWDM_GET_UNIT_FLAG = KqCode(0x811);
constexpr uint32_t IOCTL_KQWDM_GET_SAMPLE_RATE = KqCode(0x814);
constexpr uint32_t IOCTL_KQWDM_START_STREAM = KqCode(0x847);
constexpr uint32_t IOCTL_KQWDM_STOP_STREAM = KqCode(0x848);
constexpr uint32_t IOCTL_KQWDM_CANCEL_BUFFER_MAP = KqCode(0x849);
constexpr uint32_t IOCTL_KQWDM_GET_LATENCIES = KqCode(0x84A);
constexpr uint32_t IOCTL_KQWDM_GET_BUFFER_SIZES = KqCode(0x84C);
constexpr uint32_t IOCTL_KQWDM_GET_SAMPLE_WIDTH = KqCode(0x84E);
constexpr uint32_t IOCTL_KQWDM_GET_BUFFER_STATE = KqCode(0x84F);
constexpr uint32_t IOCTL_KQWDM_MAP_BUFFER = KqCode(0x850, kMethodOutDirect);
constexpr uint32_t IOCTL_KQWDM_REGISTER_UNIT = KqCode(0x854);
constexpr uint32_t IOCTL_KQWDM_UNREGISTER_UNIT = KqCode(0x855);
constexpr uint32_t IOCTL_KQWDM_SET_MIXED_FLAG = KqCode(0x856);
constexpr uint32_t IOCTL_KQWDM_SET_JOIN_INFO = KqCode(0x857);
constexpr uint32_t IOCTL_KQWDM_GET_JOIN_INFO = KqCode(0x858);
constexpr uint32_t IOCTL_KQWDM_GET_SETTINGS = KqCode(0x87A);
constexpr uint32_t IOCTL_KQWDM_SET_SETTINGS = KqCode(0x87B);
constexpr uint32_t IOCTL_KQWDM_SET_SAMPLE_RATE = KqCode(0x8FA);

static_assert(IOCTL_KQWDM_GET_UNIT_IDENTITY == 0x22203C);
static_assert(IOCTL_KQWDM_GET_CHANNEL_COUNTS == 0x222040);
static_assert(IOCTL_KQWDM_GET_UNIT_FLAG == 0x222044);
static_assert(IOCTL_KQWDM_GET_SAMPLE_RATE == 0x222050);
static_assert(IOCTL_KQWDM_START_STREAM == 0x22211C);
static_assert(IOCTL_KQWDM_STOP_STREAM == 0x222120);
static_assert(IOCTL_KQWDM_CANCEL_BUFFER_MAP == 0x222124);
static_assert(IOCTL_KQWDM_GET_LATENCIES == 0x222128);
static_assert(IOCTL_KQWDM_GET_BUFFER_SIZES == 0x222130);
static_assert(IOCTL_KQWDM_GET_SAMPLE_WIDTH == 0x222138);
static_assert(IOCTL_KQWDM_GET_BUFFER_STATE == 0x22213C);
static_assert(IOCTL_KQWDM_MAP_BUFFER == 0x222142);
static_assert(IOCTL_KQWDM_REGISTER_UNIT == 0x222150);
static_assert(IOCTL_KQWDM_UNREGISTER_UNIT == 0x222154);
static_assert(IOCTL_KQWDM_SET_MIXED_FLAG == 0x222158);
static_assert(IOCTL_KQWDM_SET_JOIN_INFO == 0x22215C);
static_assert(IOCTL_KQWDM_GET_JOIN_INFO == 0x222160);
static_assert(IOCTL_KQWDM_GET_SETTINGS == 0x2221E8);
static_assert(IOCTL_KQWDM_SET_SETTINGS == 0x2221EC);
static_assert(IOCTL_KQWDM_SET_SAMPLE_RATE == 0x2223E8);

// One row per code: its name and the size of its record (0 for none; for the
// mapping request the size of its input record).
struct ControlCodeInfo {
    uint32_t code;
    const char* name;
    uint32_t recordBytes;
};
constexpr std::size_t kControlCodeCount = 20;
extern const ControlCodeInfo kControlCodes[kControlCodeCount];
// The row of a code, or null for a code outside the contract.
const ControlCodeInfo* FindControlCode(uint32_t code);
// The code's name ("IOCTL_KQWDM_GET_BUFFER_STATE"), or "unknown control code".
const char* ControlCodeName(uint32_t code);

// ---- event handles inside records ------------------------------------------

// Handle fields are 64 bits in both builds; a 32-bit build sign-extends.
template <typename HandleInt>
constexpr uint64_t EncodeHandleBits(HandleInt value) {
    using Signed = std::make_signed_t<HandleInt>;
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<Signed>(value)));
}
inline uint64_t EncodeHandle(void* handle) {
    return EncodeHandleBits(reinterpret_cast<uintptr_t>(handle));
}
inline void* DecodeHandle(uint64_t field) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(field));
}

// ---- wire records ----------------------------------------------------------

constexpr uint32_t kIdentityDataBytes = 2048;

struct KQWDM_UNIT_IDENTITY {
    uint32_t reserved0;
    uint32_t length;  // reply: bytes of data that count, 0 to 2048
    uint8_t data[kIdentityDataBytes];
};

struct KQWDM_CHANNEL_COUNTS {
    uint32_t reserved0;
    uint8_t outputs;  // reply
    uint8_t inputs;   // reply
    uint8_t reserved6[2];
};

struct KQWDM_UNIT_FLAG {
    uint32_t flag;  // reply
};

struct KQWDM_SAMPLE_RATE {
    uint32_t reserved0;
    uint32_t sampleRate;
};

struct KQWDM_START_STREAM {
    uint32_t reserved0;
    uint32_t zero;
    uint32_t masterFlag;  // byte 8 here, byte 4 in the stop request
    uint32_t reserved12;
    uint64_t bufferEvent;
};

struct KQWDM_STOP_STREAM {
    uint32_t reserved0;
    uint32_t masterFlag;
    uint32_t zero;
};

struct KQWDM_LATENCIES {
    uint32_t reserved0;
    int32_t inputLatency;
    int32_t outputLatency;
};

struct KQWDM_BUFFER_SIZES {
    int32_t minSize;
    int32_t maxSize;
    int32_t preferredSize;
    int32_t granularity;
};

struct KQWDM_SAMPLE_WIDTH {
    uint32_t reserved0;
    int32_t sampleWidth;
};

struct KQWDM_BUFFER_STATE {
    uint32_t reserved0;
    uint32_t requestTime;  // request: the caller's millisecond time
    uint32_t timeStamp;    // reply: time of the current half
    uint32_t currentHalf;  // reply: nonzero means half 1
};

struct KQWDM_MAP_BUFFER {
    uint32_t reserved0;
    int32_t bufferFrames;
    uint32_t reserved8;
};

struct KQWDM_REGISTRATION {
    uint32_t reserved0;
    uint32_t masterFlag;
    uint64_t resetEvent;
    uint8_t reserved16[8];
    uint64_t unitEvent;
    uint8_t reserved32[8];
};

struct KQWDM_MIXED_FLAG {
    uint32_t reserved0;
    uint32_t mixedFlag;
};

struct KQWDM_JOIN_INFO {
    uint32_t reserved0;
    int32_t unitCount;
    uint32_t sampleRate;
    uint8_t reserved12[20];
};

struct KQWDM_SET_SAMPLE_RATE {
    uint32_t reserved0;
    uint32_t sampleRate;
    uint32_t one;
};

// ---- the settings record ---------------------------------------------------

struct RateEntry {
    uint32_t sampleRate;  // 0 = empty entry
    int32_t values[6];
};

constexpr std::size_t kRateEntries = 10;
constexpr int32_t kMinBufferLevel = 0;
constexpr int32_t kMaxBufferLevel = 8;
constexpr int32_t kLevelCount = kMaxBufferLevel + 1;

struct SettingsRecord {
    RateEntry rateEntries[kRateEntries];
    int32_t optionA;
    int32_t smallerAsioBuffer;
    int32_t bufferLevel;
    int32_t optionB;
    int32_t primaryAdjustEnabled;
    int32_t primaryAdjust;
    int32_t secondaryAdjustEnabled;
    int32_t secondaryAdjust;
    int32_t lightLoadMidiIn;
    int32_t optionC;
    int32_t optionD;
    int32_t replyStatus;

    // Defaults: per-rate entries empty, the eleven settings words as a unit
    // that never filled them would leave them, replyStatus 0.
    SettingsRecord();
};

// What a unit's replyStatus means after a write.
enum class WriteReply { Accepted, InUse, PowerCycleNeeded };
WriteReply InterpretWriteReply(int32_t replyStatus);

extern const int32_t levelMultiplier[kLevelCount];
extern const int32_t levelAdjustFactor[kLevelCount];

// A level from the device limited to the tables' range.
constexpr int32_t ClampLevel(int32_t level) {
    return level < kMinBufferLevel ? kMinBufferLevel : (level > kMaxBufferLevel ? kMaxBufferLevel : level);
}
// levelMultiplier x levelAdjustFactor of the (limited) level.
int32_t AdjustLimit(int32_t bufferLevel);
// Bounds primaryAdjust and secondaryAdjust by the record's own level and
// enable flags.
void ApplyAdjustLimits(SettingsRecord& record);

// ---- identity comparison ---------------------------------------------------

// Equal lengths and equal data, ASCII letters compared without case. A length
// above the data area never reads past it: such blocks are never the same.
bool SameIdentity(const KQWDM_UNIT_IDENTITY& a, const KQWDM_UNIT_IDENTITY& b);
// False for a reply whose length exceeds the data area; callers treat such a
// reply like a failed identity request.
constexpr bool IdentityValid(const KQWDM_UNIT_IDENTITY& identity) {
    return identity.length <= kIdentityDataBytes;
}

// ---- layout checks (compiled by every build) --------------------------------

#define KQ_CHECK_LAYOUT(type, bytes) static_assert(sizeof(type) == (bytes), #type " size")
#define KQ_CHECK_OFFSET(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field)

KQ_CHECK_LAYOUT(KQWDM_UNIT_IDENTITY, 2056);
KQ_CHECK_OFFSET(KQWDM_UNIT_IDENTITY, length, 4);
KQ_CHECK_OFFSET(KQWDM_UNIT_IDENTITY, data, 8);
KQ_CHECK_LAYOUT(KQWDM_CHANNEL_COUNTS, 8);
KQ_CHECK_OFFSET(KQWDM_CHANNEL_COUNTS, outputs, 4);
KQ_CHECK_OFFSET(KQWDM_CHANNEL_COUNTS, inputs, 5);
KQ_CHECK_LAYOUT(KQWDM_UNIT_FLAG, 4);
KQ_CHECK_LAYOUT(KQWDM_SAMPLE_RATE, 8);
KQ_CHECK_OFFSET(KQWDM_SAMPLE_RATE, sampleRate, 4);
KQ_CHECK_LAYOUT(KQWDM_START_STREAM, 24);
KQ_CHECK_OFFSET(KQWDM_START_STREAM, masterFlag, 8);
KQ_CHECK_OFFSET(KQWDM_START_STREAM, bufferEvent, 16);
KQ_CHECK_LAYOUT(KQWDM_STOP_STREAM, 12);
KQ_CHECK_OFFSET(KQWDM_STOP_STREAM, masterFlag, 4);
KQ_CHECK_LAYOUT(KQWDM_LATENCIES, 12);
KQ_CHECK_OFFSET(KQWDM_LATENCIES, inputLatency, 4);
KQ_CHECK_OFFSET(KQWDM_LATENCIES, outputLatency, 8);
KQ_CHECK_LAYOUT(KQWDM_BUFFER_SIZES, 16);
KQ_CHECK_OFFSET(KQWDM_BUFFER_SIZES, granularity, 12);
KQ_CHECK_LAYOUT(KQWDM_SAMPLE_WIDTH, 8);
KQ_CHECK_OFFSET(KQWDM_SAMPLE_WIDTH, sampleWidth, 4);
KQ_CHECK_LAYOUT(KQWDM_BUFFER_STATE, 16);
KQ_CHECK_OFFSET(KQWDM_BUFFER_STATE, requestTime, 4);
KQ_CHECK_OFFSET(KQWDM_BUFFER_STATE, timeStamp, 8);
KQ_CHECK_OFFSET(KQWDM_BUFFER_STATE, currentHalf, 12);
KQ_CHECK_LAYOUT(KQWDM_MAP_BUFFER, 12);
KQ_CHECK_OFFSET(KQWDM_MAP_BUFFER, bufferFrames, 4);
KQ_CHECK_LAYOUT(KQWDM_REGISTRATION, 40);
KQ_CHECK_OFFSET(KQWDM_REGISTRATION, masterFlag, 4);
KQ_CHECK_OFFSET(KQWDM_REGISTRATION, resetEvent, 8);
KQ_CHECK_OFFSET(KQWDM_REGISTRATION, unitEvent, 24);
KQ_CHECK_LAYOUT(KQWDM_MIXED_FLAG, 8);
KQ_CHECK_OFFSET(KQWDM_MIXED_FLAG, mixedFlag, 4);
KQ_CHECK_LAYOUT(KQWDM_JOIN_INFO, 32);
KQ_CHECK_OFFSET(KQWDM_JOIN_INFO, unitCount, 4);
KQ_CHECK_OFFSET(KQWDM_JOIN_INFO, sampleRate, 8);
KQ_CHECK_LAYOUT(KQWDM_SET_SAMPLE_RATE, 12);
KQ_CHECK_OFFSET(KQWDM_SET_SAMPLE_RATE, one, 8);
KQ_CHECK_LAYOUT(RateEntry, 28);
KQ_CHECK_LAYOUT(SettingsRecord, 328);
KQ_CHECK_OFFSET(SettingsRecord, optionA, 280);
KQ_CHECK_OFFSET(SettingsRecord, smallerAsioBuffer, 284);
KQ_CHECK_OFFSET(SettingsRecord, bufferLevel, 288);
KQ_CHECK_OFFSET(SettingsRecord, optionB, 292);
KQ_CHECK_OFFSET(SettingsRecord, primaryAdjustEnabled, 296);
KQ_CHECK_OFFSET(SettingsRecord, primaryAdjust, 300);
KQ_CHECK_OFFSET(SettingsRecord, secondaryAdjustEnabled, 304);
KQ_CHECK_OFFSET(SettingsRecord, secondaryAdjust, 308);
KQ_CHECK_OFFSET(SettingsRecord, lightLoadMidiIn, 312);
KQ_CHECK_OFFSET(SettingsRecord, optionC, 316);
KQ_CHECK_OFFSET(SettingsRecord, optionD, 320);
KQ_CHECK_OFFSET(SettingsRecord, replyStatus, 324);

#undef KQ_CHECK_LAYOUT
#undef KQ_CHECK_OFFSET

// The bytes of the settings record the settings program must carry unchanged.
constexpr std::size_t kSettingsCarriedBytes = offsetof(SettingsRecord, replyStatus);

}  // namespace kq::kqwdm
