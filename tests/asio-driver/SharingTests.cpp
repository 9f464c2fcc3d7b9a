// Two programs on one device: A streams and checks every input half it gets
// against the device's test signal, bit for bit; B loads the driver, tries
// to set up buffers and start, stops, disposes and goes away. B learns that
// the device is in use; A loses nothing, under both answers the kernel
// driver may give to B's registration. (Both driver objects live in this
// process: the kernel driver tells holders apart by handle, so this is what
// a second process sees too.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "simulated-device/TestSignal.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using namespace kq::kqwdm;

struct SharingCase {
    const char* name;
    sim::HeldUnitPolicy policy;
};

void PrintTo(const SharingCase& c, std::ostream* out) { *out << c.name; }

std::string ErrorMessageOf(AsioOurs& driver) {
    char text[kErrorMessageBytes];
    driver.getErrorMessage(text);
    return text;
}

// What A saw, per input channel, written on the notification thread and read
// after stop.
struct InputCheck {
    int mismatches = 0;      // halves that are not the test signal from their first frame
    int repeats = 0;         // halves whose first frame is the one seen two switches before
    uint64_t lastFirst[2] = {sim::kNoFrame, sim::kNoFrame};  // per half
};

class SharedDevice : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharedDevice, SecondProgramNeverSilencesTheFirst) {
    sim::Scenario scenario = test::ShapedScenario({0, 1});
    scenario.heldUnit = GetParam().policy;
    test::InstalledDevice installed(scenario);
    sim::SimulatedDevice& device = installed.Device();

    AsioOurs a(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(a);
    int32_t min = 0, max = 0, frames = 0, granularity = 0;
    ASSERT_EQ(a.getBufferSize(&min, &max, &frames, &granularity), ASE_OK);
    constexpr int kInputsPerUnit = 2;
    std::vector<InputCheck> checks(2 * kInputsPerUnit);
    host.onSwitch = [&](int n, int32_t index) {
        if (n == 0) {
            return;  // on the host's thread, before any unit started
        }
        for (const ASIOBufferInfo& info : infos) {
            if (info.isInput == ASIOFalse) {
                continue;
            }
            const int unit = info.channelNum / kInputsPerUnit;
            const int channel = info.channelNum % kInputsPerUnit;
            InputCheck& check = checks[static_cast<std::size_t>(info.channelNum)];
            const uint64_t first = device.Unit(unit).halfFirstFrame[index];
            const auto* half = static_cast<const uint8_t*>(info.buffers[index]);
            for (int32_t i = 0; i < frames; ++i) {
                int32_t sample = 0;
                std::memcpy(&sample, half + 4 * i, 4);
                const int32_t expected =
                    first == sim::kNoFrame ? 0 : sim::TestSignalSample(unit, channel, first + static_cast<uint64_t>(i), 4);
                if (sample != expected) {
                    ++check.mismatches;
                    break;
                }
            }
            if (first != sim::kNoFrame && first == check.lastFirst[index]) {
                ++check.repeats;
            }
            check.lastFirst[index] = first;
        }
    };
    ASSERT_EQ(a.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks()), ASE_OK);
    ASSERT_EQ(a.start(), ASE_OK);
    ASSERT_TRUE(test::Eventually([&] { return host.Switches() >= 20; }));

    {
        AsioOurs b(nullptr);
        ASIOCallbacks quiet{};
        std::vector<ASIOBufferInfo> bInfos(infos);
        if (GetParam().policy == sim::HeldUnitPolicy::RefuseRegistration) {
            EXPECT_EQ(b.init(nullptr), ASIOFalse);
            EXPECT_EQ(ErrorMessageOf(b), kInUseMessage);
            EXPECT_EQ(b.createBuffers(bInfos.data(), static_cast<int32_t>(bInfos.size()), frames, &quiet),
                      ASE_NotPresent);
            EXPECT_EQ(b.start(), ASE_NotPresent);
            EXPECT_EQ(b.stop(), ASE_NotPresent);
            EXPECT_EQ(b.disposeBuffers(), ASE_NotPresent);
        } else {
            EXPECT_EQ(b.init(nullptr), ASIOTrue);
            EXPECT_EQ(ErrorMessageOf(b), "");
            EXPECT_EQ(b.createBuffers(bInfos.data(), static_cast<int32_t>(bInfos.size()), frames, &quiet),
                      ASE_NoMemory);
            EXPECT_EQ(ErrorMessageOf(b), kInUseMessage);
            EXPECT_EQ(b.start(), ASE_InvalidMode);
            EXPECT_EQ(b.stop(), ASE_InvalidMode);
            EXPECT_EQ(b.disposeBuffers(), ASE_InvalidMode);
        }
    }
    const int afterB = host.Switches();
    ASSERT_TRUE(test::Eventually([&] { return host.Switches() >= afterB + 40; }));

    // The settings program still hears "in use".
    plat::Handle unit0 = device.Open(DevicePathA(0).c_str());
    SettingsRecord record = sim::UnitScenario::DefaultUnitSettings();
    uint32_t returned = 0;
    ASSERT_TRUE(device.Control(unit0, IOCTL_KQWDM_SET_SETTINGS, &record, sizeof record, &record, sizeof record,
                               &returned, nullptr));
    EXPECT_EQ(record.replyStatus, 1);
    device.Close(unit0);
    for (int p = 0; p < 2; ++p) {
        const sim::UnitPersistentState state = device.PersistentState(p);
        EXPECT_EQ(state.streaming, 1u) << "unit " << p;
        EXPECT_EQ(state.registered, 1u) << "unit " << p;
        EXPECT_EQ(state.joinUnitCount, 2) << "unit " << p;
    }
    EXPECT_TRUE(device.Clock().running);

    ASSERT_EQ(a.stop(), ASE_OK);
    // A half the device left alone for want of a poll may repeat (a loaded
    // machine); any other repeat is a half that was not recorded.
    const uint64_t missed = device.Clock().missedHalves;
    for (std::size_t ch = 0; ch < checks.size(); ++ch) {
        EXPECT_EQ(checks[ch].mismatches, 0) << "input " << ch;
        EXPECT_LE(static_cast<uint64_t>(checks[ch].repeats), missed) << "input " << ch;
    }
    EXPECT_EQ(host.ResetRequests(), 0);
    EXPECT_EQ(a.disposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, SharedDevice,
    ::testing::Values(SharingCase{"RefuseRegistration", sim::HeldUnitPolicy::RefuseRegistration},
                      SharingCase{"RefuseUse", sim::HeldUnitPolicy::RefuseUse}),
    [](const ::testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::asio
