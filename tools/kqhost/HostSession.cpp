#include "tools/kqhost/HostSession.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "simulated-device/SharedDeviceView.h"
#include "tools/kqhost/TestTone.h"
#include "tools/kqhost/WavWriter.h"

namespace kq::host {

namespace {

HostSession* g_session = nullptr;

void KQ_ASIO_CDECL BufferSwitchTrampoline(int32_t index, ASIOBool) {
    if (g_session != nullptr) {
        g_session->OnBufferSwitch(index);
    }
}
void KQ_ASIO_CDECL RateChangedTrampoline(ASIOSampleRate) {}
int32_t KQ_ASIO_CDECL MessageTrampoline(int32_t selector, int32_t value, void*, double*) {
    return g_session != nullptr ? g_session->OnAsioMessage(selector, value) : 0;
}
ASIOTime* KQ_ASIO_CDECL TimeInfoTrampoline(ASIOTime* params, int32_t index, ASIOBool direct) {
    BufferSwitchTrampoline(index, direct);
    return params;
}

ASIOCallbacks g_callbacks = {BufferSwitchTrampoline, RateChangedTrampoline, MessageTrampoline, TimeInfoTrampoline};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t Join(const ASIOSamples& s) { return (static_cast<uint64_t>(s.hi) << 32) | s.lo; }

}  // namespace

HostSession::HostSession(IASIO* driver, const sim::SharedDeviceView* view) : m_driver(driver), m_view(view) {
    g_session = this;
}

HostSession::~HostSession() {
    if (g_session == this) {
        g_session = nullptr;
    }
}

int32_t HostSession::OnAsioMessage(int32_t selector, int32_t value) {
    if (selector == kAsioSelectorSupported) {
        return value == kAsioResetRequest || value == kAsioEngineVersion ? 1 : 0;
    }
    if (selector == kAsioEngineVersion) {
        return 2;
    }
    if (selector == kAsioResetRequest) {
        m_resetRequested = true;
        return 1;
    }
    return 0;
}

void HostSession::OnBufferSwitch(int32_t index) {
    const int64_t now = NowNs();
    if (m_view != nullptr) {
        const auto figures = m_view->Clock();
        if (figures.signalSequence != m_lastSignal && m_wakeCount < m_wakes.size()) {
            m_wakes[m_wakeCount++] = static_cast<double>(now - figures.lastSignalNs) / 1000.0;
            m_lastSignal = figures.signalSequence;
        }
        m_missed.store(figures.missedHalves - m_missedAtStart, std::memory_order_relaxed);
    }
    if (m_lastSwitchNs != 0 && m_gapCount < m_gaps.size()) {
        const double gapMicros = static_cast<double>(now - m_lastSwitchNs) / 1000.0;
        m_gaps[m_gapCount++] = gapMicros;
        const double periodMicros = 1e6 * m_bufferSize / m_rate;
        if (m_view == nullptr && gapMicros > 1.5 * periodMicros) {
            m_missed += static_cast<uint64_t>(std::lround(gapMicros / periodMicros)) - 1;
        }
    }
    m_lastSwitchNs = now;
    const auto halfBytes = static_cast<std::size_t>(m_bufferSize) * static_cast<std::size_t>(m_width);
    const bool room = m_framesDone + static_cast<uint64_t>(m_bufferSize) <= m_framesCapacity;
    const std::size_t offset = static_cast<std::size_t>(m_framesDone) * static_cast<std::size_t>(m_width);
    int inputIndex = 0;
    int outputIndex = 0;
    for (const ASIOBufferInfo& info : m_buffers) {
        auto* half = static_cast<uint8_t*>(info.buffers[index & 1]);
        if (half == nullptr) {
            continue;
        }
        if (info.isInput) {
            if (room) {
                std::memcpy(m_recorded[static_cast<std::size_t>(inputIndex)].data() + offset, half, halfBytes);
            }
            ++inputIndex;
        } else {
            FillTone(half, m_bufferSize, m_width, info.channelNum, m_framesDone, m_rate);
            if (room) {
                std::memcpy(m_played[static_cast<std::size_t>(outputIndex)].data() + offset, half, halfBytes);
            }
            ++outputIndex;
        }
    }
    if (room) {
        m_framesDone += static_cast<uint64_t>(m_bufferSize);
    }
    m_switches.fetch_add(1, std::memory_order_release);
}

bool HostSession::Prepare(SessionReport& report, std::string& error) {
    char text[128] = {};
    if (m_driver->init(nullptr) == ASIOFalse) {
        m_driver->getErrorMessage(text);
        error = std::string("init failed: ") + text;
        return false;
    }
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (m_driver->getChannels(&m_inputs, &m_outputs) != ASE_OK ||
        m_driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity) != ASE_OK ||
        m_driver->getSampleRate(&m_rate) != ASE_OK) {
        error = "the driver did not describe its channels, buffer sizes or rate";
        return false;
    }
    m_bufferSize = preferred;
    ASIOChannelInfo info = {};
    info.channel = 0;
    info.isInput = m_outputs > 0 ? ASIOFalse : ASIOTrue;
    if (m_driver->getChannelInfo(&info) == ASE_OK) {
        report.sampleType = info.type;
        m_width = info.type == ASIOSTInt32LSB ? 4 : info.type == ASIOSTInt24LSB ? 3 : 2;
    }
    for (int32_t c = 0; c < m_inputs; ++c) {
        m_buffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    }
    for (int32_t c = 0; c < m_outputs; ++c) {
        m_buffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    }
    const ASIOError created =
        m_driver->createBuffers(m_buffers.data(), static_cast<int32_t>(m_buffers.size()), m_bufferSize, &g_callbacks);
    if (created != ASE_OK) {
        m_driver->getErrorMessage(text);
        error = "createBuffers failed: " + std::to_string(created) + (text[0] != '\0' ? std::string(": ") + text : "");
        return false;
    }
    m_driver->getLatencies(&report.inputLatency, &report.outputLatency);
    report.inputs = m_inputs;
    report.outputs = m_outputs;
    report.bufferSize = m_bufferSize;
    report.sampleRate = m_rate;
    return true;
}

void HostSession::Stream(const SessionOptions& options, SessionReport& report) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(options.seconds);
    auto nextLine = start;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (options.progress && now >= nextLine) {
            ASIOSamples position = {};
            ASIOTimeStamp stamp = {};
            m_driver->getSamplePosition(&position, &stamp);
            std::printf("\r  %6.2f s  position %10llu  buffer switches %8llu  missed halves %llu   ",
                        std::chrono::duration<double>(now - start).count(),
                        static_cast<unsigned long long>(Join(position)),
                        static_cast<unsigned long long>(m_switches.load()),
                        static_cast<unsigned long long>(m_missed.load()));
            std::fflush(stdout);
            nextLine = now + std::chrono::milliseconds(250);
        }
    }
    m_driver->stop();
    if (options.progress) {
        std::printf("\n");
    }
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    m_driver->getSamplePosition(&position, &stamp);
    report.samplePosition = Join(position);
}

void HostSession::WriteFiles(const SessionOptions& options, SessionReport& report) {
    if (options.outDir.empty()) {
        return;
    }
    const auto used = static_cast<std::size_t>(m_framesDone) * static_cast<std::size_t>(m_width);
    for (auto* set : {&m_played, &m_recorded}) {
        for (auto& channel : *set) {
            channel.resize(used);
        }
    }
#if defined(_WIN32)
    const std::string folder = options.outDir + "\\";
#else
    const std::string folder = options.outDir + "/";
#endif
    const std::string played = folder + "played.wav";
    const std::string recorded = folder + "recorded.wav";
    if (!m_played.empty() && WriteWav(played, static_cast<uint32_t>(m_rate), static_cast<uint32_t>(m_width), m_played)) {
        report.wavFiles.push_back(played);
    }
    if (!m_recorded.empty() &&
        WriteWav(recorded, static_cast<uint32_t>(m_rate), static_cast<uint32_t>(m_width), m_recorded)) {
        report.wavFiles.push_back(recorded);
    }
}

bool HostSession::Run(const SessionOptions& options, SessionReport& report, std::string& error) {
    if (!Prepare(report, error)) {
        return false;
    }
    m_framesCapacity = static_cast<std::size_t>(options.seconds * m_rate) + 4 * static_cast<std::size_t>(m_bufferSize);
    const std::size_t bytes = m_framesCapacity * static_cast<std::size_t>(m_width);
    m_recorded.assign(static_cast<std::size_t>(m_inputs), std::vector<uint8_t>(bytes));
    m_played.assign(static_cast<std::size_t>(m_outputs), std::vector<uint8_t>(bytes));
    m_gaps.assign(static_cast<std::size_t>(options.seconds * m_rate / m_bufferSize) + 64, 0.0);
    m_wakes.assign(m_gaps.size(), 0.0);
    if (m_view != nullptr) {
        m_missedAtStart = m_view->Clock().missedHalves;
    }
    const ASIOError started = m_driver->start();
    if (started != ASE_OK) {
        char text[128] = {};
        m_driver->getErrorMessage(text);
        error = "start failed: " + std::to_string(started) + (text[0] != '\0' ? std::string(": ") + text : "");
        m_driver->disposeBuffers();
        return false;
    }
    Stream(options, report);
    m_driver->disposeBuffers();
    report.bufferSwitches = m_switches.load();
    report.missedHalves = m_missed.load();
    report.callbackGapsMicros.assign(m_gaps.begin(), m_gaps.begin() + static_cast<std::ptrdiff_t>(m_gapCount));
    report.wakeMicros.assign(m_wakes.begin(), m_wakes.begin() + static_cast<std::ptrdiff_t>(m_wakeCount));
    report.deviceFigures = m_view != nullptr;
    WriteFiles(options, report);
    return true;
}

}  // namespace kq::host
