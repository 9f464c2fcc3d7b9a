/*
 * Stores what the POSIX platform would otherwise show or start, and the switches tests use to
 * steer it. Program starts, message boxes and the start outcome share one mutex. The
 * allocation-failure budget, the block offset and the time-critical count are atomics, so the
 * platform's calls need no lock. Tests set switches and read records; the platform calls the
 * Record, Note and Consume functions; Reset returns everything except the time-critical count to
 * its defaults.
 */
#include "platform/posix/PosixRecorder.h"

#include <atomic>
#include <mutex>

namespace kq::plat::posix_recorder {

namespace {
std::mutex g_mutex;
std::vector<ProgramStart> g_starts;
std::vector<MessageBoxRecord> g_boxes;
bool g_startsSucceed = true;
std::atomic<int> g_failAllocations{0};
std::atomic<std::size_t> g_allocationOffset{kDefaultAllocationOffset};
std::atomic<int> g_timeCritical{0};
}  // namespace

FolderSet& Folders() {
    static FolderSet folders;
    return folders;
}

std::vector<ProgramStart> ProgramStarts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_starts;
}

std::vector<MessageBoxRecord> MessageBoxes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_boxes;
}

void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_starts.clear();
    g_boxes.clear();
    g_startsSucceed = true;
    g_failAllocations = 0;
    g_allocationOffset = kDefaultAllocationOffset;
    Folders() = FolderSet{};
}

void SetProgramStartsSucceed(bool succeed) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_startsSucceed = succeed;
}

void FailNextAllocations(int count) { g_failAllocations = count; }

// Reduced modulo the boundary, so an offset of 70 becomes 6 and a block never starts past the next
// 64-byte boundary.
void SetAllocationOffset(std::size_t offset) { g_allocationOffset = offset % kAllocationBoundary; }

std::size_t AllocationOffset() { return g_allocationOffset.load(); }

int TimeCriticalThreads() { return g_timeCritical; }

bool RecordProgramStart(const std::string& applicationPath, const std::string& commandLine) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_starts.push_back({applicationPath, commandLine});
    return g_startsSucceed;
}

int RecordMessageBox(const std::string& text, const char* caption, uint32_t flags) {
    std::lock_guard<std::mutex> lock(g_mutex);
    MessageBoxRecord record;
    record.text = text;
    record.hadCaption = caption != nullptr;
    record.caption = caption != nullptr ? caption : "";
    record.flags = flags;
    g_boxes.push_back(record);
    // Every box is answered as if OK were pressed, whatever the flags ask for.
    return 1;  // IDOK
}

void NoteTimeCriticalThread() { ++g_timeCritical; }

// Each queued failure is handed out once even under contention: a failed compare-exchange reloads
// left, and the loop stops once it reaches zero. With a budget of 2, three callers get true, true,
// false.
bool ConsumeAllocationFailure() {
    int left = g_failAllocations.load();
    while (left > 0) {
        if (g_failAllocations.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace kq::plat::posix_recorder
