// The ASIO types, codes, selectors and structures, declared from the
// published ASIO driver interface.
//
// Where the published interface says `long` this header uses int32_t (and
// uint32_t for `unsigned long`): `long` is 32 bits on Windows, which is what
// every host was built with, but 64 bits on Linux. The structures are packed
// to 4 bytes as the published interface packs them for Windows compilers, and
// their layouts are checked below for both pointer widths.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define KQ_ASIO_CDECL __cdecl
#else
#define KQ_ASIO_CDECL
#endif

#pragma pack(push, 4)

// ---- scalar types ----------------------------------------------------------

using ASIOBool = int32_t;
using ASIOError = int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = int32_t;

constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

// A 64-bit count split into two 32-bit halves.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};

// Nanoseconds, split the same way.
struct ASIOTimeStamp {
    uint32_t hi;
    uint32_t lo;
};

// ---- error codes -----------------------------------------------------------

enum : ASIOError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3F4847A0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

// ---- sample types ----------------------------------------------------------

enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40,
};

// ---- selectors of the host's asioMessage callback --------------------------

enum : int32_t {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
    kAsioMMCCommand = 9,
    kAsioSupportsInputMonitor = 10,
    kAsioSupportsInputGain = 11,
    kAsioSupportsInputMeter = 12,
    kAsioSupportsOutputGain = 13,
    kAsioSupportsOutputMeter = 14,
    kAsioOverload = 15,
};

// ---- selectors of the driver's future method -------------------------------

enum : int32_t {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead = 2,
    kAsioSetInputMonitor = 3,
    kAsioTransport = 4,
    kAsioSetInputGain = 5,
    kAsioGetInputMeter = 6,
    kAsioSetOutputGain = 7,
    kAsioGetOutputMeter = 8,
    kAsioCanInputMonitor = 9,
    kAsioCanTimeInfo = 10,
    kAsioCanTimeCode = 11,
    kAsioCanTransport = 12,
    kAsioCanInputGain = 13,
    kAsioCanInputMeter = 14,
    kAsioCanOutputGain = 15,
    kAsioCanOutputMeter = 16,
};

// ---- structures ------------------------------------------------------------

struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    int32_t channel;  // in: channel number
    ASIOBool isInput;  // in
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;  // in
    int32_t channelNum;  // in
    void* buffers[2];  // out: the two halves
};

// Flags of AsioTimeInfo.
enum : uint32_t {
    kSystemTimeValid = 1,
    kSamplePositionValid = 1 << 1,
    kSampleRateValid = 1 << 2,
    kSpeedValid = 1 << 3,
    kSampleRateChanged = 1 << 4,
    kClockSourceChanged = 1 << 5,
};

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    uint32_t flags;
    char reserved[12];
};

// Flags of ASIOTimeCode.
enum : uint32_t {
    kTcValid = 1,
    kTcRunning = 1 << 1,
    kTcReverse = 1 << 2,
    kTcOnspeed = 1 << 3,
    kTcStill = 1 << 4,
    kTcSpeedValid = 1 << 8,
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct ASIOTime {
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// The host's callbacks: plain C functions (cdecl on 32-bit Windows).
struct ASIOCallbacks {
    void(KQ_ASIO_CDECL* bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void(KQ_ASIO_CDECL* sampleRateDidChange)(ASIOSampleRate sRate);
    int32_t(KQ_ASIO_CDECL* asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    ASIOTime*(KQ_ASIO_CDECL* bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex,
                                                   ASIOBool directProcess);
};

#pragma pack(pop)

// ---- layout checks (both pointer widths) -----------------------------------

#define KQ_ASIO_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " size")
#define KQ_ASIO_OFFSET(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field)

KQ_ASIO_SIZE(ASIOBool, 4);
KQ_ASIO_SIZE(ASIOSampleRate, 8);
KQ_ASIO_SIZE(ASIOSamples, 8);
KQ_ASIO_OFFSET(ASIOSamples, lo, 4);
KQ_ASIO_SIZE(ASIOTimeStamp, 8);
KQ_ASIO_OFFSET(ASIOTimeStamp, lo, 4);
KQ_ASIO_SIZE(ASIOClockSource, 48);
KQ_ASIO_OFFSET(ASIOClockSource, isCurrentSource, 12);
KQ_ASIO_OFFSET(ASIOClockSource, name, 16);
KQ_ASIO_SIZE(ASIOChannelInfo, 52);
KQ_ASIO_OFFSET(ASIOChannelInfo, isActive, 8);
KQ_ASIO_OFFSET(ASIOChannelInfo, type, 16);
KQ_ASIO_OFFSET(ASIOChannelInfo, name, 20);
KQ_ASIO_SIZE(ASIOBufferInfo, 8 + 2 * sizeof(void*));
KQ_ASIO_OFFSET(ASIOBufferInfo, buffers, 8);
KQ_ASIO_SIZE(AsioTimeInfo, 48);
KQ_ASIO_OFFSET(AsioTimeInfo, systemTime, 8);
KQ_ASIO_OFFSET(AsioTimeInfo, samplePosition, 16);
KQ_ASIO_OFFSET(AsioTimeInfo, sampleRate, 24);
KQ_ASIO_OFFSET(AsioTimeInfo, flags, 32);
KQ_ASIO_SIZE(ASIOTimeCode, 84);
KQ_ASIO_OFFSET(ASIOTimeCode, flags, 16);
KQ_ASIO_OFFSET(ASIOTimeCode, future, 20);
KQ_ASIO_SIZE(ASIOTime, 148);
KQ_ASIO_OFFSET(ASIOTime, timeInfo, 16);
KQ_ASIO_OFFSET(ASIOTime, timeCode, 64);
KQ_ASIO_SIZE(ASIOCallbacks, 4 * sizeof(void*));
KQ_ASIO_OFFSET(ASIOCallbacks, asioMessage, 2 * sizeof(void*));

#undef KQ_ASIO_SIZE
#undef KQ_ASIO_OFFSET
