// Every control code answered byte for byte, the size checks, the device
// paths and the handles.
#include <functional>

#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

// Every request byte is set to this value before the case fills it. A byte the device should leave
// alone but overwrites shows up in the byte-for-byte comparison.
constexpr uint8_t kPattern = 0x5A;

// Values that differ from one field to the next, so a reply written to the wrong field is caught.
// The scenario also declares a unit at position 2.
const char* kDistinctUnit = R"(
[unit 0]
flag = 7
identity = Kq Unit Zero
sample-rate = 44100
sample-width = 3
inputs = 4
outputs = 6
buffer-sizes = 16 1024 128 48
latencies = 11 22
buffer-level = 4
[unit 2]
)";

// Bytes the reply must hold starting at offset; a reply check may list several of them.
struct Field {
    std::size_t offset;
    std::vector<uint8_t> bytes;
};

// The value's bytes in host order, as they lie in the record; for example 12 becomes the four
// bytes of a uint32_t holding 12.
std::vector<uint8_t> U32(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Copies every byte of the object, padding included, so a whole record can be compared as one
// Field.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// No bounds check is made: the caller keeps offset plus sizeof value within the record.
template <typename T>
void Put(std::vector<uint8_t>& record, std::size_t offset, const T& value) {
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// One control code's round trip: request bytes, expected reply bytes and the state it leaves.
struct CodeCase {
    const char* name;
    uint32_t code;
    // fills the request (already set to the pattern)
    std::function<void(std::vector<uint8_t>&, plat::Handle unitEvent)> fill;
    // the reply fields; every other byte must come back as it was sent
    std::function<std::vector<Field>()> reply;
    // what the request left in the device
    std::function<void(SimulatedDevice&, plat::Handle unitEvent)> effect;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// Each expected value comes from kDistinctUnit, for example the latencies 11 and 22 and the four
// buffer sizes in order 16, 1024, 128, 48.
std::vector<CodeCase> Cases() {
    const auto none = [](std::vector<uint8_t>&, plat::Handle) {};
    const auto nothing = [] { return std::vector<Field>{}; };
    const auto noEffect = [](SimulatedDevice&, plat::Handle) {};
    return {
        {"GetUnitIdentity", IOCTL_KQWDM_GET_UNIT_IDENTITY, none,
         [] {
             // The identity data is zero-filled past the 12 text bytes, so the device must clear
             // the rest of that field rather than leave the pattern.
             std::vector<uint8_t> data(kIdentityDataBytes, 0);
             std::memcpy(data.data(), "Kq Unit Zero", 12);
             return std::vector<Field>{{4, U32(12)}, {8, data}};
         },
         noEffect},
        {"GetChannelCounts", IOCTL_KQWDM_GET_CHANNEL_COUNTS, none,
         [] { return std::vector<Field>{{4, {6}}, {5, {4}}}; }, noEffect},
        {"GetUnitFlag", IOCTL_KQWDM_GET_UNIT_FLAG, none, [] { return std::vector<Field>{{0, U32(7)}}; }, noEffect},
        {"GetSampleRate", IOCTL_KQWDM_GET_SAMPLE_RATE, none,
         [] { return std::vector<Field>{{4, U32(44100)}}; }, noEffect},
        {"StartStreamUnit", IOCTL_KQWDM_START_STREAM,
         [](std::vector<uint8_t>& r, plat::Handle) {
             // Only the fields at offsets 4, 8 and 16 are cleared, giving a plain non-master
             // start; all other bytes keep the pattern and must come back unchanged.
             Put<uint32_t>(r, 4, 0);
             Put<uint32_t>(r, 8, 0);
             Put<uint64_t>(r, 16, 0);
         },
         nothing, [](SimulatedDevice& d, plat::Handle) { EXPECT_EQ(d.PersistentState(0).streaming, 1u); }},
        {"StopStreamUnit", IOCTL_KQWDM_STOP_STREAM,
         [](std::vector<uint8_t>& r, plat::Handle) {
             Put<uint32_t>(r, 4, 0);
             Put<uint32_t>(r, 8, 0);
         },
         nothing, [](SimulatedDevice& d, plat::Handle) { EXPECT_EQ(d.PersistentState(0).streaming, 0u); }},
        {"GetLatencies", IOCTL_KQWDM_GET_LATENCIES, none,
         [] { return std::vector<Field>{{4, U32(11)}, {8, U32(22)}}; }, noEffect},
        {"GetBufferSizes", IOCTL_KQWDM_GET_BUFFER_SIZES, none,
         [] { return std::vector<Field>{{0, U32(16)}, {4, U32(1024)}, {8, U32(128)}, {12, U32(48)}}; }, noEffect},
        {"GetSampleWidth", IOCTL_KQWDM_GET_SAMPLE_WIDTH, none,
         [] { return std::vector<Field>{{4, U32(3)}}; }, noEffect},
        {"GetBufferStateBeforeAnyStart", IOCTL_KQWDM_GET_BUFFER_STATE, none,
         [] { return std::vector<Field>{{8, U32(0)}, {12, U32(0)}}; },
         [](SimulatedDevice& d, plat::Handle) { EXPECT_EQ(d.Clock().polls, 1u); }},
        {"RegisterUnit", IOCTL_KQWDM_REGISTER_UNIT,
         [](std::vector<uint8_t>& r, plat::Handle unitEvent) {
             // Everything after the first four bytes is zeroed, then the master flag at offset 4
             // and the encoded unit event at offset 24 are set. The effect checks that the unit
             // stored exactly that event.
             std::fill(r.begin() + 4, r.end(), 0);
             Put<uint32_t>(r, 4, 1);
             Put<uint64_t>(r, 24, EncodeHandle(unitEvent));
         },
         nothing,
         [](SimulatedDevice& d, plat::Handle unitEvent) {
             // The raw event handle must match what was encoded into the request.
             EXPECT_EQ(d.Unit(0).unitEvent, unitEvent);
             EXPECT_EQ(d.PersistentState(0).masterRegistered, 1u);
         }},
        {"UnregisterUnit", IOCTL_KQWDM_UNREGISTER_UNIT, none, nothing,
         [](SimulatedDevice& d, plat::Handle) {
             // Unregistering right after open still clears the unit event and leaves the unit
             // unregistered.
             EXPECT_EQ(d.Unit(0).unitEvent, nullptr);
             EXPECT_EQ(d.PersistentState(0).registered, 0u);
         }},
        {"SetMixedFlag", IOCTL_KQWDM_SET_MIXED_FLAG, [](std::vector<uint8_t>& r, plat::Handle) { Put<uint32_t>(r, 4, 1); },
         nothing, [](SimulatedDevice& d, plat::Handle) { EXPECT_EQ(d.PersistentState(0).mixedFlag, 1u); }},
        {"SetJoinInfo", IOCTL_KQWDM_SET_JOIN_INFO,
         [](std::vector<uint8_t>& r, plat::Handle) {
             // The join information, unit count 3 at offset 4 and rate 96000 at offset 8, is set
             // and never echoed back. The effect reads it from the unit's persistent state.
             Put<int32_t>(r, 4, 3);
             Put<uint32_t>(r, 8, 96000);
         },
         nothing,
         [](SimulatedDevice& d, plat::Handle) {
             EXPECT_EQ(d.PersistentState(0).joinUnitCount, 3);
             EXPECT_EQ(d.PersistentState(0).joinSampleRate, 96000u);
         }},
        {"GetJoinInfoNeverSet", IOCTL_KQWDM_GET_JOIN_INFO, none,
         [] { return std::vector<Field>{{4, U32(0)}, {8, U32(0)}}; }, noEffect},
        {"GetSettings", IOCTL_KQWDM_GET_SETTINGS, none,
         [] {
             // The whole record is expected: defaults, except the scenario's buffer level 4 and a
             // reply status of 1.
             SettingsRecord expected = UnitScenario::DefaultUnitSettings();
             expected.bufferLevel = 4;
             expected.replyStatus = 1;
             return std::vector<Field>{{0, BytesOf(expected)}};
         },
         noEffect},
        {"SetSettings", IOCTL_KQWDM_SET_SETTINGS,
         [](std::vector<uint8_t>& r, plat::Handle) {
             // The reply status is sent as a nonzero filler. The reply must clear the four bytes
             // at offset 324 and leave every other byte as sent.
             SettingsRecord record = UnitScenario::DefaultUnitSettings();
             record.bufferLevel = 7;
             record.replyStatus = 0x5A5A5A5A;
             Put(r, 0, record);
         },
         [] { return std::vector<Field>{{324, U32(0)}}; },
         [](SimulatedDevice& d, plat::Handle) { EXPECT_EQ(d.PersistentState(0).settings.bufferLevel, 7); }},
        {"SetSampleRate", IOCTL_KQWDM_SET_SAMPLE_RATE,
         [](std::vector<uint8_t>& r, plat::Handle) {
             // The rate 44100 with flag 1; the effect checks that the device recorded the rate as
             // confirmed.
             Put<uint32_t>(r, 4, 44100);
             Put<uint32_t>(r, 8, 1);
         },
         nothing, [](SimulatedDevice& d, plat::Handle) { EXPECT_EQ(d.PersistentState(0).confirmedSampleRate, 44100u); }},
    };
}

class CodeAnswers : public ::testing::TestWithParam<CodeCase> {};

// Each code runs against a freshly built device, so no case sees state left by another.
TEST_P(CodeAnswers, RepliesByteForByteAndLeavesItsMark) {
    const CodeCase& c = GetParam();
    SimulatedDevice device(Parse(kDistinctUnit));
    Event unitEvent;
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    ASSERT_NE(h, plat::kInvalidHandle);
    const ControlCodeInfo* info = FindControlCode(c.code);
    ASSERT_NE(info, nullptr);

    // The record size comes from the control-code table, so a case's offsets are checked against
    // the device's own size.
    std::vector<uint8_t> request(info->recordBytes, kPattern);
    c.fill(request, unitEvent.get());
    std::vector<uint8_t> expected = request;
    for (const Field& field : c.reply()) {
        // A reply field reaching past the record ends the case before it is copied.
        ASSERT_LE(field.offset + field.bytes.size(), expected.size());
        std::copy(field.bytes.begin(), field.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(field.offset));
    }
    // The first call passes the same buffer as input and output, as a driver does with one record.
    std::vector<uint8_t> reply = request;
    uint32_t returned = 0;
    ASSERT_TRUE(device.Control(h, c.code, reply.data(), info->recordBytes, reply.data(), info->recordBytes, &returned,
                               nullptr))
        << plat::GetLastError();
    // A successful reply reports the full record length as returned, never a shorter count.
    EXPECT_EQ(returned, info->recordBytes);
    EXPECT_EQ(reply, expected);
    // The effect is checked after the first call only; the second call acts on the state the first
    // one left.
    c.effect(device, unitEvent.get());

    // separate input and output buffers give the same reply
    std::vector<uint8_t> out(info->recordBytes, 0);
    // SetSettings is left out of the second call. Every other code is sent again from the
    // untouched request into a zeroed output buffer and must produce the same expected bytes.
    if (c.code != IOCTL_KQWDM_SET_SETTINGS) {
        ASSERT_TRUE(device.Control(h, c.code, request.data(), info->recordBytes, out.data(), info->recordBytes,
                                   &returned, nullptr));
        EXPECT_EQ(out, expected);
    }
    EXPECT_TRUE(device.Close(h));
}

INSTANTIATE_TEST_SUITE_P(EveryCode, CodeAnswers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

// ---- sizes and null buffers ------------------------------------------------

}  // namespace

namespace kq::kqwdm {
// Lets the test framework print a ControlCodeInfo parameter by its name.
void PrintTo(const ControlCodeInfo& info, std::ostream* os) { *os << info.name; }
}  // namespace kq::kqwdm

namespace {

class SizeChecks : public ::testing::TestWithParam<ControlCodeInfo> {};

TEST_P(SizeChecks, WrongSizesAndNullBuffersFailWithInvalidParameter) {
    const ControlCodeInfo info = GetParam();
    SimulatedDevice device(Units(1));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    // Both buffers are 8 bytes longer than the record, so the n + 1 attempts stay inside the
    // vectors.
    std::vector<uint8_t> in(info.recordBytes + 8, 0);
    std::vector<uint8_t> out(info.recordBytes + 8, 0);
    const uint32_t n = info.recordBytes;
    struct Attempt {
        void* in;
        uint32_t inBytes;
        void* out;
        uint32_t outBytes;
    };
    // There are seven attempts: each size off by one in either direction, a null input, a null
    // output, and both sizes zero. Every one must fail with the same error.
    const Attempt attempts[] = {
        {in.data(), n - 1, out.data(), n}, {in.data(), n + 1, out.data(), n}, {in.data(), n, out.data(), n - 1},
        {in.data(), n, out.data(), n + 1}, {nullptr, n, out.data(), n},       {in.data(), n, nullptr, n},
        {in.data(), 0, out.data(), 0},
    };
    for (const Attempt& a : attempts) {
        plat::SetLastError(0);
        // Preset to 99, so a refusal that leaves returned untouched is caught.
        uint32_t returned = 99;
        EXPECT_FALSE(device.Control(h, info.code, a.in, a.inBytes, a.out, a.outBytes, &returned, nullptr))
            << info.name << " in " << a.inBytes << " out " << a.outBytes;
        EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter) << info.name;
        EXPECT_EQ(returned, 0u);
    }
    // The unit counts each refused request for this code, so the count must equal the seven
    // attempts.
    EXPECT_EQ(device.FailureCount(0, info.code), std::size(attempts));
    device.Close(h);
}

// The mapping and cancel codes are left out: their request shapes differ and are checked in their
// own test.
std::vector<ControlCodeInfo> RecordCodes() {
    std::vector<ControlCodeInfo> codes;
    for (const auto& info : kControlCodes) {
        if (info.code != IOCTL_KQWDM_MAP_BUFFER && info.code != IOCTL_KQWDM_CANCEL_BUFFER_MAP) {
            codes.push_back(info);
        }
    }
    return codes;
}

INSTANTIATE_TEST_SUITE_P(RecordCodes, SizeChecks, ::testing::ValuesIn(RecordCodes()),
                         [](const ::testing::TestParamInfo<ControlCodeInfo>& info) {
                             // The test name drops the prefix, so IOCTL_KQWDM_GET_SAMPLE_RATE
                             // appears as GET_SAMPLE_RATE.
                             return std::string(info.param.name).substr(std::string("IOCTL_KQWDM_").size());
                         });

TEST(SizeChecks, MappingAndCancelRequestsCheckTheirOwnShapes) {
    SimulatedDevice device(Units(1));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    // A request for 64 frames. The block is sized for 64 frames of 4-byte samples with 2 inputs
    // and 2 outputs, plus 64 spare bytes, so the pointer offset by 4 still has the needed bytes
    // behind it.
    KQWDM_MAP_BUFFER map{0, 64, 0};
    const uint32_t needed = BlockBytes(64, 4, 2, 2);
    Block block(needed + 64);
    Event done(true);
    plat::Overlapped overlapped{};
    overlapped.hEvent = done.get();
    uint32_t returned = 0;
    struct Attempt {
        const char* what;
        void* in;
        uint32_t inBytes;
        void* out;
        uint32_t outBytes;
        plat::Overlapped* overlapped;
    };
    // Each attempt changes one thing in an otherwise valid mapping request, and each must be
    // refused with invalid parameter.
    const Attempt attempts[] = {
        {"no overlapped record", &map, sizeof map, block.data(), block.length(), nullptr},
        {"short input", &map, sizeof map - 1, block.data(), block.length(), &overlapped},
        {"no input", nullptr, sizeof map, block.data(), block.length(), &overlapped},
        {"no block", &map, sizeof map, nullptr, block.length(), &overlapped},
        {"empty block", &map, sizeof map, block.data(), 0, &overlapped},
        {"block too small", &map, sizeof map, block.data(), needed - 1, &overlapped},
        {"block not 64-aligned", &map, sizeof map, block.data() + 4, needed, &overlapped},
    };
    for (const Attempt& a : attempts) {
        EXPECT_FALSE(device.Control(h, IOCTL_KQWDM_MAP_BUFFER, a.in, a.inBytes, a.out, a.outBytes, &returned,
                                    a.overlapped))
            << a.what;
        EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter) << a.what;
    }
    // Zero frames is refused too, and no mapping request is left pending on the unit.
    map.bufferFrames = 0;
    EXPECT_FALSE(device.Control(h, IOCTL_KQWDM_MAP_BUFFER, &map, sizeof map, block.data(), block.length(), &returned,
                                &overlapped));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter) << "zero frames";
    EXPECT_FALSE(device.Unit(0).mappingPending);

    // A cancel must carry no buffers: four input bytes are refused. With none it succeeds even
    // though nothing is pending.
    uint8_t stray[4] = {};
    EXPECT_FALSE(device.Control(h, IOCTL_KQWDM_CANCEL_BUFFER_MAP, stray, 4, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter);
    EXPECT_TRUE(device.Control(h, IOCTL_KQWDM_CANCEL_BUFFER_MAP, nullptr, 0, nullptr, 0, &returned, nullptr))
        << "a cancel without a pending request has nothing to do";
    device.Close(h);
}

TEST(UnknownCodes, FailWithInvalidFunction) {
    SimulatedDevice device(Units(1));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    uint8_t record[32] = {};
    // Each code must fail as an unknown function, not as a size error, even with a plausible
    // 8-byte record.
    const uint32_t unknown[] = {0u, 0x222048u /* unused function */, 0x222140u /* mapping code, buffered */,
                                CtlCode(0x23, 0x80F, kMethodBuffered, kFileAnyAccess), 0xFFFFFFFFu};
    for (uint32_t code : unknown) {
        uint32_t returned = 0;
        EXPECT_FALSE(device.Control(h, code, record, 8, record, 8, &returned, nullptr)) << std::hex << code;
        EXPECT_EQ(plat::GetLastError(), kErrorInvalidFunction) << std::hex << code;
    }
    device.Close(h);
}

// ---- device paths and handles ----------------------------------------------

struct PathCase {
    const char* path;
    bool opens;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.path; }

class DevicePaths : public ::testing::TestWithParam<PathCase> {};

// Path numbers are unit positions plus one with exactly three digits, so units 1 and 3 open as
// Kqwdm002 and Kqwdm004. Padded, shortened, trailing-space, prefix-less and empty paths must fail
// with file not found.
TEST_P(DevicePaths, OnlyTheExactPathOfAPresentUnitOpens) {
    // units at positions 1 and 3
    SimulatedDevice device(Parse("[unit 1]\n[unit 3]\n"));
    const PathCase& c = GetParam();
    plat::SetLastError(0);
    plat::Handle h = device.Open(c.path);
    EXPECT_EQ(h != plat::kInvalidHandle, c.opens) << c.path;
    if (c.opens) {
        EXPECT_EQ(plat::GetLastError(), 0u);
        EXPECT_TRUE(device.Close(h));
    } else {
        EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound) << c.path;
    }
    // The wide-character path must give the same result as the narrow one.
    const WString wide = Widen(c.path);
    plat::Handle w = device.OpenW(wide.c_str());
    EXPECT_EQ(w != plat::kInvalidHandle, c.opens) << "wide " << c.path;
    if (c.opens) {
        EXPECT_TRUE(device.Close(w));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DevicePaths,
                         ::testing::Values(PathCase{"\\\\.\\Kqwdm002", true}, PathCase{"\\\\.\\Kqwdm004", true},
                                           PathCase{"\\\\.\\Kqwdm001", false}, PathCase{"\\\\.\\Kqwdm003", false},
                                           PathCase{"\\\\.\\Kqwdm000", false}, PathCase{"\\\\.\\Kqwdm005", false},
                                           PathCase{"\\\\.\\Kqwdm0002", false}, PathCase{"\\\\.\\Kqwdm02", false},
                                           PathCase{"\\\\.\\Kqwdm002 ", false}, PathCase{"Kqwdm002", false},
                                           PathCase{"", false}));

TEST(Handles, AreUniquePerOpenAndRefusedOnceClosed) {
    SimulatedDevice device(Units(2));
    plat::Handle a = device.Open(DevicePathA(0).c_str());
    plat::Handle b = device.Open(DevicePathA(0).c_str());
    plat::Handle c = device.Open(DevicePathA(1).c_str());
    ASSERT_NE(a, plat::kInvalidHandle);
    ASSERT_NE(b, plat::kInvalidHandle);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, nullptr);
    // Two opens of the same unit both count toward its open handles.
    EXPECT_EQ(device.Unit(0).openHandles, 2);

    // each handle reaches its own unit
    KQWDM_JOIN_INFO join{};
    join.unitCount = 2;
    // A request through c changes only unit 1's join count; unit 0 stays at 0.
    EXPECT_TRUE(Send(device, c, IOCTL_KQWDM_SET_JOIN_INFO, join));
    EXPECT_EQ(device.PersistentState(1).joinUnitCount, 2);
    EXPECT_EQ(device.PersistentState(0).joinUnitCount, 0);

    EXPECT_TRUE(device.Close(a));
    // A second close of the same handle fails, and so does any request through it.
    EXPECT_FALSE(device.Close(a));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
    KQWDM_UNIT_FLAG flag{};
    EXPECT_FALSE(Send(device, a, IOCTL_KQWDM_GET_UNIT_FLAG, flag));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
    EXPECT_FALSE(device.Close(plat::kInvalidHandle));
    EXPECT_FALSE(device.Close(nullptr));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
    plat::Handle d = device.Open(DevicePathA(0).c_str());
    // A fresh open must not hand back a value that was closed.
    EXPECT_NE(d, a) << "handle values are never reused";
    EXPECT_TRUE(device.Close(b));
    EXPECT_TRUE(device.Close(c));
    EXPECT_TRUE(device.Close(d));
}

TEST(Handles, NullPathsFailWithInvalidParameter) {
    SimulatedDevice device(Units(1));
    EXPECT_EQ(device.Open(nullptr), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter);
    EXPECT_EQ(device.OpenW(nullptr), plat::kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter);
}

TEST(Handles, SecondOpenFollowsThePolicy) {
    for (bool allowed : {true, false}) {
        SimulatedDevice device(Units(1, allowed ? "second-open = yes" : "second-open = no"));
        plat::Handle first = device.Open(DevicePathA(0).c_str());
        ASSERT_NE(first, plat::kInvalidHandle);
        plat::Handle second = device.Open(DevicePathA(0).c_str());
        // With second-open = no, a second handle on an open unit is refused with a sharing
        // violation; closing the first frees the unit again.
        EXPECT_EQ(second != plat::kInvalidHandle, allowed);
        if (allowed) {
            device.Close(second);
        } else {
            EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
        }
        device.Close(first);
        plat::Handle again = device.Open(DevicePathA(0).c_str());
        EXPECT_NE(again, plat::kInvalidHandle) << "the unit opens again once the first handle is closed";
        device.Close(again);
    }
}

TEST(Handles, NoUnitsMeansNoPathOpens) {
    SimulatedDevice device;
    // A device built without a scenario has no units, so every position fails with file not found.
    for (int p = 0; p < kUnitPositions; ++p) {
        EXPECT_EQ(device.Open(DevicePathA(p).c_str()), plat::kInvalidHandle);
        EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    }
}

}  // namespace

namespace {

// A sample-rate request (or another code with the same record) carrying its
// own OVERLAPPED record with the given event, as the driver sends requests.
struct RateRequest {
    // The rate record serves as both input and output. returned and overlapped stay in the object,
    // so the completion can be read later through OverlappedResult.
    explicit RateRequest(plat::Handle event) { overlapped.hEvent = event; }
    bool Send(SimulatedDevice& device, plat::Handle h, uint32_t code = IOCTL_KQWDM_GET_SAMPLE_RATE) {
        return device.Control(h, code, &rate, sizeof rate, &rate, sizeof rate, &returned, &overlapped);
    }
    KQWDM_SAMPLE_RATE rate{};
    plat::Overlapped overlapped{};
    uint32_t returned = 0;
};

// pend-requests: a request with an OVERLAPPED record is left pending and
// completed later with its reply; one without a record is told of success
// before its reply is written.
TEST(PendRequests, RepliesArriveWithTheCompletion) {
    SimulatedDevice device(Units(1, "pend-requests = yes"));
    plat::Handle h = device.Open(DevicePathA(0).c_str());

    Event done(true);
    RateRequest pending(done.get());
    // With pend-requests, a request carrying an OVERLAPPED record reports I/O pending. Once its
    // event fires, OverlappedResult gives the full record length and the rate 48000.
    EXPECT_FALSE(pending.Send(device, h));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorIoPending);
    ASSERT_TRUE(done.Signalled(plat::kInfinite));
    EXPECT_TRUE(device.OverlappedResult(h, &pending.overlapped, &pending.returned, false));
    EXPECT_EQ(pending.returned, sizeof pending.rate);
    EXPECT_EQ(pending.rate.sampleRate, 48000u);

    // Without an OVERLAPPED record the call reports success, but the rate is still 0 afterwards.
    KQWDM_SAMPLE_RATE unsafe{};
    EXPECT_TRUE(Send(device, h, IOCTL_KQWDM_GET_SAMPLE_RATE, unsafe));
    EXPECT_EQ(unsafe.sampleRate, 0u) << "the reply is never written";

    device.Close(h);
}

// The request's event, as the system leaves it: reset as a request starts,
// signalled when it completes. Callers use one event for request after
// request and no longer reset it themselves, so an event left signalled by
// a request answered at once must not end the wait for a pending one.
TEST(PendRequests, OneEventServesRequestAfterRequest) {
    // One event is reused across both devices and every round.
    Event event(true);
    {
        SimulatedDevice device(Units(1));
        plat::Handle h = device.Open(DevicePathA(0).c_str());
        RateRequest request(event.get());
        EXPECT_TRUE(request.Send(device, h));
        EXPECT_TRUE(event.Signalled()) << "answered at once: signalled";
        // The unknown code fails at once, and the event that was signalled before is found not
        // signalled: each request resets it as it starts.
        EXPECT_FALSE(request.Send(device, h, 0x222FFCu));
        EXPECT_FALSE(event.Signalled()) << "failed: not signalled, though it was before";
        device.Close(h);
    }
    SimulatedDevice device(Units(1, "pend-requests = yes"));
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    for (int round = 0; round < 50; ++round) {
        // Each round leaves the event signalled before sending, so a wait that ended on the stale
        // signal would return before the reply. Fifty rounds give that ordering repeated chances
        // to show.
        plat::SetEvent(event.get());  // as a request answered at once leaves it
        RateRequest request(event.get());
        ASSERT_FALSE(request.Send(device, h));
        ASSERT_EQ(plat::GetLastError(), plat::kErrorIoPending);
        ASSERT_TRUE(device.OverlappedResult(h, &request.overlapped, &request.returned, true))
            << "round " << round << ": the wait ended before the completion, error " << plat::GetLastError();
        EXPECT_EQ(request.rate.sampleRate, 48000u);
    }
    device.Close(h);
}

}  // namespace
