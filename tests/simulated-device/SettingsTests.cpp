// The settings record and the join information as the two programs see them.
#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;

namespace {

// Drives the settings-record and join-info requests through SimulatedDevice, the way a host and a
// settings program would, using ReadOnce, WriteOnce and Send. A write's reply depends on whether
// any unit streams and on whether light-load-midi-in changes. Replies forced through
// ForceWriteReplies or the scenario's write-replies key come first, in order, until they run out.
// Join info is kept per unit and cleared when the unit is unregistered. SetStreaming sends a start
// or a stop with zeroed arguments on one handle.
void SetStreaming(SimulatedDevice& device, plat::Handle h, bool on) {
    if (on) {
        KQWDM_START_STREAM start{};
        EXPECT_TRUE(Send(device, h, IOCTL_KQWDM_START_STREAM, start));
    } else {
        KQWDM_STOP_STREAM stop{};
        EXPECT_TRUE(Send(device, h, IOCTL_KQWDM_STOP_STREAM, stop));
    }
}

// One write case: whether unit 1 streams, light-load-midi-in before and in the write, the reply
// WriteOnce must return, and whether buffer level 2 ends up stored.
struct WriteCase {
    const char* name;
    bool otherUnitStreams;
    int32_t storedLightLoad;  // before the write
    int32_t writtenLightLoad;
    int32_t reply;
    bool stored;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteReplies : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteReplies, SayWhatTheUnitDidWithTheRecord) {
    // Unit 0 starts at the default buffer level 5, so reading 5 after the write means nothing was
    // stored. replyStatus reads back as 1 in every case.
    const WriteCase& c = GetParam();
    SimulatedDevice device(Parse("[unit 0]\nlight-load-midi-in = " + std::to_string(c.storedLightLoad) +
                                 "\n[unit 1]\n"));
    plat::Handle host = device.Open(DevicePathA(1).c_str());
    SetStreaming(device, host, c.otherUnitStreams);

    SettingsRecord record = ReadOnce(device, 0);
    record.bufferLevel = 2;
    record.lightLoadMidiIn = c.writtenLightLoad;
    EXPECT_EQ(WriteOnce(device, 0, record), c.reply);
    const SettingsRecord after = ReadOnce(device, 0);
    EXPECT_EQ(after.bufferLevel, c.stored ? 2 : 5);
    EXPECT_EQ(after.replyStatus, 1);
    device.Close(host);
}

// Reply 0 means stored, 2 means stored with a changed light-load setting, and 1 means in use and
// nothing stored. Writing 5 over a stored 1 gives 0, because any nonzero value counts as on. When
// a unit streams, 1 is returned even if light-load also changed.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteReplies,
    ::testing::Values(WriteCase{"LevelOnlyIsAccepted", false, 0, 0, 0, true},
                      WriteCase{"LightLoadOnNeedsAPowerCycle", false, 0, 1, 2, true},
                      WriteCase{"LightLoadOffNeedsAPowerCycle", false, 1, 0, 2, true},
                      WriteCase{"LightLoadIsABoolean", false, 1, 5, 0, true},
                      WriteCase{"InUseWhileAnyUnitStreams", true, 0, 0, 1, false},
                      WriteCase{"InUseWinsOverPowerCycle", true, 0, 1, 1, false}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Because replyStatus was written as 0 and a later read returns 1, while the first
// kSettingsCarriedBytes bytes still compare equal, replyStatus must lie after those bytes. Entry 2
// of the default table is 48000, and entry 7 is empty.
TEST(Settings, AReadCarriesTheWholeRecordAndAWriteIsEchoed) {
    SimulatedDevice device(Units(1));
    SettingsRecord read = ReadOnce(device, 0);
    EXPECT_EQ(read.replyStatus, 1);
    EXPECT_EQ(read.rateEntries[2].sampleRate, 48000u);
    EXPECT_EQ(read.rateEntries[2].values[1], -96);
    EXPECT_EQ(read.rateEntries[7].sampleRate, 0u);

    SettingsRecord written = read;
    written.optionD = 77;
    written.rateEntries[9].sampleRate = 12345;
    written.replyStatus = 0;
    plat::Handle h = device.Open(DevicePathA(0).c_str());
    SettingsRecord echo = written;
    ASSERT_TRUE(Send(device, h, IOCTL_KQWDM_SET_SETTINGS, echo));
    EXPECT_EQ(std::memcmp(&echo, &written, kSettingsCarriedBytes), 0) << "the first 324 bytes come back as sent";
    device.Close(h);

    const SettingsRecord back = ReadOnce(device, 0);
    EXPECT_EQ(std::memcmp(&back, &written, kSettingsCarriedBytes), 0) << "and are what the unit keeps";
}

// The forced replies {1, 2} apply only to unit 0, one per write and in order. Reply 1 stores
// nothing, reply 2 stores, and once the list is used up the computed reply 0 returns. Position 4
// is refused on this two-unit device.
TEST(Settings, ForcedRepliesComeInOrderThenTheComputedOnes) {
    SimulatedDevice device(Units(2));
    ASSERT_TRUE(device.ForceWriteReplies(0, {1, 2}));
    SettingsRecord record = ReadOnce(device, 0);
    record.bufferLevel = 3;
    EXPECT_EQ(WriteOnce(device, 0, record), 1);
    EXPECT_EQ(ReadOnce(device, 0).bufferLevel, 5) << "an in-use reply stores nothing";
    EXPECT_EQ(WriteOnce(device, 1, record), 0) << "the other unit is not forced";
    EXPECT_EQ(WriteOnce(device, 0, record), 2);
    EXPECT_EQ(ReadOnce(device, 0).bufferLevel, 3);
    EXPECT_EQ(WriteOnce(device, 0, record), 0);
    EXPECT_FALSE(device.ForceWriteReplies(4, {1}));
}

TEST(Settings, ForcedRepliesFromTheScenario) {
    SimulatedDevice device(Parse("[unit 0]\nwrite-replies = 1 1 3\n"));
    const SettingsRecord record = ReadOnce(device, 0);
    EXPECT_EQ(WriteOnce(device, 0, record), 1);
    EXPECT_EQ(WriteOnce(device, 0, record), 1);
    EXPECT_EQ(WriteOnce(device, 0, record), 3);
    EXPECT_EQ(WriteOnce(device, 0, record), 0);
}

// Closing the streaming handle without a stop must end the in-use state, so the next write gets 0.
TEST(Settings, AHostThatGoesAwayWithoutStoppingNoLongerHoldsTheDevice) {
    SimulatedDevice device(Units(1));
    plat::Handle host = device.Open(DevicePathA(0).c_str());
    SetStreaming(device, host, true);
    const SettingsRecord record = ReadOnce(device, 0);
    EXPECT_EQ(WriteOnce(device, 0, record), 1);
    device.Close(host);
    EXPECT_EQ(WriteOnce(device, 0, record), 0);
}

// Registers unit 0 as master and announces two units at 48000 on it. Unit 1 must then report no
// join info, and unregistering unit 0 must clear what it announced.
TEST(JoinInfo, IsStoredPerUnitAndClearedWhenTheDriverLetsGo) {
    SimulatedDevice device(Units(2));
    plat::Handle h0 = device.Open(DevicePathA(0).c_str());
    plat::Handle h1 = device.Open(DevicePathA(1).c_str());
    KQWDM_REGISTRATION registration{};
    registration.masterFlag = 1;
    ASSERT_TRUE(Send(device, h0, IOCTL_KQWDM_REGISTER_UNIT, registration));
    KQWDM_JOIN_INFO set{};
    set.unitCount = 2;
    set.sampleRate = 48000;
    ASSERT_TRUE(Send(device, h0, IOCTL_KQWDM_SET_JOIN_INFO, set));

    KQWDM_JOIN_INFO get{};
    ASSERT_TRUE(Send(device, h0, IOCTL_KQWDM_GET_JOIN_INFO, get));
    EXPECT_EQ(get.unitCount, 2);
    EXPECT_EQ(get.sampleRate, 48000u);
    KQWDM_JOIN_INFO other{};
    ASSERT_TRUE(Send(device, h1, IOCTL_KQWDM_GET_JOIN_INFO, other));
    EXPECT_EQ(other.unitCount, 0) << "never announced on this unit";

    ASSERT_TRUE(Send(device, h0, IOCTL_KQWDM_UNREGISTER_UNIT, registration));
    ASSERT_TRUE(Send(device, h0, IOCTL_KQWDM_GET_JOIN_INFO, get));
    EXPECT_EQ(get.unitCount, 0);
    device.Close(h0);
    device.Close(h1);
}

// The join key presets 2 units at 96000, and same-as copies that to unit 1, so both units report
// it without any announcement.
TEST(JoinInfo, ThePresetOfTheScenarioIsReported) {
    SimulatedDevice device(Parse("[unit 0]\njoin = 2 96000\n[unit 1]\nsame-as = 0\n"));
    for (int p = 0; p < 2; ++p) {
        plat::Handle h = device.Open(DevicePathA(p).c_str());
        KQWDM_JOIN_INFO get{};
        ASSERT_TRUE(Send(device, h, IOCTL_KQWDM_GET_JOIN_INFO, get));
        EXPECT_EQ(get.unitCount, 2);
        EXPECT_EQ(get.sampleRate, 96000u);
        device.Close(h);
    }
}

}  // namespace
