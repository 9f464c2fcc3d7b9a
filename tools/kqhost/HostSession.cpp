#include "tools/kqhost/HostSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/kqhost/TestTone.h"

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

// Figures kept per switch, at most (the rest of a long run is not sampled).
constexpr std::size_t kMostSamples = std::size_t{1} << 20;
// The ring holds this much audio, and never fewer than kFewestSlots halves.
constexpr double kRingSeconds = 0.5;
constexpr std::size_t kFewestSlots = 8;
constexpr auto kLoopPause = std::chrono::milliseconds(10);

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t Join(const ASIOSamples& s) { return (static_cast<uint64_t>(s.hi) << 32) | s.lo; }

}  // namespace

HostSession::HostSession(IASIO* driver, const DeviceWatch* watch) : m_driver(driver), m_watch(watch) {
    g_session = this;
}

HostSession::~HostSession() {
    if (g_session == this) {
        g_session = nullptr;
    }
}

double HostSession::Since(int64_t ns) const { return static_cast<double>(ns - m_firstStartNs) / 1e9; }

int32_t HostSession::OnAsioMessage(int32_t selector, int32_t value) {
    if (selector == kAsioSelectorSupported) {
        return value == kAsioResetRequest || value == kAsioResyncRequest || value == kAsioEngineVersion ? 1 : 0;
    }
    if (selector == kAsioEngineVersion) {
        return 2;
    }
    if (selector == kAsioResetRequest) {
        m_resetRequested = true;  // answered on the session's thread, never inside a callback
        return 1;
    }
    if (selector == kAsioResyncRequest) {
        m_resyncs.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

void HostSession::OnBufferSwitch(int32_t index) {
    const int64_t now = NowNs();
    if (m_watch != nullptr) {
        const DeviceFigures figures = m_watch->Signal();
        if (figures.signalSequence != m_lastSignal && m_wakeCount < m_wakes.size()) {
            m_wakes[m_wakeCount++] = static_cast<double>(now - figures.lastSignalNs) / 1000.0;
        }
        m_lastSignal = figures.signalSequence;
    }
    if (m_lastSwitchNs != 0 && m_gapCount < m_gaps.size()) {
        m_gaps[m_gapCount] = static_cast<double>(now - m_lastSwitchNs) / 1000.0;
        m_gapTimes[m_gapCount++] = Since(now);
    }
    m_lastSwitchNs = now;
    const auto halfBytes = static_cast<std::size_t>(m_bufferSize) * static_cast<std::size_t>(m_width);
    uint8_t* slot = m_ring != nullptr ? m_ring->Reserve() : nullptr;
    // the slot holds the outputs' halves, then the inputs'
    std::size_t outputAt = 0;
    std::size_t inputAt = static_cast<std::size_t>(m_outputs) * halfBytes;
    for (const ASIOBufferInfo& info : m_buffers) {
        auto* half = static_cast<uint8_t*>(info.buffers[index & 1]);
        if (half == nullptr) {
            continue;
        }
        std::size_t* at = &inputAt;
        if (info.isInput == ASIOFalse) {
            FillTone(half, m_bufferSize, m_width, info.channelNum, m_framesDone, m_rate);
            at = &outputAt;
        }
        if (slot != nullptr) {
            std::memcpy(slot + *at, half, halfBytes);
            *at += halfBytes;
        }
    }
    if (slot != nullptr) {
        m_ring->Commit();
    }
    m_framesDone += static_cast<uint64_t>(m_bufferSize);
    m_lastSwitchSeen.store(now, std::memory_order_relaxed);
    m_switches.fetch_add(1, std::memory_order_release);
}

bool HostSession::Describe(SessionReport& report, std::string& error) {
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    int32_t inputs = 0, outputs = 0;
    double rate = 0;
    if (m_driver->getChannels(&inputs, &outputs) != ASE_OK ||
        m_driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity) != ASE_OK ||
        m_driver->getSampleRate(&rate) != ASE_OK) {
        error = "the driver did not describe its channels, buffer sizes or rate";
        return false;
    }
    if (!(rate >= kLowestRate && rate <= kHighestRate) || rate != std::floor(rate)) {
        error = "the driver's sample rate " + std::to_string(rate) + " Hz cannot be honoured (whole rates from " +
                std::to_string(static_cast<int>(kLowestRate)) + " to " +
                std::to_string(static_cast<int>(kHighestRate)) + " Hz)";
        return false;
    }
    if (preferred < 1 || preferred > kLargestBuffer) {
        error = "the driver's buffer size " + std::to_string(preferred) + " cannot be honoured (1 to " +
                std::to_string(kLargestBuffer) + " frames)";
        return false;
    }
    if (inputs < 0 || outputs < 0 || inputs + outputs == 0 || inputs > kMostChannels || outputs > kMostChannels) {
        error = "the driver's channel counts cannot be honoured (" + std::to_string(inputs) + " in, " +
                std::to_string(outputs) + " out)";
        return false;
    }
    ASIOChannelInfo info = {};
    info.channel = 0;
    info.isInput = outputs > 0 ? ASIOFalse : ASIOTrue;
    int32_t type = ASIOSTInt16LSB;
    if (m_driver->getChannelInfo(&info) == ASE_OK) {
        type = info.type;
    }
    const int32_t width = type == ASIOSTInt32LSB ? 4 : type == ASIOSTInt24LSB ? 3 : 2;
    if (m_rate != 0 && (inputs != m_inputs || outputs != m_outputs || width != m_width || rate != m_rate)) {
        error = "the driver changed its channels, sample type or rate on a reset; the files cannot go on";
        return false;
    }
    m_inputs = inputs;
    m_outputs = outputs;
    m_rate = rate;
    m_width = width;
    m_sampleType = type;
    m_bufferSize = preferred;
    m_periodNs = 1e9 * m_bufferSize / m_rate;
    report.inputs = m_inputs;
    report.outputs = m_outputs;
    report.bufferSize = m_bufferSize;
    report.sampleRate = m_rate;
    report.sampleType = m_sampleType;
    return true;
}

bool HostSession::CreateBuffers(std::string& error) {
    m_buffers.clear();
    for (int32_t c = 0; c < m_inputs; ++c) {
        m_buffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    }
    for (int32_t c = 0; c < m_outputs; ++c) {
        m_buffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    }
    const ASIOError created =
        m_driver->createBuffers(m_buffers.data(), static_cast<int32_t>(m_buffers.size()), m_bufferSize, &g_callbacks);
    if (created != ASE_OK) {
        char text[128] = {};
        m_driver->getErrorMessage(text);
        error = "createBuffers failed: " + std::to_string(created) + (text[0] != '\0' ? std::string(": ") + text : "");
        return false;
    }
    return true;
}

bool HostSession::OpenFiles(const SessionOptions& options, SessionReport& report, std::string& error) {
    if (options.outDir.empty()) {
        return true;
    }
    if (!MakeRing(error)) {
        return false;
    }
#if defined(_WIN32)
    const std::string folder = options.outDir + "\\";
#else
    const std::string folder = options.outDir + "/";
#endif
    const auto open = [&](std::unique_ptr<WavWriter>& writer, const char* name, int32_t channels) {
        if (channels == 0) {
            return true;
        }
        writer = std::make_unique<WavWriter>(options.riffLimit);
        if (!writer->Open(folder + name, static_cast<uint32_t>(m_rate), static_cast<uint32_t>(m_width),
                          static_cast<uint32_t>(channels))) {
            error = writer->error();
            return false;
        }
        report.wavFiles.push_back(writer->path());
        return true;
    };
    if (!open(m_played, "played.wav", m_outputs) || !open(m_recorded, "recorded.wav", m_inputs)) {
        return false;
    }
    return true;
}

bool HostSession::MakeRing(std::string& error) {
    const auto halfBytes = static_cast<std::size_t>(m_bufferSize) * static_cast<std::size_t>(m_width);
    const std::size_t slotBytes = static_cast<std::size_t>(m_inputs + m_outputs) * halfBytes;
    std::size_t slots = std::max(kFewestSlots, static_cast<std::size_t>(std::ceil(kRingSeconds * 1e9 / m_periodNs)));
    slots = std::min(slots, kMostRingBytes / slotBytes);
    if (slots < kFewestSlots) {
        error = "a buffer of every channel is too large to keep (" + std::to_string(slotBytes) + " bytes a half)";
        return false;
    }
    m_ring = std::make_unique<HalfRing>(slots, slotBytes);
    m_interleaved.assign(static_cast<std::size_t>(std::max(m_inputs, m_outputs)) * halfBytes, 0);
    return true;
}

void HostSession::Drain(SessionReport& report) {
    if (m_ring == nullptr) {
        return;
    }
    const auto halfBytes = static_cast<std::size_t>(m_bufferSize) * static_cast<std::size_t>(m_width);
    const auto width = static_cast<std::size_t>(m_width);
    const auto frames = static_cast<std::size_t>(m_bufferSize);
    while (const uint8_t* slot = m_ring->Peek()) {
        const auto write = [&](WavWriter* writer, const uint8_t* first, int32_t channels) {
            if (writer == nullptr || writer->Failed()) {
                return;
            }
            const auto count = static_cast<std::size_t>(channels);
            for (std::size_t c = 0; c < count; ++c) {
                const uint8_t* half = first + c * halfBytes;
                for (std::size_t f = 0; f < frames; ++f) {
                    std::memcpy(&m_interleaved[(f * count + c) * width], half + f * width, width);
                }
            }
            if (!writer->Append(m_interleaved.data(), frames * count * width) && report.outputError.empty()) {
                report.outputError = writer->error();
            }
        };
        write(m_played.get(), slot, m_outputs);
        write(m_recorded.get(), slot + static_cast<std::size_t>(m_outputs) * halfBytes, m_inputs);
        m_ring->Release();
    }
}

void HostSession::CloseFiles(SessionReport& report) {
    for (WavWriter* writer : {m_played.get(), m_recorded.get()}) {
        if (writer != nullptr && !writer->Close() && report.outputError.empty()) {
            report.outputError = writer->error();
        }
    }
    if (m_ring != nullptr && m_ring->Dropped() > 0) {
        report.outputHalvesDropped = m_ring->Dropped();
        if (report.outputError.empty()) {
            report.outputError = "the files fell behind: " + std::to_string(m_ring->Dropped()) + " halves not written";
        }
    }
}

bool HostSession::StartSegment(std::string& error) {
    m_segment = Segment();
    if (m_watch != nullptr) {
        m_segment.before = m_watch->Figures();
        m_presentAtStart = m_segment.before.presentUnits;
    }
    m_switchesAtStart = m_switches.load();  // start itself gives one
    m_segment.startNs = NowNs();
    if (m_firstStartNs == 0) {
        m_firstStartNs = m_segment.startNs;
    }
    m_stallReported = false;
    m_lastSwitchSeen = m_segment.startNs;
    const ASIOError started = m_driver->start();
    if (started != ASE_OK) {
        char text[128] = {};
        m_driver->getErrorMessage(text);
        error = "start failed: " + std::to_string(started) + (text[0] != '\0' ? std::string(": ") + text : "");
        return false;
    }
    return true;
}

void HostSession::StopSegment(SessionReport& report) {
    m_driver->stop();
    m_segment.stopNs = NowNs();
    if (m_watch != nullptr) {
        m_segment.after = m_watch->Figures();
    }
    m_segment.delivered = m_switches.load() - m_switchesAtStart;
    AddSegment(m_segment, m_periodNs, report.loss);
}

bool HostSession::ResetCycle(SessionReport& report, std::string& error) {
    m_resetRequested = false;
    Watch(report);  // a unit that went is often why the driver asks
    StopSegment(report);
    const int64_t stopped = m_segment.stopNs;
    m_driver->disposeBuffers();
    Drain(report);
    const int32_t oldSize = m_bufferSize;
    if (!Describe(report, error) || !CreateBuffers(error)) {
        error = "after a reset request: " + error;
        return false;
    }
    if (m_bufferSize != oldSize && m_ring != nullptr && !MakeRing(error)) {
        error = "after a reset request: " + error;
        return false;
    }
    ++report.resets;
    report.events.push_back({Since(stopped), "reset request: stopped, disposed, created, started again"});
    if (!StartSegment(error)) {
        return false;
    }
    AddResetGap(m_segment.startNs - stopped, m_periodNs, report.loss);
    return true;
}

void HostSession::Watch(SessionReport& report) {
    const int64_t now = NowNs();
    if (m_watch != nullptr) {
        const DeviceFigures figures = m_watch->Figures();
        const uint32_t gone = m_presentAtStart & ~figures.presentUnits;
        for (int p = 0; p < 4; ++p) {
            if ((gone & (1u << p)) == 0) {
                continue;
            }
            report.events.push_back({Since(now), "unit " + std::to_string(p + 1) + " dropped out" +
                                                     (p == figures.master ? " (it carried the clock)" : "")});
            if (p == figures.master && m_segment.masterGoneNs == 0) {
                m_segment.masterGoneNs = now;
            }
        }
        m_presentAtStart &= figures.presentUnits;
    }
    const int64_t last = m_lastSwitchSeen.load(std::memory_order_relaxed);
    const double quiet = static_cast<double>(now - last);
    if (quiet > std::max(0.5e9, 20 * m_periodNs)) {
        if (!m_stallReported) {
            report.events.push_back({Since(last), "no buffer switch since then"});
            m_stallReported = true;
        }
    } else {
        m_stallReported = false;
    }
}

bool HostSession::Run(const SessionOptions& options, SessionReport& report, std::string& error) {
    char text[128] = {};
    if (m_driver->init(nullptr) == ASIOFalse) {
        m_driver->getErrorMessage(text);
        error = std::string("init failed: ") + text;
        return false;
    }
    if (!Describe(report, error)) {
        return false;
    }
    const double expectedSwitches = options.seconds * 1e9 / m_periodNs + 64;
    const std::size_t samples = std::min(kMostSamples, static_cast<std::size_t>(expectedSwitches));
    m_gaps.assign(samples, 0.0);
    m_gapTimes.assign(samples, 0.0);
    m_wakes.assign(samples, 0.0);
    if (!CreateBuffers(error)) {
        return false;
    }
    m_driver->getLatencies(&report.inputLatency, &report.outputLatency);
    if (!OpenFiles(options, report, error) || !StartSegment(error)) {
        m_driver->disposeBuffers();
        CloseFiles(report);
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(options.seconds);
    auto nextLine = start;
    bool ok = true;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kLoopPause);
        Drain(report);
        Watch(report);
        if (m_resetRequested.load() && !ResetCycle(report, error)) {
            ok = false;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (options.progress && now >= nextLine) {
            ASIOSamples position = {};
            ASIOTimeStamp stamp = {};
            m_driver->getSamplePosition(&position, &stamp);
            std::printf("\r  %6.2f s  position %10llu  buffer switches %8llu  resets %llu   ",
                        std::chrono::duration<double>(now - start).count(),
                        static_cast<unsigned long long>(Join(position)),
                        static_cast<unsigned long long>(m_switches.load()),
                        static_cast<unsigned long long>(report.resets));
            std::fflush(stdout);
            nextLine = now + std::chrono::milliseconds(250);
        }
    }
    if (ok) {
        StopSegment(report);
    } else {
        m_driver->stop();
    }
    if (options.progress) {
        std::printf("\n");
    }
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    m_driver->getSamplePosition(&position, &stamp);
    report.samplePosition = Join(position);
    m_driver->disposeBuffers();
    Drain(report);
    CloseFiles(report);
    report.resyncRequests = m_resyncs.load();
    report.callbackGapsMicros.assign(m_gaps.begin(), m_gaps.begin() + static_cast<std::ptrdiff_t>(m_gapCount));
    report.switchSeconds.assign(m_gapTimes.begin(), m_gapTimes.begin() + static_cast<std::ptrdiff_t>(m_gapCount));
    report.wakeMicros.assign(m_wakes.begin(), m_wakes.begin() + static_cast<std::ptrdiff_t>(m_wakeCount));
    report.deviceFigures = m_watch != nullptr;
    return ok;
}

}  // namespace kq::host
