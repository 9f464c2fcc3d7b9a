// One streaming session of the demo host: buffers for every channel, a test
// tone on the outputs, the inputs recorded, figures counted on the way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "asio-driver/asio/IAsio.h"

namespace kq::sim {
class SharedDeviceView;
}

namespace kq::host {

struct SessionOptions {
    double seconds = 3.0;
    std::string outDir;      // empty: no WAV files
    bool progress = true;    // live progress line
};

struct SessionReport {
    int32_t inputs = 0, outputs = 0;
    int32_t bufferSize = 0;
    int32_t inputLatency = 0, outputLatency = 0;
    double sampleRate = 0;
    int32_t sampleType = 0;
    uint64_t bufferSwitches = 0;
    uint64_t missedHalves = 0;
    uint64_t samplePosition = 0;
    std::vector<double> callbackGapsMicros;  // time between consecutive switches
    std::vector<double> wakeMicros;          // buffer event signalled -> bufferSwitch entered
    bool deviceFigures = false;              // missed halves and wake times came from the device
    std::vector<std::string> wavFiles;
};

class HostSession {
public:
    // view: the simulated device's figures, when the device is simulated
    // (null otherwise: missed halves are then judged from the switch times).
    HostSession(IASIO* driver, const sim::SharedDeviceView* view);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Runs the whole session; false and a message on failure.
    bool Run(const SessionOptions& options, SessionReport& report, std::string& error);

    // The driver's callbacks land here (through static trampolines).
    void OnBufferSwitch(int32_t index);
    int32_t OnAsioMessage(int32_t selector, int32_t value);

private:
    bool Prepare(SessionReport& report, std::string& error);
    void Stream(const SessionOptions& options, SessionReport& report);
    void WriteFiles(const SessionOptions& options, SessionReport& report);

    IASIO* m_driver;
    const sim::SharedDeviceView* m_view;
    uint64_t m_lastSignal = 0;
    uint64_t m_missedAtStart = 0;
    std::vector<double> m_wakes;
    std::size_t m_wakeCount = 0;
    std::vector<ASIOBufferInfo> m_buffers;
    int32_t m_inputs = 0;
    int32_t m_outputs = 0;
    int32_t m_bufferSize = 0;
    int32_t m_width = 2;
    double m_rate = 0;
    // Preallocated before start: the callback never allocates.
    std::vector<std::vector<uint8_t>> m_recorded;  // per input channel
    std::vector<std::vector<uint8_t>> m_played;    // per output channel
    std::size_t m_framesCapacity = 0;
    std::atomic<uint64_t> m_switches{0};
    std::atomic<uint64_t> m_missed{0};
    std::atomic<bool> m_resetRequested{false};
    uint64_t m_framesDone = 0;  // written by the callback only
    int64_t m_lastSwitchNs = 0;
    std::vector<double> m_gaps;
    std::size_t m_gapCount = 0;
};

}  // namespace kq::host
