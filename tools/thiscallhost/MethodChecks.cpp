// Every IASIO method through the explicit-convention table, without and with
// a device. Arguments that only arrive intact under the right convention
// (a double pushed as two words, pointers after the object) are chosen so
// that a wrong convention gives a different answer.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "asio-driver/driver/DriverConstants.h"
#include "tools/thiscallhost/HostParts.h"
#include "tools/thiscallhost/HostReport.h"

namespace kq::thiscallhost {

namespace {

using asio::kClockSourceName;
using asio::kDriverVersion;
using asio::kModelName;
using asio::kNoDeviceMessage;
// Runs every IASIO method through the explicit-convention table and checks each answer against
// what the driver should give, first with no device present and then with one.
// CheckNoDeviceAnswers expects init to fail and every device method to answer ASE_NotPresent.
// CheckDeviceAnswers expects init to succeed and walks channels, latencies, buffer sizes, sample
// rates, clock sources, channel info and the buffer lifecycle in a fixed order. Each result goes
// to Check, which judges it, or to Answer, which only records the raw values. Both functions
// expect a freshly created driver, since each begins with init.
constexpr std::size_t kMessageBytes = asio::kErrorMessageBytes;

// Pairs a report label with a deferred method call, so the no-device list can run every method in
// one loop and name any that answers wrongly.
struct Call {
    const char* what;
    std::function<ASIOError()> call;
};

// getErrorMessage writes at most 124 bytes, the last a zero.
std::string ErrorMessage(AsioObject* d, bool* terminated) {
    // The buffer runs 8 bytes past the allowed size and is filled with 'x'. A zero at the final
    // allowed byte and an untouched 'x' just after it are both needed, so a write that stops short
    // of the last byte fails, and so does one that runs past it.
    char message[kMessageBytes + 8];
    std::memset(message, 'x', sizeof message);
    d->vtable->getErrorMessage(d, message);
    *terminated = message[kMessageBytes - 1] == '\0' && message[kMessageBytes] == 'x';
    return *terminated ? std::string(message) : std::string("<not terminated at byte 123>");
}

// Both identity answers must match the driver constants whether or not a device is present.
void CheckIdentity(AsioObject* d) {
    // Zeroing the name first means a driver that writes nothing yields an empty string, which then
    // fails the comparison.
    char name[64];
    std::memset(name, 0, sizeof name);
    d->vtable->getDriverName(d, name);
    Check(std::strcmp(name, kModelName) == 0, "getDriverName", name);
    const int32_t version = d->vtable->getDriverVersion(d);
    Check(version == kDriverVersion, "getDriverVersion", Number(version));
}

// Casting NaN to an integer is undefined, so NaN gets its own text. Other rates are truncated, so
// 48000.0 prints as "48000" and 44100.7 as "44100".
std::string RateText(double rate) { return std::isnan(rate) ? "NaN" : Number(static_cast<long long>(rate)); }

}  // namespace

void CheckNoDeviceAnswers(AsioObject* d) {
    // With no device, init with a null window handle must report ASIOFalse, yet the name, version
    // and error message must still answer.
    const ASIOBool initialised = d->vtable->init(d, nullptr);
    Check(initialised == ASIOFalse, "init", Number(initialised));
    CheckIdentity(d);
    bool terminated = false;
    const std::string message = ErrorMessage(d, &terminated);
    Check(terminated && message == kNoDeviceMessage, "getErrorMessage", "\"" + message + "\"");

    // The -1 starting values and zeroed structs are only targets for the writes. The loop below
    // checks the return codes, not these values.
    int32_t a = -1, b = -1, c = -1, e = -1;
    double rate = 0;
    ASIOClockSource clocks[2] = {};
    int32_t clockCount = 2;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASIOChannelInfo info{};
    // The buffer halves start null, so the check after the loop can tell whether createBuffers
    // wrote anything before refusing.
    ASIOBufferInfo buffers[1] = {{ASIOTrue, 0, {nullptr, nullptr}}};
    ASIOCallbacks callbacks{};
    // Every one of these 14 calls must answer ASE_NotPresent. They run in list order, so
    // disposeBuffers comes after the refused createBuffers.
    const std::vector<Call> calls = {
        {"start", [&] { return d->vtable->start(d); }},
        {"stop", [&] { return d->vtable->stop(d); }},
        {"getChannels", [&] { return d->vtable->getChannels(d, &a, &b); }},
        {"getLatencies", [&] { return d->vtable->getLatencies(d, &a, &b); }},
        {"getBufferSize", [&] { return d->vtable->getBufferSize(d, &a, &b, &c, &e); }},
        {"canSampleRate", [&] { return d->vtable->canSampleRate(d, 48000.0); }},
        {"getSampleRate", [&] { return d->vtable->getSampleRate(d, &rate); }},
        {"setSampleRate", [&] { return d->vtable->setSampleRate(d, 48000.0); }},
        {"getClockSources", [&] { return d->vtable->getClockSources(d, clocks, &clockCount); }},
        {"setClockSource", [&] { return d->vtable->setClockSource(d, 0); }},
        {"getSamplePosition", [&] { return d->vtable->getSamplePosition(d, &position, &stamp); }},
        {"getChannelInfo", [&] { return d->vtable->getChannelInfo(d, &info); }},
        {"createBuffers", [&] { return d->vtable->createBuffers(d, buffers, 1, 256, &callbacks); }},
        {"disposeBuffers", [&] { return d->vtable->disposeBuffers(d); }},
    };
    for (const Call& call : calls) {
        const ASIOError answer = call.call();
        Check(answer == ASE_NotPresent, call.what, Number(answer));
    }
    Check(buffers[0].buffers[0] == nullptr && buffers[0].buffers[1] == nullptr, "createBuffers wrote no buffer",
          "null halves");
    // future and outputReady must still succeed with no device present. future answers ASE_SUCCESS
    // rather than ASE_OK.
    const ASIOError monitor = d->vtable->future(d, kAsioCanInputMonitor, nullptr);
    Check(monitor == ASE_SUCCESS, "future(kAsioCanInputMonitor)", Number(monitor));
    const ASIOError ready = d->vtable->outputReady(d);
    Check(ready == ASE_OK, "outputReady", Number(ready));
}

void CheckDeviceAnswers(AsioObject* d) {
    const ASIOBool initialised = d->vtable->init(d, nullptr);
    // With a device, init must succeed and leave the error message empty.
    Check(initialised == ASIOTrue, "init", Number(initialised));
    CheckIdentity(d);
    bool terminated = false;
    const std::string message = ErrorMessage(d, &terminated);
    Check(terminated && message.empty(), "getErrorMessage", "\"" + message + "\"");

    // The channel counts read here set the ranges for the channel-info loop and for the missing
    // channel given to createBuffers further down.
    int32_t inputs = -1, outputs = -1;
    const ASIOError channels = d->vtable->getChannels(d, &inputs, &outputs);
    Check(channels == ASE_OK && inputs > 0 && outputs > 0, "getChannels", Number(inputs) + " in, " + Number(outputs) + " out");
    Answer("getChannels " + Number(channels) + " " + Number(inputs) + " " + Number(outputs));

    int32_t inLatency = -1, outLatency = -1;
    const ASIOError latencies = d->vtable->getLatencies(d, &inLatency, &outLatency);
    Check(latencies == ASE_OK && inLatency > 0 && outLatency > 0, "getLatencies",
          Number(inLatency) + " " + Number(outLatency));
    Answer("getLatencies " + Number(latencies) + " " + Number(inLatency) + " " + Number(outLatency));

    int32_t minSize = -1, maxSize = -1, preferred = -1, granularity = -1;
    const ASIOError sizes = d->vtable->getBufferSize(d, &minSize, &maxSize, &preferred, &granularity);
    // Requires 0 < min <= preferred <= max. Granularity is only reported, and preferred is reused
    // as the size for the refused createBuffers call.
    Check(sizes == ASE_OK && minSize > 0 && minSize <= preferred && preferred <= maxSize, "getBufferSize",
          Number(minSize) + " " + Number(maxSize) + " " + Number(preferred) + " " + Number(granularity));
    Answer("getBufferSize " + Number(sizes) + " " + Number(minSize) + " " + Number(maxSize) + " " +
           Number(preferred) + " " + Number(granularity));

    double rate = 0;
    const ASIOError gotRate = d->vtable->getSampleRate(d, &rate);
    Check(gotRate == ASE_OK && rate > 0, "getSampleRate", RateText(rate));
    Answer("getSampleRate " + Number(gotRate) + " " + RateText(rate));
    // The device's own rate is accepted, every other one refused: a double
    // that arrived as garbage would turn the first answer around.
    const double rates[] = {rate, rate + 1000.0, rate / 2, 0.0, std::numeric_limits<double>::quiet_NaN()};
    for (const double r : rates) {
        const ASIOError can = d->vtable->canSampleRate(d, r);
        const ASIOError set = d->vtable->setSampleRate(d, r);
        // The comparison is exact, and NaN never equals anything. With a device rate of 48000,
        // only 48000 must give ASE_OK; 49000, 24000, 0 and NaN must each give ASE_NoClock from
        // both calls.
        const ASIOError expected = r == rate ? ASE_OK : ASE_NoClock;
        Check(can == expected && set == expected, "canSampleRate/setSampleRate(" + RateText(r) + ")",
              Number(can) + " " + Number(set));
        Answer("canSampleRate/setSampleRate " + RateText(r) + " " + Number(can) + " " + Number(set));
    }

    ASIOClockSource clocks[2];
    // The array is filled with a byte pattern rather than zeros, so fields the driver leaves
    // untouched do not pass as zero. clockCount goes in as the capacity of 2 and must come back as
    // 1.
    std::memset(clocks, 0x5A, sizeof clocks);
    int32_t clockCount = 2;
    const ASIOError gotClocks = d->vtable->getClockSources(d, clocks, &clockCount);
    Check(gotClocks == ASE_OK && clockCount == 1 && clocks[0].isCurrentSource == ASIOTrue &&
              std::strcmp(clocks[0].name, kClockSourceName) == 0,
          "getClockSources", Number(clockCount) + " \"" + std::string(clocks[0].name, strnlen(clocks[0].name, 32)) + "\"");
    Answer("getClockSources " + Number(gotClocks) + " " + Number(clockCount) + " " + Number(clocks[0].index) + " " +
           Number(clocks[0].associatedChannel) + " " + Number(clocks[0].associatedGroup) + " " +
           Number(clocks[0].isCurrentSource) + " " + clocks[0].name);
    // There is exactly one clock source, so index 0 is accepted and index 1 is out of range.
    const ASIOError clock0 = d->vtable->setClockSource(d, 0);
    const ASIOError clock1 = d->vtable->setClockSource(d, 1);
    Check(clock0 == ASE_OK && clock1 == ASE_InvalidParameter, "setClockSource(0), (1)",
          Number(clock0) + " " + Number(clock1));

    // Inputs are checked first, then outputs. Channels run from -1 to total inclusive, so both
    // neighbours of the valid range are probed. With 2 inputs, channels -1 and 2 must give
    // ASE_InvalidParameter, while 0 and 1 are only recorded.
    for (int input = 1; input >= 0; --input) {
        const int32_t total = input ? inputs : outputs;
        for (int32_t ch = -1; ch <= total; ++ch) {
            ASIOChannelInfo info;
            // Zeroing before every call keeps a previous channel's fields from being reported for
            // a channel the driver did not fill.
            std::memset(&info, 0, sizeof info);
            info.channel = ch;
            info.isInput = input;
            const ASIOError answer = d->vtable->getChannelInfo(d, &info);
            const bool exists = ch >= 0 && ch < total;
            if (!exists) {
                Check(answer == ASE_InvalidParameter, "getChannelInfo of a channel that does not exist",
                      (input ? "input " : "output ") + Number(ch) + ": " + Number(answer));
                continue;
            }
            Answer("getChannelInfo " + std::string(input ? "in " : "out ") + Number(ch) + " " + Number(answer) + " " +
                   Number(info.isActive) + " " + Number(info.channelGroup) + " " + Number(info.type) + " \"" +
                   std::string(info.name, strnlen(info.name, sizeof info.name)) + "\"");
        }
    }

    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    const ASIOError gotPosition = d->vtable->getSamplePosition(d, &position, &stamp);
    // Before any start, the position must be zero in both halves.
    Check(gotPosition == ASE_OK && position.hi == 0 && position.lo == 0, "getSamplePosition before any start",
          Number(gotPosition));

    // With no buffers created, start and disposeBuffers must both give ASE_InvalidMode. The answer
    // from stop is only recorded, not judged.
    const ASIOError early = d->vtable->start(d);
    Check(early == ASE_InvalidMode, "start without buffers", Number(early));
    const ASIOError idleStop = d->vtable->stop(d);
    Answer("stop without buffers " + Number(idleStop));
    const ASIOError idleDispose = d->vtable->disposeBuffers(d);
    Check(idleDispose == ASE_InvalidMode, "disposeBuffers without buffers", Number(idleDispose));
    // Channel number inputs is one past the last input, so createBuffers must refuse it and leave
    // both halves null.
    ASIOBufferInfo missing[1] = {{ASIOTrue, inputs, {nullptr, nullptr}}};
    ASIOCallbacks none{};
    const ASIOError bad = d->vtable->createBuffers(d, missing, 1, preferred, &none);
    Check(bad == ASE_InvalidParameter && missing[0].buffers[0] == nullptr, "createBuffers naming a missing channel",
          Number(bad));

    // Records the answer for each selector from 0 through one past kAsioCanOutputMeter, so a
    // selector beyond the known range is covered too.
    for (int32_t selector = 0; selector <= kAsioCanOutputMeter + 1; ++selector) {
        Answer("future " + Number(selector) + " " + Number(d->vtable->future(d, selector, nullptr)));
    }
    const ASIOError monitor = d->vtable->future(d, kAsioCanInputMonitor, nullptr);
    Check(monitor == ASE_SUCCESS, "future(kAsioCanInputMonitor)", Number(monitor));
    const ASIOError ready = d->vtable->outputReady(d);
    Check(ready == ASE_OK, "outputReady", Number(ready));
}

}  // namespace kq::thiscallhost
