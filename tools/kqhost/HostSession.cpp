/*
 * Runs a driver through a host's life cycle and measures it. Run opens and describes the driver,
 * creates buffers, opens files and starts a segment, then every 10 ms drains the ring to the
 * files, watches the units and answers a reset request; Finish stops, disposes, closes and copies
 * the figures into the report. The driver's callbacks reach the session through one global
 * pointer: they fill output halves with the tone, copy every half into the ring and record timings
 * into arrays sized before the stream starts. Each segment's switch counts feed the loss report.
 */
#include "tools/kqhost/HostSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/kqhost/AsioErrorText.h"
#include "tools/kqhost/SwitchState.h"
#include "tools/kqhost/TestTone.h"

namespace kq::host {

namespace {

// The callbacks carry no context, so they find the session here; the constructor sets it and the
// destructor clears it only if no later session took it.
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
// The time-info form of the switch takes the same path and hands the driver's parameters back
// unchanged.
ASIOTime* KQ_ASIO_CDECL TimeInfoTrampoline(ASIOTime* params, int32_t index, ASIOBool direct) {
    BufferSwitchTrampoline(index, direct);
    return params;
}

ASIOCallbacks g_callbacks = {BufferSwitchTrampoline, RateChangedTrampoline, MessageTrampoline, TimeInfoTrampoline};

// Figures kept per switch, at most (the rest of a long run is not sampled).
constexpr std::size_t kMostSamples = std::size_t{1} << 20;
// The session's loop pauses this long between rounds of draining, watching and checking for a
// reset.
constexpr auto kLoopPause = std::chrono::milliseconds(10);

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Joins the driver's two 32-bit halves: hi 1 and lo 5 give 4294967301.
uint64_t Join(const ASIOSamples& s) { return (static_cast<uint64_t>(s.hi) << 32) | s.lo; }

// Bytes per sample; Describe lets only these three types through, so the fallback of 2 serves
// Int16LSB.
int32_t WidthOf(int32_t type) { return type == ASIOSTInt32LSB ? 4 : type == ASIOSTInt24LSB ? 3 : 2; }

}  // namespace

HostSession::HostSession(DriverFactory create, const DeviceWatch* watch) : m_create(std::move(create)), m_watch(watch) {
    g_session = this;
}

HostSession::~HostSession() {
    CloseDriver();
    if (g_session == this) {
        g_session = nullptr;
    }
}

double HostSession::Since(int64_t ns) const { return static_cast<double>(ns - m_firstStartNs) / 1e9; }

int32_t HostSession::OnAsioMessage(int32_t selector, int32_t value) {
    // Only the three selectors answered below are claimed as supported; any other query gets 0.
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
        // Only counted here; Finish copies the count into the report.
        m_resyncs.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

void HostSession::OnBufferSwitch(int32_t index) {
    // Taken once at entry, so the wake delay, the gap and the stall clock share one instant.
    const int64_t now = NowNs();
    if (m_watch != nullptr) {
        const DeviceFigures figures = m_watch->Signal();
        // a signal from before this segment's start is another owner's, or
        // this host's from before a reset: no wake of this switch
        const bool ours = figures.lastSignalNs >= m_signalsFromNs.load(std::memory_order_relaxed);
        // A wake delay is kept only for a signal not seen at the last switch and while the array
        // has room; the sequence is stored even when no delay is kept, so each signal is timed at
        // most once.
        if (ours && figures.signalSequence != m_lastSignal.load(std::memory_order_relaxed) &&
            m_wakeCount < m_wakes.size()) {
            m_wakes[m_wakeCount++] = static_cast<double>(now - figures.lastSignalNs) / 1000.0;
        }
        m_lastSignal.store(figures.signalSequence, std::memory_order_relaxed);
    }
    // The first switch ever has no gap; m_lastSwitchNs is not cleared when a segment starts, so
    // the first gap after a reset spans the reset.
    if (m_lastSwitchNs != 0 && m_gapCount < m_gaps.size()) {
        m_gaps[m_gapCount] = static_cast<double>(now - m_lastSwitchNs) / 1000.0;
        m_gapTimes[m_gapCount++] = Since(now);
    }
    m_lastSwitchNs = now;
    // One channel's half in bytes: 256 frames of Int24LSB give 768.
    const auto halfBytes = static_cast<std::size_t>(m_bufferSize) * static_cast<std::size_t>(m_layout.width);
    HalfRing* ring = m_files.Ring();
    // A full ring gives a null slot and counts the half as dropped; the tone still goes out and
    // the counters still move.
    uint8_t* slot = ring != nullptr ? ring->Reserve() : nullptr;
    // the slot holds the outputs' halves, then the inputs'
    std::size_t outputAt = 0;
    // m_buffers holds the inputs first, so with 2 outputs of 768 bytes the outputs fill 0 to 1535
    // and the first input lands at 1536.
    std::size_t inputAt = static_cast<std::size_t>(m_layout.outputs) * halfBytes;
    for (const ASIOBufferInfo& info : m_buffers) {
        // The driver's index picks which of the two halves is due now.
        auto* half = static_cast<uint8_t*>(info.buffers[index & 1]);
        if (half == nullptr) {
            continue;
        }
        std::size_t* at = &inputAt;
        if (info.isInput == ASIOFalse) {
            // The tone is written before the copy, so the file holds what was sent; m_framesDone
            // keeps its phase running across switches.
            FillTone(half, m_bufferSize, m_layout.width, info.channelNum, m_framesDone, m_layout.rate);
            at = &outputAt;
        }
        if (slot != nullptr) {
            std::memcpy(slot + *at, half, halfBytes);
            *at += halfBytes;
        }
    }
    if (slot != nullptr) {
        // Commit publishes the slot only after every half is in it.
        ring->Commit();
    }
    m_framesDone += static_cast<uint64_t>(m_bufferSize);
    m_lastSwitchSeen.store(now, std::memory_order_relaxed);
    // Switch count and last signal go out in one release store, so the session's thread never sees
    // one without the other.
    m_switchState.store(NextSwitchState(m_switchState.load(std::memory_order_relaxed),
                                        m_lastSignal.load(std::memory_order_relaxed)),
                        std::memory_order_release);
}

bool HostSession::OpenDriver(SessionReport& report, std::string& error) {
    // On failure the factory fills error, which is then prefixed.
    m_driver = m_create(error);
    if (m_driver == nullptr) {
        error = "the driver object could not be made: " + error;
        return false;
    }
    // From here on a failure leaves m_driver set, so the caller's Finish still releases it.
    if (m_driver->init(nullptr) == ASIOFalse) {
        const std::string message = DriverMessage(*m_driver);
        error = "init failed: " + (message.empty() ? std::string("the driver gave no reason") : message);
        return false;
    }
    return Describe(report, error);
}

void HostSession::CloseDriver() {
    if (m_driver != nullptr) {
        m_driver->Release();
        m_driver = nullptr;
    }
}

bool HostSession::Describe(SessionReport& report, std::string& error) {
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    Layout layout;
    // Each call runs only if the one before succeeded, and call names the one whose result is
    // reported.
    ASIOError result = m_driver->getChannels(&layout.inputs, &layout.outputs);
    const char* call = "getChannels";
    if (result == ASE_OK) {
        result = m_driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        call = "getBufferSize";
    }
    if (result == ASE_OK) {
        result = m_driver->getSampleRate(&layout.rate);
        call = "getSampleRate";
    }
    if (result != ASE_OK) {
        error = CallFailed(*m_driver, call, result);
        return false;
    }
    const double rate = layout.rate;
    // Written as a negation so that a NaN rate fails too; 44100.5 is refused as not whole.
    if (!(rate >= kLowestRate && rate <= kHighestRate) || rate != std::floor(rate)) {
        error = "the driver's sample rate " + std::to_string(rate) + " Hz cannot be honoured (whole rates from " +
                std::to_string(static_cast<int>(kLowestRate)) + " to " +
                std::to_string(static_cast<int>(kHighestRate)) + " Hz)";
        return false;
    }
    // Only the preferred size is used; it must lie in 1 to kLargestBuffer frames.
    if (preferred < 1 || preferred > kLargestBuffer) {
        error = "the driver's buffer size " + std::to_string(preferred) + " cannot be honoured (1 to " +
                std::to_string(kLargestBuffer) + " frames)";
        return false;
    }
    // Neither count may be negative or above kMostChannels, and together they must be at least
    // one.
    if (layout.inputs < 0 || layout.outputs < 0 || layout.inputs + layout.outputs == 0 ||
        layout.inputs > kMostChannels || layout.outputs > kMostChannels) {
        error = "the driver's channel counts cannot be honoured (" + std::to_string(layout.inputs) + " in, " +
                std::to_string(layout.outputs) + " out)";
        return false;
    }
    ASIOChannelInfo info = {};
    info.channel = 0;
    // Channel 0 of the outputs, or of the inputs when there are none, stands for every channel; if
    // the driver cannot say, Int16LSB is assumed.
    info.isInput = layout.outputs > 0 ? ASIOFalse : ASIOTrue;
    layout.sampleType = ASIOSTInt16LSB;
    if (m_driver->getChannelInfo(&info) == ASE_OK) {
        layout.sampleType = info.type;
    }
    if (layout.sampleType != ASIOSTInt16LSB && layout.sampleType != ASIOSTInt24LSB &&
        layout.sampleType != ASIOSTInt32LSB) {
        error = "the driver's sample type " + std::to_string(layout.sampleType) +
                " cannot be recorded (Int16LSB, Int24LSB or Int32LSB only)";
        return false;
    }
    layout.width = WidthOf(layout.sampleType);
    // Nothing is stored until every check has passed, so a refused description leaves the previous
    // layout in place.
    m_layout = layout;
    m_bufferSize = preferred;
    // The time of one half: 256 frames at 48000 Hz give about 5333333 ns.
    m_periodNs = 1e9 * m_bufferSize / m_layout.rate;
    report.inputs = m_layout.inputs;
    report.outputs = m_layout.outputs;
    report.bufferSize = m_bufferSize;
    report.sampleRate = m_layout.rate;
    report.sampleType = m_layout.sampleType;
    return true;
}

bool HostSession::CreateBuffers(std::string& error) {
    m_buffers.clear();
    for (int32_t c = 0; c < m_layout.inputs; ++c) {
        // Inputs first, then outputs, each numbered from 0 within its kind; the driver fills in
        // the two half pointers.
        m_buffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    }
    for (int32_t c = 0; c < m_layout.outputs; ++c) {
        m_buffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    }
    const ASIOError created =
        m_driver->createBuffers(m_buffers.data(), static_cast<int32_t>(m_buffers.size()), m_bufferSize, &g_callbacks);
    if (created != ASE_OK) {
        error = CallFailed(*m_driver, "createBuffers", created);
        return false;
    }
    // Set only on success, so DisposeBuffers calls the driver only for buffers it made.
    m_buffersCreated = true;
    return true;
}

void HostSession::DisposeBuffers() {
    if (m_buffersCreated) {
        m_driver->disposeBuffers();
        m_buffersCreated = false;
    }
    m_buffers.clear();
}

bool HostSession::OpenFiles(SessionReport& report, std::string& error) {
    OutputLayout entry;
    // The first layout is dated 0, since no segment has started yet.
    entry.seconds = m_firstStartNs != 0 ? Since(NowNs()) : 0.0;
    entry.description = LayoutText(m_layout) + ", " + std::to_string(m_bufferSize) + "-frame buffers";
    // Files are numbered by layout: the first set is 1, the set after a layout change 2.
    const int number = static_cast<int>(report.layouts.size()) + 1;
    // Without an output folder no files are opened, but the layout is still recorded with an empty
    // file list.
    if (!m_options.outDir.empty() && !m_files.Open(m_options.outDir, number, m_layout, m_bufferSize,
                                                   m_options.riffLimit, entry.files, error)) {
        return false;
    }
    report.layouts.push_back(entry);
    return true;
}

void HostSession::CloseFiles(SessionReport& report) {
    m_files.Close(report.outputError);
    report.outputHalvesDropped = m_files.DroppedHalves();
    // A shortfall of the ring is reported only when Close left no error of its own.
    if (report.outputHalvesDropped > 0 && report.outputError.empty()) {
        report.outputError =
            "the files fell behind: " + std::to_string(report.outputHalvesDropped) + " halves not written";
    }
}

bool HostSession::StartSegment(std::string& error) {
    m_segment = Segment();
    if (m_watch != nullptr) {
        m_segment.before = m_watch->Figures();
        // The units seen at the first start are the baseline; later changes are tracked by Watch.
        if (!m_presentKnown) {
            m_present = m_segment.before.presentUnits;
            m_presentKnown = true;
        }
    }
    m_switchesAtStart = SwitchCount(m_switchState.load());  // start itself gives one
    m_segment.startNs = NowNs();
    if (m_firstStartNs == 0) {
        m_firstStartNs = m_segment.startNs;
    }
    // Set before start(), since the callback may run as soon as the driver starts; it drops
    // signals stamped earlier.
    m_signalsFromNs.store(m_segment.startNs, std::memory_order_relaxed);
    m_stallReported = false;
    // The stall clock counts from this start, not from the previous segment's last switch.
    m_lastSwitchSeen = m_segment.startNs;
    const ASIOError started = m_driver->start();
    if (started != ASE_OK) {
        error = CallFailed(*m_driver, "start", started);
        return false;
    }
    // Set only once started, so Finish stops only a running stream.
    m_streaming = true;
    return true;
}

void HostSession::StopSegment(SessionReport& report) {
    // The figures are taken when the stop is asked for: the ticks while the
    // driver stops are the host's choice, not halves it lost.
    m_segment.stopNs = NowNs();
    const StopFigures asked = ReadAtStop(m_watch, m_switchState, m_segment.before);
    m_segment.after = asked.device;
    m_segment.lastSwitchArrived = asked.lastSwitchArrived;
    const uint64_t switchesAsked = asked.switches;
    m_driver->stop();
    m_streaming = false;
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    if (m_driver->getSamplePosition(&position, &stamp) == ASE_OK) {
        report.samplePosition = Join(position);  // the last stop's, whatever came after it
    }
    const uint64_t switches = SwitchCount(m_switchState.load());
    // delivered counts every switch since the start, deliveredWhileStopping only those after the
    // figures were taken.
    m_segment.delivered = switches - m_switchesAtStart;
    m_segment.deliveredWhileStopping = switches - switchesAsked;
    AddSegment(m_segment, m_periodNs, report.loss);
}

bool HostSession::ResetCycle(SessionReport& report, std::string& error) {
    Watch(report);  // a unit that went is often why the driver asks
    StopSegment(report);
    const int64_t stopped = m_segment.stopNs;  // when the stop was asked for
    const uint64_t stoppingSwitches = m_segment.deliveredWhileStopping;
    // The gap is priced in halves of the old period, before OpenDriver may change it.
    const double oldPeriodNs = m_periodNs;
    DisposeBuffers();
    m_resetRequested = false;  // the old object's callbacks are withdrawn
    // Writes out what the old object's callbacks put in the ring before that object is released.
    m_files.Drain(report.outputError);
    CloseDriver();
    ++report.resets;
    const Layout oldLayout = m_layout;
    const int32_t oldSize = m_bufferSize;
    std::string step;
    bool ok = OpenDriver(report, error);
    // A new layout closes the old files and opens the next numbered set; a new buffer size only
    // resizes the files' ring.
    if (ok && m_layout != oldLayout) {
        CloseFiles(report);  // complete and closed before the next ones start
        ok = OpenFiles(report, error);
        std::string text = "the channel layout changed to " + report.layouts.back().description;
        text += report.layouts.back().files.empty() ? "" : "; new files";
        for (const std::string& file : report.layouts.back().files) {
            text += " " + file;
        }
        step = "; " + text;
    } else if (ok && m_bufferSize != oldSize) {
        ok = m_files.Resize(m_bufferSize, error);
        step = "; the buffer size changed to " + std::to_string(m_bufferSize) + " frames";
    }
    ok = ok && CreateBuffers(error);
    if (!ok) {
        // The event says how far the cycle got; Run then stops and Finish releases whatever driver
        // object OpenDriver left.
        report.events.push_back({Since(stopped), "reset request: stopped, disposed, released the driver object"});
        error = "after a reset request: " + error;
        return false;
    }
    report.events.push_back(
        {Since(stopped), "reset request: stopped, disposed, released, created the driver object anew, started again" +
                             step});
    if (!StartSegment(error)) {
        error = "after a reset request: " + error;
        return false;
    }
    // Halves between the stop being asked for and the new start count as lost to the reset, less
    // those delivered while stopping: a 200 ms gap at 5333333 ns is 37 halves, and with 2
    // delivered 35 are added.
    AddResetGap(m_segment.startNs - stopped, oldPeriodNs, stoppingSwitches, report.loss);
    return true;
}

void HostSession::Watch(SessionReport& report) {
    const int64_t now = NowNs();
    if (m_watch != nullptr) {
        const DeviceFigures figures = m_watch->Figures();
        // Bit p is unit p: present 0b0101 before and 0b0001 now make unit 2 gone; only units 0 to
        // 3 are reported.
        const uint32_t gone = m_present & ~figures.presentUnits;
        const uint32_t back = figures.presentUnits & ~m_present;
        for (int p = 0; p < 4; ++p) {
            if ((back & (1u << p)) != 0) {
                report.events.push_back({Since(now), "unit " + std::to_string(p) + " came back"});
            }
            if ((gone & (1u << p)) == 0) {
                continue;
            }
            report.events.push_back({Since(now), "unit " + std::to_string(p) + " dropped out" +
                                                     (p == figures.master ? " (it carried the clock)" : "")});
            // Only the first loss of the clock unit in a segment is dated; AddSegment counts the
            // halves after it as lost with the unit.
            if (p == figures.master && m_streaming && m_segment.masterGoneNs == 0) {
                m_segment.masterGoneNs = now;
            }
        }
        m_present = figures.presentUnits;
    }
    const int64_t last = m_lastSwitchSeen.load(std::memory_order_relaxed);
    const double quiet = static_cast<double>(now - last);
    // Quiet beyond half a second or 20 periods, whichever is longer, is a stall; at 256 frames and
    // 48000 Hz, 20 periods are about 107 ms, so half a second rules.
    if (quiet > std::max(0.5e9, 20 * m_periodNs)) {
        // Reported once per stall and dated at the last switch; a switch that arrives clears the
        // mark.
        if (!m_stallReported) {
            report.events.push_back({Since(last), "no buffer switch since then"});
            m_stallReported = true;
        }
    } else {
        m_stallReported = false;
    }
}

void HostSession::Finish(SessionReport& report) {
    // Stops only a running stream; after a failed reset, StopSegment has already run.
    if (m_streaming) {
        StopSegment(report);
    }
    if (m_driver != nullptr) {
        DisposeBuffers();
    }
    CloseFiles(report);
    CloseDriver();
    report.resyncRequests = m_resyncs.load();
    // Only the entries the callback filled are copied.
    report.callbackGapsMicros.assign(m_gaps.begin(), m_gaps.begin() + static_cast<std::ptrdiff_t>(m_gapCount));
    report.switchSeconds.assign(m_gapTimes.begin(), m_gapTimes.begin() + static_cast<std::ptrdiff_t>(m_gapCount));
    report.wakeMicros.assign(m_wakes.begin(), m_wakes.begin() + static_cast<std::ptrdiff_t>(m_wakeCount));
    report.deviceFigures = m_watch != nullptr;
    // found at different moments (a stall is dated back to the last switch)
    std::stable_sort(report.events.begin(), report.events.end(),
                     [](const SessionEvent& a, const SessionEvent& b) { return a.seconds < b.seconds; });
}

bool HostSession::Run(const SessionOptions& options, SessionReport& report, std::string& error) {
    m_options = options;
    if (!OpenDriver(report, error)) {
        Finish(report);
        return false;
    }
    // The callback's arrays are sized before any buffers exist, so it never grows them: 3 s at
    // 5333333 ns is about 562 switches, plus 64 spare gives 626, capped at kMostSamples.
    const double expectedSwitches = options.seconds * 1e9 / m_periodNs + 64;
    const std::size_t samples = std::min(kMostSamples, static_cast<std::size_t>(expectedSwitches));
    m_gaps.assign(samples, 0.0);
    m_gapTimes.assign(samples, 0.0);
    m_wakes.assign(samples, 0.0);
    if (!CreateBuffers(error)) {
        Finish(report);
        return false;
    }
    // Latencies are read once, from the first driver object.
    m_driver->getLatencies(&report.inputLatency, &report.outputLatency);
    if (!OpenFiles(report, error) || !StartSegment(error)) {
        Finish(report);
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(options.seconds);
    auto nextLine = start;
    bool ok = true;
    while (std::chrono::steady_clock::now() < end) {
        // Checked before the pause, so an interrupt is answered within one round.
        if (options.interrupted != nullptr && options.interrupted->load()) {
            report.interrupted = true;
            report.events.push_back({Since(NowNs()), "interrupted: stopping and closing the files"});
            break;
        }
        std::this_thread::sleep_for(kLoopPause);
        m_files.Drain(report.outputError);
        Watch(report);
        // A reset asked for by the callback is carried out here, on the session's thread; a
        // failure ends the run.
        if (m_resetRequested.load() && !ResetCycle(report, error)) {
            ok = false;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (options.progress && now >= nextLine) {
            ASIOSamples position = {};
            ASIOTimeStamp stamp = {};
            m_driver->getSamplePosition(&position, &stamp);
            // The carriage return rewrites one line in place, at most every 250 ms.
            std::printf("\r  %6.2f s  position %10llu  buffer switches %8llu  resets %llu   ",
                        std::chrono::duration<double>(now - start).count(),
                        static_cast<unsigned long long>(Join(position)),
                        static_cast<unsigned long long>(SwitchCount(m_switchState.load())),
                        static_cast<unsigned long long>(report.resets));
            std::fflush(stdout);
            nextLine = now + std::chrono::milliseconds(250);
        }
    }
    if (options.progress) {
        std::printf("\n");
    }
    // Finish runs on every way out of the loop, interrupted or not.
    Finish(report);
    return ok;
}

}  // namespace kq::host
