// A host that misuses the interface: null pointers wherever a host may pass
// them, channel numbers and channel counts out of range, buffer sizes that
// cannot be, every call in the wrong state or twice, calls from inside the
// host's own buffer switch, the last release while streaming. Every row gets
// a defined answer; afterwards the driver still streams (unless the row
// released it) and, once released, leaves nothing in the device.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"
#include "tests/reliability-driver/DriverChecks.h"

namespace kq::asio::reliability {
namespace {

// How far each row's Rig brings the driver before the row's call: NoDevice installs an empty
// scenario, Discovered only constructs the driver over two units, Buffers also creates buffers for
// every channel at kFrames, and Streaming also starts and waits for two buffer switches.
enum class State { NoDevice, Discovered, Buffers, Streaming };

// What a row may ask the driver to do from inside the host's buffer switch.
enum class InCallback { Nothing, Stop, DisposeBuffers };

// Two joined units with two inputs and two outputs each: 4 channels a
// direction, granularity 48, maximum 3072, preferred 48.
struct Rig {
    // The members are initialized in declaration order, so the device port is installed before the
    // driver is constructed, and the driver exists before AllChannels builds infos from it;
    // reordering the member declarations would break both.
    explicit Rig(State state)
        : installed(state == State::NoDevice ? sim::Scenario() : test::ShapedScenario({0, 1})),
          driver(std::make_unique<AsioOurs>(nullptr)),
          infos(test::AllChannels(*driver)) {
        // Runs on the driver's notification thread for each buffer switch; from switch number 3 on
        // it performs any requested action once, and the test thread reads the outcome through the
        // atomics below.
        host.onSwitch = [this](int n, int32_t) {
            if (n >= 3 && !callbackDone.load()) {
                // The exchange takes the action and clears it in one step, so a switch that
                // arrives before callbackDone is set finds Nothing and cannot run stop or
                // disposeBuffers a second time.
                const InCallback action = inCallback.exchange(InCallback::Nothing);
                if (action != InCallback::Nothing) {
                    callbackResult = action == InCallback::Stop ? driver->stop() : driver->disposeBuffers();
                    callbackDone = true;
                }
            }
        };
        if (state == State::Buffers || state == State::Streaming) {
            EXPECT_EQ(CreateAll(kFrames), ASE_OK);
        }
        if (state == State::Streaming) {
            EXPECT_EQ(driver->start(), ASE_OK);
            // Waiting for two switches means a Streaming row begins from a stream that is already
            // delivering, not one that was merely started.
            EXPECT_TRUE(test::StreamDelivers([&] { return host.Switches() >= 2; }));
        }
    }
    // Covers every channel that AllChannels listed, at the given frame count.
    ASIOError CreateAll(int32_t frames) {
        return driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks());
    }
    // Runs the action from inside the fourth buffer switch of a new start;
    // its result.
    ASIOError FromCallback(InCallback action) {
        // Set before start so the first switch that qualifies already sees the action.
        inCallback = action;
        EXPECT_EQ(driver->start(), ASE_OK);
        // Waits on callbackDone rather than on a switch count, because a stop or dispose from
        // inside the callback ends the switches.
        EXPECT_TRUE(test::StreamDelivers([&] { return callbackDone.load(); }));
        return callbackResult.load();
    }
    // Afterwards: the driver still streams, and released, leaves nothing.
    void Finish() {
        // init succeeds only with a driver that finds its units, so NoDevice rows and the row that
        // released the driver skip the stream check; new buffers are created over whatever the row
        // left, which CreateBuffersTwice shows is accepted.
        if (driver && driver->init(nullptr) == ASIOTrue) {
            EXPECT_EQ(CreateAll(kFrames), ASE_OK);
            EXPECT_EQ(driver->start(), ASE_OK);
            // Counted after the new start, so the stream must advance two further switches from
            // this point for the check to pass.
            const int switches = host.Switches();
            EXPECT_TRUE(test::StreamDelivers([&] { return host.Switches() >= switches + 2; }))
                << "no stream after the row";
            EXPECT_EQ(driver->stop(), ASE_OK);
            EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
        }
        // The driver is destroyed first, so ExpectDeviceReleased checks what its release left in
        // the device.
        driver.reset();
        ExpectDeviceReleased(installed.Device());
    }

    // Equal to the granularity and the preferred size of the Rig's units, so it is a size the
    // driver should accept.
    static constexpr int32_t kFrames = 48;
    test::InstalledDevice installed;
    test::TestHost host;
    std::unique_ptr<AsioOurs> driver;
    std::vector<ASIOBufferInfo> infos;
    // Shared between the test thread and the notification thread, hence atomic.
    std::atomic<InCallback> inCallback{InCallback::Nothing};
    std::atomic<bool> callbackDone{false};
    std::atomic<ASIOError> callbackResult{ASE_OK};
};

// One row of the table; call returns int64_t so ASIOError, ASIOBool and HRESULT answers can all be
// compared against expected in a single column.
struct MisuseCase {
    const char* name;
    State state;
    std::function<int64_t(Rig&)> call;
    int64_t expected;
};

// Lets gtest print a row by its name rather than by its bytes.
void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Asks for one channel's info with the name prefilled with '#'; on a refusal the name's first byte
// and the zero-initialized type must be unchanged, which shows a refused call writes nothing.
ASIOError ChannelInfo(Rig& r, ASIOBool isInput, int32_t channel) {
    ASIOChannelInfo info{};
    info.channel = channel;
    info.isInput = isInput;
    std::memset(info.name, '#', sizeof info.name);
    const ASIOError result = r.driver->getChannelInfo(&info);
    if (result != ASE_OK) {
        EXPECT_EQ(info.name[0], '#') << "written although refused";
        EXPECT_EQ(info.type, 0);
    }
    return result;
}

// The vector is taken by value, so the buffer pointers the driver writes land in this copy and the
// caller's vector stays as it was.
ASIOError Create(Rig& r, std::vector<ASIOBufferInfo> infos, int32_t frames = Rig::kFrames) {
    return r.driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, r.host.Callbacks());
}

// A single entry, so the channel number is the only thing that can be refused.
ASIOError CreateOne(Rig& r, ASIOBool isInput, int32_t channel) {
    return Create(r, {ASIOBufferInfo{isInput, channel, {nullptr, nullptr}}});
}

// Input channel 0 exists on the Rig's units, so a refusal here comes from the frame count alone.
ASIOError CreateSized(Rig& r, int32_t frames) { return Create(r, {ASIOBufferInfo{ASIOTrue, 0, {nullptr, nullptr}}}, frames); }

// Offers count entries of room with a sentinel index of -7; the driver must report one source in
// count whatever room was offered, and on success the untouched -7 shows no entry was written.
ASIOError ClockSources(Rig& r, int32_t count) {
    ASIOClockSource clock{};
    clock.index = -7;
    const ASIOError result = r.driver->getClockSources(&clock, &count);
    EXPECT_EQ(count, 1);
    if (result == ASE_OK) {
        EXPECT_EQ(clock.index, -7) << "an entry written without room for it";
    }
    return result;
}

// Each row names the state the Rig reaches, the misuse, and the one answer it must get; rows with
// a lambda body also check that refused calls leave their outputs untouched.
const MisuseCase kMisuseCases[] = {
    // ---- no device: everything that needs a unit says so, null or not ----
    {"NoDeviceInit", State::NoDevice, [](Rig& r) { return r.driver->init(nullptr); }, ASIOFalse},
    {"NoDeviceGetChannelsNull", State::NoDevice, [](Rig& r) { return r.driver->getChannels(nullptr, nullptr); },
     ASE_NotPresent},
    {"NoDeviceGetChannelInfoNull", State::NoDevice, [](Rig& r) { return r.driver->getChannelInfo(nullptr); },
     ASE_NotPresent},
    {"NoDeviceGetBufferSizeNull", State::NoDevice,
     [](Rig& r) { return r.driver->getBufferSize(nullptr, nullptr, nullptr, nullptr); }, ASE_NotPresent},
    {"NoDeviceGetLatenciesNull", State::NoDevice, [](Rig& r) { return r.driver->getLatencies(nullptr, nullptr); },
     ASE_NotPresent},
    {"NoDeviceGetSampleRateNull", State::NoDevice, [](Rig& r) { return r.driver->getSampleRate(nullptr); },
     ASE_NotPresent},
    {"NoDeviceCanSampleRateNaN", State::NoDevice, [](Rig& r) { return r.driver->canSampleRate(kNaN); },
     ASE_NotPresent},
    {"NoDeviceSetSampleRate", State::NoDevice, [](Rig& r) { return r.driver->setSampleRate(48000); },
     ASE_NotPresent},
    {"NoDeviceGetClockSourcesNull", State::NoDevice,
     [](Rig& r) { return r.driver->getClockSources(nullptr, nullptr); }, ASE_NotPresent},
    {"NoDeviceSetClockSource", State::NoDevice, [](Rig& r) { return r.driver->setClockSource(5); }, ASE_NotPresent},
    {"NoDeviceGetSamplePositionNull", State::NoDevice,
     [](Rig& r) { return r.driver->getSamplePosition(nullptr, nullptr); }, ASE_NotPresent},
    {"NoDeviceCreateBuffersGarbage", State::NoDevice,
     [](Rig& r) { return r.driver->createBuffers(nullptr, INT_MAX, -1, nullptr); }, ASE_NotPresent},
    {"NoDeviceDisposeBuffers", State::NoDevice, [](Rig& r) { return r.driver->disposeBuffers(); }, ASE_NotPresent},
    {"NoDeviceStart", State::NoDevice, [](Rig& r) { return r.driver->start(); }, ASE_NotPresent},
    {"NoDeviceStop", State::NoDevice, [](Rig& r) { return r.driver->stop(); }, ASE_NotPresent},
    {"NoDeviceFutureMostNegative", State::NoDevice, [](Rig& r) { return r.driver->future(INT_MIN, nullptr); },
     ASE_InvalidParameter},
    {"NoDeviceOutputReady", State::NoDevice, [](Rig& r) { return r.driver->outputReady(); }, ASE_OK},
    {"NoDeviceControlPanel", State::NoDevice, [](Rig& r) { return r.driver->controlPanel(); }, ASE_OK},
    {"NoDeviceNameAndMessageNull", State::NoDevice,
     [](Rig& r) {
         // getDriverName and getErrorMessage return no status, so this row only shows that neither
         // call brings the test down on a null pointer.
         r.driver->getDriverName(nullptr);
         r.driver->getErrorMessage(nullptr);
         return int64_t{ASE_OK};
     },
     ASE_OK},

    // ---- null pointers with a device ----
    {"GetChannelsNullInputs", State::Discovered,
     [](Rig& r) {
         // The -1 must survive: a refusal for the missing input pointer writes no output count
         // either.
         int32_t outputs = -1;
         const ASIOError result = r.driver->getChannels(nullptr, &outputs);
         EXPECT_EQ(outputs, -1);
         return result;
     },
     ASE_InvalidParameter},
    {"GetChannelsNullOutputs", State::Discovered,
     [](Rig& r) {
         int32_t inputs = -1;
         return r.driver->getChannels(&inputs, nullptr);
     },
     ASE_InvalidParameter},
    {"GetChannelInfoNull", State::Discovered, [](Rig& r) { return r.driver->getChannelInfo(nullptr); },
     ASE_InvalidParameter},
    {"GetBufferSizeNullGranularity", State::Discovered,
     [](Rig& r) {
         // The minimum stays -1, so the refusal for the null granularity does not write the
         // minimum first.
         int32_t a = -1, b = -1, c = -1;
         const ASIOError result = r.driver->getBufferSize(&a, &b, &c, nullptr);
         EXPECT_EQ(a, -1);
         return result;
     },
     ASE_InvalidParameter},
    {"GetBufferSizeNullMinimum", State::Discovered,
     [](Rig& r) {
         int32_t b = -1, c = -1, d = -1;
         return r.driver->getBufferSize(nullptr, &b, &c, &d);
     },
     ASE_InvalidParameter},
    {"GetLatenciesNullOutput", State::Streaming,
     [](Rig& r) {
         // Streaming, so a latency could be reported, yet the null output pointer is still
         // refused.
         int32_t input = -1;
         return r.driver->getLatencies(&input, nullptr);
     },
     ASE_InvalidParameter},
    {"GetSampleRateNull", State::Discovered, [](Rig& r) { return r.driver->getSampleRate(nullptr); },
     ASE_InvalidParameter},
    {"GetClockSourcesNullArray", State::Discovered,
     [](Rig& r) {
         // A positive count with a null array is refused rather than read as no room.
         int32_t count = 4;
         return r.driver->getClockSources(nullptr, &count);
     },
     ASE_InvalidParameter},
    {"GetClockSourcesNullCount", State::Discovered,
     [](Rig& r) {
         ASIOClockSource clock{};
         return r.driver->getClockSources(&clock, nullptr);
     },
     ASE_InvalidParameter},
    {"GetSamplePositionNullTime", State::Streaming,
     [](Rig& r) {
         ASIOSamples samples{};
         return r.driver->getSamplePosition(&samples, nullptr);
     },
     ASE_InvalidParameter},
    {"GetSamplePositionNullSamples", State::Discovered,
     [](Rig& r) {
         // The same check for the other pointer, here without a stream.
         ASIOTimeStamp stamp{};
         return r.driver->getSamplePosition(nullptr, &stamp);
     },
     ASE_InvalidParameter},
    {"CreateBuffersNullCallbacks", State::Discovered,
     [](Rig& r) { return r.driver->createBuffers(r.infos.data(), 2, Rig::kFrames, nullptr); }, ASE_InvalidParameter},
    {"CreateBuffersNullArray", State::Discovered,
     [](Rig& r) { return r.driver->createBuffers(nullptr, 1, Rig::kFrames, r.host.Callbacks()); },
     ASE_InvalidParameter},
    {"CreateBuffersNullArrayNoChannels", State::Discovered,
     [](Rig& r) { return r.driver->createBuffers(nullptr, 0, Rig::kFrames, r.host.Callbacks()); }, ASE_OK},
    // Callbacks whose functions are all null: streamed without calling them.
    {"StreamWithNullCallbackFunctions", State::Discovered,
     [](Rig& r) {
         // Static so the zeroed callbacks outlive the lambda, since the driver keeps the pointer
         // until Finish creates buffers with the host's callbacks.
         static ASIOCallbacks empty{};
         EXPECT_EQ(r.driver->createBuffers(r.infos.data(), 2, Rig::kFrames, &empty), ASE_OK);
         const ASIOError started = r.driver->start();
         // With no bufferSwitch to count, progress is measured in device clock polls; three more
         // polls show the stream runs without any of the null functions being called.
         const uint64_t polls = r.installed.Device().Clock().polls;
         EXPECT_TRUE(test::StreamDelivers([&] { return r.installed.Device().Clock().polls >= polls + 3; }));
         // A reset request is sent while the callback functions are null, and it must not bring
         // the row down.
         r.driver->OnResetRequest();
         EXPECT_EQ(r.driver->stop(), ASE_OK);
         return started;
     },
     ASE_OK},

    // ---- channel numbers and counts out of range ----
    {"ChannelInfoInputMinusOne", State::Discovered, [](Rig& r) { return ChannelInfo(r, ASIOTrue, -1); },
     ASE_InvalidParameter},
    {"ChannelInfoInputMostNegative", State::Discovered, [](Rig& r) { return ChannelInfo(r, ASIOTrue, INT_MIN); },
     ASE_InvalidParameter},
    {"ChannelInfoInputJustBeyond", State::Discovered, [](Rig& r) { return ChannelInfo(r, ASIOTrue, 4); },
     ASE_InvalidParameter},
    {"ChannelInfoOutputBeyondTheTables", State::Discovered, [](Rig& r) { return ChannelInfo(r, ASIOFalse, 256); },
     ASE_InvalidParameter},
    {"ChannelInfoOutputLargest", State::Discovered, [](Rig& r) { return ChannelInfo(r, ASIOFalse, INT_MAX); },
     ASE_InvalidParameter},
    {"ChannelInfoAnyNonzeroIsInput", State::Discovered, [](Rig& r) { return ChannelInfo(r, 77, 3); }, ASE_OK},
    {"CreateBuffersChannelMinusOne", State::Discovered, [](Rig& r) { return CreateOne(r, ASIOTrue, -1); },
     ASE_InvalidParameter},
    {"CreateBuffersChannelJustBeyond", State::Discovered, [](Rig& r) { return CreateOne(r, ASIOFalse, 4); },
     ASE_InvalidParameter},
    {"CreateBuffersChannelBeyondTheTables", State::Discovered, [](Rig& r) { return CreateOne(r, ASIOTrue, 1019); },
     ASE_InvalidParameter},
    {"CreateBuffersChannelLargest", State::Discovered, [](Rig& r) { return CreateOne(r, ASIOFalse, INT_MAX); },
     ASE_InvalidParameter},
    {"CreateBuffersChannelMostNegative", State::Discovered, [](Rig& r) { return CreateOne(r, ASIOTrue, INT_MIN); },
     ASE_InvalidParameter},
    {"CreateBuffersFiveInputsOfFour", State::Discovered,
     [](Rig& r) { return Create(r, std::vector<ASIOBufferInfo>(5, ASIOBufferInfo{ASIOTrue, 0, {nullptr, nullptr}})); },
     ASE_InvalidParameter},
    {"CreateBuffersMoreEntriesThanChannels", State::Discovered,
     [](Rig& r) {
         // One entry more than the Rig has channels, made with a duplicate input 0: refused on the
         // total count, although duplicates alone are accepted, as CreateBuffersSameChannelTwice
         // shows.
         std::vector<ASIOBufferInfo> infos = r.infos;
         infos.push_back(ASIOBufferInfo{ASIOTrue, 0, {nullptr, nullptr}});
         return Create(r, infos);
     },
     ASE_InvalidParameter},
    // A count far beyond the array: refused before the array is read.
    {"CreateBuffersCountFarBeyondTheArray", State::Discovered,
     [](Rig& r) {
         // INT_MAX exceeds the Rig's 8 channels in all, so ASE_InvalidParameter follows from the
         // count alone.
         ASIOBufferInfo one{ASIOTrue, 0, {nullptr, nullptr}};
         return r.driver->createBuffers(&one, INT_MAX, Rig::kFrames, r.host.Callbacks());
     },
     ASE_InvalidParameter},
    {"CreateBuffersCountNegative", State::Discovered,
     [](Rig& r) { return r.driver->createBuffers(nullptr, -1, Rig::kFrames, r.host.Callbacks()); }, ASE_OK},
    {"CreateBuffersCountMostNegative", State::Discovered,
     [](Rig& r) { return r.driver->createBuffers(r.infos.data(), INT_MIN, Rig::kFrames, r.host.Callbacks()); },
     ASE_OK},
    {"CreateBuffersSameChannelTwice", State::Discovered,
     [](Rig& r) {
         // Two entries for output 1: accepted, both get the same first-half buffer, and the second
         // half is allocated as well.
         std::vector<ASIOBufferInfo> infos(2, ASIOBufferInfo{ASIOFalse, 1, {nullptr, nullptr}});
         const ASIOError result = r.driver->createBuffers(infos.data(), 2, Rig::kFrames, r.host.Callbacks());
         EXPECT_EQ(infos[0].buffers[0], infos[1].buffers[0]);
         EXPECT_NE(infos[0].buffers[1], nullptr);
         return result;
     },
     ASE_OK},

    // ---- buffer sizes that cannot be ----
    {"CreateBuffersSizeZero", State::Discovered, [](Rig& r) { return CreateSized(r, 0); }, ASE_NoMemory},
    {"CreateBuffersSizeNegative", State::Discovered, [](Rig& r) { return CreateSized(r, -48); }, ASE_NoMemory},
    {"CreateBuffersSizeMostNegative", State::Discovered, [](Rig& r) { return CreateSized(r, INT_MIN); },
     ASE_NoMemory},
    {"CreateBuffersSizeLargest", State::Discovered, [](Rig& r) { return CreateSized(r, INT_MAX); }, ASE_NoMemory},
    {"CreateBuffersSizeOffTheGranularity", State::Discovered, [](Rig& r) { return CreateSized(r, 47); },
     ASE_NoMemory},
    {"CreateBuffersSizeAboveTheMaximum", State::Discovered, [](Rig& r) { return CreateSized(r, 3072 + 48); },
     ASE_NoMemory},

    // ---- rates, clocks, selectors ----
    {"CanSampleRateNaN", State::Discovered, [](Rig& r) { return r.driver->canSampleRate(kNaN); }, ASE_NoClock},
    {"CanSampleRateInfinite", State::Discovered, [](Rig& r) { return r.driver->canSampleRate(kInfinity); },
     ASE_NoClock},
    {"CanSampleRateMinusInfinite", State::Discovered, [](Rig& r) { return r.driver->canSampleRate(-kInfinity); },
     ASE_NoClock},
    {"CanSampleRateNegative", State::Discovered, [](Rig& r) { return r.driver->canSampleRate(-48000); },
     ASE_NoClock},
    {"CanSampleRateLargest", State::Discovered, [](Rig& r) { return r.driver->canSampleRate(DBL_MAX); },
     ASE_NoClock},
    {"SetSampleRateOther", State::Streaming, [](Rig& r) { return r.driver->setSampleRate(44100); }, ASE_NoClock},
    {"GetClockSourcesNoRoom", State::Discovered, [](Rig& r) { return ClockSources(r, 0); }, ASE_OK},
    {"GetClockSourcesNegativeRoom", State::Discovered, [](Rig& r) { return ClockSources(r, -5); }, ASE_OK},
    {"SetClockSourceMinusOne", State::Discovered, [](Rig& r) { return r.driver->setClockSource(-1); },
     ASE_InvalidParameter},
    {"SetClockSourceLargest", State::Streaming, [](Rig& r) { return r.driver->setClockSource(INT_MAX); },
     ASE_InvalidParameter},
    {"FutureMinusOne", State::Discovered, [](Rig& r) { return r.driver->future(-1, nullptr); },
     ASE_InvalidParameter},
    {"FutureJustBeyond", State::Discovered, [](Rig& r) { return r.driver->future(17, nullptr); },
     ASE_InvalidParameter},
    {"FutureGarbageOption", State::Streaming,
     [](Rig& r) { return r.driver->future(kAsioCanOutputMeter, reinterpret_cast<void*>(1)); }, ASE_NotPresent},

    // ---- the wrong order, or twice ----
    {"StartBeforeBuffers", State::Discovered, [](Rig& r) { return r.driver->start(); }, ASE_InvalidMode},
    {"StopBeforeBuffers", State::Discovered, [](Rig& r) { return r.driver->stop(); }, ASE_InvalidMode},
    {"DisposeBeforeBuffers", State::Discovered, [](Rig& r) { return r.driver->disposeBuffers(); }, ASE_InvalidMode},
    {"DisposeTwice", State::Buffers,
     [](Rig& r) {
         // The first dispose leaves the driver without buffers, so the second is the same misuse
         // as DisposeBeforeBuffers.
         EXPECT_EQ(r.driver->disposeBuffers(), ASE_OK);
         return r.driver->disposeBuffers();
     },
     ASE_InvalidMode},
    {"StartAfterDispose", State::Streaming,
     [](Rig& r) {
         // Disposing while streaming is accepted, but it leaves nothing to start.
         EXPECT_EQ(r.driver->disposeBuffers(), ASE_OK);
         return r.driver->start();
     },
     ASE_InvalidMode},
    {"StopWithoutStart", State::Buffers, [](Rig& r) { return r.driver->stop(); }, ASE_OK},
    {"StopTwice", State::Streaming,
     [](Rig& r) {
         // A second stop is accepted like the first, unlike a stop before any buffers, which is
         // refused.
         EXPECT_EQ(r.driver->stop(), ASE_OK);
         return r.driver->stop();
     },
     ASE_OK},
    {"StartTwice", State::Streaming, [](Rig& r) { return r.driver->start(); }, ASE_OK},
    {"CreateBuffersTwice", State::Buffers, [](Rig& r) { return r.CreateAll(96); }, ASE_OK},
    {"CreateBuffersWhileStreaming", State::Streaming,
     [](Rig& r) {
         // Creating buffers while streaming succeeds and leaves the driver stopped, so m_running
         // reads 0 until the next start.
         const ASIOError result = r.CreateAll(96);
         EXPECT_EQ(r.driver->m_running.load(), 0);
         return result;
     },
     ASE_OK},
    {"RefusedCreateBuffersKeepsTheBuffers", State::Streaming,
     [](Rig& r) {
         // Channel 4 is one past the Rig's last input; the refusal keeps the 48-frame buffers and
         // the running stream.
         const ASIOError result = CreateOne(r, ASIOTrue, 4);
         EXPECT_EQ(r.driver->m_bufferSize, Rig::kFrames);
         EXPECT_EQ(r.driver->m_running.load(), 1);
         return result;
     },
     ASE_InvalidParameter},
    {"DisposeWhileStreaming", State::Streaming, [](Rig& r) { return r.driver->disposeBuffers(); }, ASE_OK},
    {"InitTwice", State::Streaming,
     [](Rig& r) {
         // A second init on a driver that already streams answers ASIOTrue again.
         EXPECT_EQ(r.driver->init(nullptr), ASIOTrue);
         return r.driver->init(nullptr);
     },
     ASIOTrue},
    // From inside the host's own buffer switch, on the notification thread.
    {"StopInsideBufferSwitch", State::Buffers, [](Rig& r) { return r.FromCallback(InCallback::Stop); }, ASE_OK},
    {"DisposeInsideBufferSwitch", State::Buffers,
     [](Rig& r) { return r.FromCallback(InCallback::DisposeBuffers); }, ASE_OK},
    {"ReleaseWhileStreaming", State::Streaming,
     [](Rig& r) {
         // The last release while streaming; driver is null afterwards, so Finish skips the
         // restart and only checks the device.
         r.driver.reset();
         return int64_t{ASE_OK};
     },
     ASE_OK},

    // ---- the COM face ----
    {"QueryInterfaceNullOut", State::Discovered,
     [](Rig& r) { return r.driver->AsIasio()->QueryInterface(kAsioClassId, nullptr); }, E_POINTER},
    {"QueryInterfaceUnknownId", State::Discovered,
     [](Rig& r) {
         // An id the driver does not serve; face starts non-null so the test can see the driver
         // set it to null on refusal.
         const GUID other = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
         void* face = &r;
         const HRESULT result = r.driver->AsIasio()->QueryInterface(other, &face);
         EXPECT_EQ(face, nullptr);
         return result;
     },
     E_NOINTERFACE},
};

// Each instance runs one row of kMisuseCases.
class HostMisuse : public ::testing::TestWithParam<MisuseCase> {};

// A fresh Rig per row, then Finish, so whatever a row breaks shows up as a failed restart or an
// unreleased device.
TEST_P(HostMisuse, GetsADefinedAnswer) {
    const MisuseCase& c = GetParam();
    Rig rig(c.state);
    EXPECT_EQ(c.call(rig), c.expected);
    rig.Finish();
}

// Each test is named by its row's name field, which gtest needs to be unique and a valid test
// name.
INSTANTIATE_TEST_SUITE_P(Driver, HostMisuse, ::testing::ValuesIn(kMisuseCases),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::asio::reliability
