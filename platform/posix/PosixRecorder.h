// What the POSIX platform records instead of showing or starting, and the
// folders it reports; tests read and set these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kq::plat {
class CriticalSection;
}

namespace kq::plat::posix_recorder {

// Threads blocked in Enter of the section now (not those holding it).
int ThreadsWaitingToEnter(const CriticalSection& section);

struct FolderSet {
    std::string system = "/nonexistent/system32";
    std::string windows = "/nonexistent/windows";
    std::string module = "/nonexistent/module";
    // Short paths and the long paths the file system resolves them to.
    std::vector<std::pair<std::string, std::string>> longNames;
};

struct ProgramStart {
    std::string applicationPath;
    std::string commandLine;
};

struct MessageBoxRecord {
    std::string text;
    std::string caption;  // empty for a null caption
    bool hadCaption = false;
    uint32_t flags = 0;
};

FolderSet& Folders();
// Starts and boxes so far; Reset empties them and restores the defaults.
std::vector<ProgramStart> ProgramStarts();
std::vector<MessageBoxRecord> MessageBoxes();
void Reset();
// Whether StartProgram succeeds (default: true).
void SetProgramStartsSucceed(bool succeed);
// Makes the next n zero-filled allocations fail.
void FailNextAllocations(int count);
// Where the zero-filled blocks start: this many bytes (below 64) past a
// 64-byte boundary. The default, 16, is what a 64-bit system's movable
// memory typically gives (only 8 is promised); Reset restores it.
constexpr std::size_t kAllocationBoundary = 64;
constexpr std::size_t kDefaultAllocationOffset = 16;
void SetAllocationOffset(std::size_t offset);
std::size_t AllocationOffset();
// Threads that asked for time-critical priority so far.
int TimeCriticalThreads();

// Used by the platform itself.
bool RecordProgramStart(const std::string& applicationPath, const std::string& commandLine);
int RecordMessageBox(const std::string& text, const char* caption, uint32_t flags);
void NoteTimeCriticalThread();
bool ConsumeAllocationFailure();

}  // namespace kq::plat::posix_recorder
