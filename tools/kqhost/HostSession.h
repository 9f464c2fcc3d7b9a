// One streaming session of the demo host, run as a real host runs: buffers
// for every channel, a test tone on the outputs, the inputs recorded, both
// streamed to WAV files while the session runs (through a bounded ring, so
// memory does not grow with the length), a reset request answered by stop,
// dispose, release, a new driver object, init, create and start (new files
// when the channel layout changed), units that drop out or come back
// reported, and every half not delivered counted (LossReport.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asio-driver/asio/IAsio.h"
#include "tools/kqhost/LossReport.h"
#include "tools/kqhost/SessionFiles.h"
#include "tools/kqhost/WavWriter.h"

namespace kq::host {

// The device's figures (the simulated device's, seen from the host).
class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
    virtual DeviceFigures Figures() const = 0;
    // Only what the callback needs (the last signal), at the least cost.
    virtual DeviceFigures Signal() const { return Figures(); }
};

// Makes a new driver object holding one reference (the session releases
// it), or null and why.
using DriverFactory = std::function<IASIO*(std::string& error)>;

struct SessionOptions {
    double seconds = 3.0;
    std::string outDir;      // empty: no WAV files
    bool progress = true;    // live progress line
    // Set from outside (a signal handler): the session stops, closes its
    // files and reports the run as interrupted.
    const std::atomic<bool>* interrupted = nullptr;
    // Tests: where WAV files turn into RF64.
    uint64_t riffLimit = WavWriter::kRiffLimit;
};

// Limits on what the driver may describe; beyond them the session refuses
// before it allocates anything.
constexpr double kLowestRate = 1000;
constexpr double kHighestRate = 768000;
constexpr int32_t kLargestBuffer = 65536;
constexpr int32_t kMostChannels = 1024;

struct SessionEvent {
    double seconds;  // since the first start
    std::string text;
};


// One layout of the run and the files its audio went to.
struct OutputLayout {
    double seconds = 0;  // since the first start
    std::string description;
    std::vector<std::string> files;
};

struct SessionReport {
    int32_t inputs = 0, outputs = 0;
    int32_t bufferSize = 0;
    int32_t inputLatency = 0, outputLatency = 0;
    double sampleRate = 0;
    int32_t sampleType = 0;
    uint64_t samplePosition = 0;  // the driver's, at the last stop
    uint64_t resets = 0;
    uint64_t resyncRequests = 0;  // losses the driver told the host of
    LossReport loss;
    std::vector<double> callbackGapsMicros;  // time between consecutive switches
    std::vector<double> switchSeconds;       // when each gap ended, since the first start
    std::vector<double> wakeMicros;          // buffer event signalled -> bufferSwitch entered
    bool deviceFigures = false;              // the device's figures were seen
    std::vector<SessionEvent> events;        // resets, units gone or back, stalls, in time order
    std::vector<OutputLayout> layouts;       // one per channel layout, in order
    bool interrupted = false;                // stopped early by SessionOptions::interrupted
    std::string outputError;                 // non-empty: output was lost
    uint64_t outputHalvesDropped = 0;        // halves the writer could not keep up with
};

class HostSession {
public:
    // create: the driver object, made at the start and anew on every reset
    // request. watch: the device's figures, when known (null otherwise: the
    // loss is then judged from the time elapsed).
    HostSession(DriverFactory create, const DeviceWatch* watch);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Runs the whole session; false and a message when it could not stream.
    // Lost audio and lost output are in the report.
    bool Run(const SessionOptions& options, SessionReport& report, std::string& error);

    // The driver's callbacks land here (through static trampolines).
    void OnBufferSwitch(int32_t index);
    int32_t OnAsioMessage(int32_t selector, int32_t value);

private:
    // A new driver object, init and its description.
    bool OpenDriver(SessionReport& report, std::string& error);
    void CloseDriver();
    bool Describe(SessionReport& report, std::string& error);
    bool CreateBuffers(std::string& error);
    void DisposeBuffers();
    // The files of the current layout (none without an output folder).
    bool OpenFiles(SessionReport& report, std::string& error);
    bool StartSegment(std::string& error);
    void StopSegment(SessionReport& report);
    bool ResetCycle(SessionReport& report, std::string& error);
    void Watch(SessionReport& report);
    void CloseFiles(SessionReport& report);
    void Finish(SessionReport& report);
    double Since(int64_t ns) const;

    DriverFactory m_create;
    IASIO* m_driver = nullptr;
    const DeviceWatch* m_watch;
    SessionOptions m_options;
    bool m_buffersCreated = false;
    bool m_streaming = false;
    Layout m_layout;
    std::vector<ASIOBufferInfo> m_buffers;
    int32_t m_bufferSize = 0;
    double m_periodNs = 0;
    int64_t m_firstStartNs = 0;

    // Files: the callback fills their ring; the session's thread writes.
    SessionFiles m_files;

    // Written by the callback.
    uint64_t m_framesDone = 0;
    int64_t m_lastSwitchNs = 0;
    std::atomic<uint64_t> m_lastSignal{0};
    // Only signals stamped from this segment's start on are this host's.
    std::atomic<int64_t> m_signalsFromNs{0};
    std::vector<double> m_wakes;
    std::vector<double> m_gaps;
    std::vector<double> m_gapTimes;
    std::size_t m_wakeCount = 0;
    std::size_t m_gapCount = 0;
    // The switches so far and the low bits of the device signal the last one
    // answered, in one word: the session's thread reads the pair as one.
    std::atomic<uint64_t> m_switchState{0};
    std::atomic<int64_t> m_lastSwitchSeen{0};
    std::atomic<bool> m_resetRequested{false};
    std::atomic<uint64_t> m_resyncs{0};

    Segment m_segment;
    uint64_t m_switchesAtStart = 0;
    uint32_t m_present = 0;  // units seen present (bit p)
    bool m_presentKnown = false;
    bool m_stallReported = false;
};

}  // namespace kq::host
