#include "asio-driver/diagnostics/Log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "asio-driver/diagnostics/LogConstants.h"
#include "asio-driver/diagnostics/LogWriter.h"
#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "platform/LogFile.h"
#include "platform/Platform.h"

namespace kq::asio::diag {

namespace detail {
std::atomic<bool> g_on{false};
}

namespace {

enum class Switch { NotLooked, Off, On };

// Host threads only, under g_sessionLock (never the streaming path).
std::mutex g_sessionLock;
int g_sessions = 0;
Switch g_switch = Switch::NotLooked;
std::string g_path;
uint64_t g_rotationBytes = 0;
// Made when the log first turns on and kept for the life of the process
// (never freed, so never gone under a producer that looked at the switch
// just before the log went off, nor at the process's end).
std::atomic<LogRing*> g_ring{nullptr};
LogWriter* g_writer = nullptr;
// A writer that did not end within its bound is left to end on its own and
// the log stays off in this process.
bool g_writerStuck = false;

// Acquire: a thread that saw the switch on (relaxed) sees the ring made.
LogRing* Ring() { return g_ring.load(std::memory_order_acquire); }

// The caller's last error survives a log call: the driver looks at it after
// the calls it logs.
class KeptLastError {
public:
    KeptLastError() : m_error(plat::GetLastError()) {}
    ~KeptLastError() { plat::SetLastError(m_error); }
    KeptLastError(const KeptLastError&) = delete;
    KeptLastError& operator=(const KeptLastError&) = delete;

private:
    uint32_t m_error;
};

void FillHeader(Record* record, Event event, const char* what) {
    record->timeUs = plat::WallClockMicroseconds();
    record->thread = plat::CurrentThreadId();
    record->event = event;
    record->spare = 0;
    record->what = what;
    record->text[0] = '\0';
}

// Every failed or refused request to the kernel driver, as the driver sees
// it (the platform's request functions call this).
void OnRequestFailed(uint32_t code, uint32_t error) {
    if (On()) {
        Post(Event::RequestFailed, kqwdm::ControlCodeName(code), code, error);
    }
}

std::string SwitchPath() {
    const std::string folder = plat::ProfileFolder();
    if (folder.empty()) {
        return std::string();
    }
    const bool separated = folder.back() == '/' || folder.back() == plat::kPathSeparator;
    return separated ? folder + kLogFileName : folder + plat::kPathSeparator + kLogFileName;
}

void StartLog() {
    if (Ring() == nullptr) {
        g_ring.store(new LogRing(kRingRecords), std::memory_order_release);
    }
    Ring()->Clear();
    auto writer = std::make_unique<LogWriter>(*Ring(), ThisDriverPrefix());
    if (!writer->Start(g_path, g_rotationBytes != 0 ? g_rotationBytes : kRotationBytes)) {
        return;  // a log that cannot be written is a log that is off
    }
    g_writer = writer.release();
    plat::SetRequestFailureObserver(&OnRequestFailed);
    detail::g_on.store(true, std::memory_order_release);
    PostText(Event::Load, nullptr, 0, "%s", plat::ProcessName().c_str());
}

void EndLog() {
    if (g_writer == nullptr) {
        return;
    }
    Post(Event::Unload);
    detail::g_on.store(false, std::memory_order_release);
    plat::SetRequestFailureObserver(nullptr);
    if (g_writer->Stop()) {
        delete g_writer;
    } else {
        g_writerStuck = true;  // still running: it and its ring stay
    }
    g_writer = nullptr;
}

}  // namespace

void OpenSession() {
    try {
        std::lock_guard<std::mutex> lock(g_sessionLock);
        if (g_sessions++ != 0 || g_writerStuck) {
            return;
        }
        if (g_switch == Switch::NotLooked) {
            g_path = SwitchPath();
            g_switch = !g_path.empty() && plat::ExistsAsNonFolder(g_path) ? Switch::On : Switch::Off;
        }
        if (g_switch == Switch::On) {
            StartLog();
        }
    } catch (...) {
        // No memory for the ring, the writer or a path: the log stays off.
        detail::g_on.store(false, std::memory_order_release);
    }
}

void CloseSession() {
    std::lock_guard<std::mutex> lock(g_sessionLock);
    if (g_sessions > 0 && --g_sessions == 0) {
        EndLog();
    }
}

namespace {

// Claims a record, fills its header and lets `fill` write the rest; nothing
// while the log is off, and only a count when the ring is full.
template <typename Fill>
void Emit(Event event, const char* what, Fill fill) {
    // Acquire: with the switch seen on, everything done before it was turned
    // on (the ring made and cleared) is seen too.
    if (!detail::g_on.load(std::memory_order_acquire)) {
        return;
    }
    const KeptLastError kept;
    Record* record = Ring()->Claim();
    if (record == nullptr) {
        return;  // counted by the ring
    }
    FillHeader(record, event, what);
    fill(*record);
    Ring()->Publish(record);
}

void SetValues(Record& record, int64_t v0, int64_t v1 = 0, int64_t v2 = 0, int64_t v3 = 0, int64_t v4 = 0) {
    const int64_t values[kRecordValues] = {v0, v1, v2, v3, v4};
    std::memcpy(record.value, values, sizeof values);
}

}  // namespace

void Post(Event event, const char* what, int64_t v0, int64_t v1, int64_t v2, int64_t v3, int64_t v4) {
    Emit(event, what, [&](Record& record) { SetValues(record, v0, v1, v2, v3, v4); });
}

void PostWithText(Event event, const char* text, int64_t v0, int64_t v1, int64_t v2, int64_t v3, int64_t v4) {
    Emit(event, nullptr, [&](Record& record) {
        SetValues(record, v0, v1, v2, v3, v4);
        std::snprintf(record.text, sizeof record.text, "%s", text);
    });
}

void PostText(Event event, const char* what, int64_t v0, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Emit(event, what, [&](Record& record) {
        SetValues(record, v0);
        std::vsnprintf(record.text, sizeof record.text, format, arguments);
    });
    va_end(arguments);
}

uint64_t SteadyMicroseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void ForgetSwitchForTesting() {
    std::lock_guard<std::mutex> lock(g_sessionLock);
    g_switch = Switch::NotLooked;
}

void SetRotationBytesForTesting(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(g_sessionLock);
    g_rotationBytes = bytes;
}

}  // namespace kq::asio::diag
