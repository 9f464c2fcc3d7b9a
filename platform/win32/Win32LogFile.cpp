/*
 * Gives the log writer its Win32 services: the profile folder, the process name and ids, a
 * microsecond wall clock, and AppendFile, an appending file whose handle is kept as an intptr_t.
 * The file is opened with full sharing, so several processes can append to one log at once. Rotate
 * takes an exclusive one-byte lock far past the end of the file, so only one holder renames at a
 * time. It then checks by file identity that the name still points at the file it holds, and
 * reopens the name, so the object ends up writing to whatever file the name now gives.
 */
#include <windows.h>

#include "platform/LogFile.h"

namespace kq::plat {

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ull;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Far beyond any log's end, so that the rotation lock never stands in the
// way of a line appended meanwhile.
constexpr DWORD kRotationLockOffsetHigh = 0x7FFFFFFF;

using PreciseTimeRoutine = VOID(WINAPI*)(LPFILETIME);

// Null when kernel32 lacks the export; WallClockMicroseconds then falls back to
// GetSystemTimeAsFileTime.
PreciseTimeRoutine PreciseTime() {
    // Not in every system the driver runs on: looked up once.
    static const PreciseTimeRoutine routine = reinterpret_cast<PreciseTimeRoutine>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    return routine;
}

// Two handles name one file when the volume serial number and both halves of the file index match;
// a failed query on either handle counts as different files.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return ::GetFileInformationByHandle(a, &first) != FALSE && ::GetFileInformationByHandle(b, &second) != FALSE &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

std::string ProfileFolder() {
    char buffer[4 * MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableA("USERPROFILE", buffer, sizeof buffer);
    // Empty when the variable is unset or does not fit: GetEnvironmentVariableA then returns the
    // size it needs, which is at least sizeof buffer.
    return length == 0 || length >= sizeof buffer ? std::string() : std::string(buffer, length);
}

std::string ProcessName() {
    char buffer[4 * MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A length equal to the buffer size means the path was cut short, so it is rejected rather
    // than returned truncated.
    if (length == 0 || length >= sizeof buffer) {
        return std::string();
    }
    const std::string full(buffer, length);
    const std::size_t separator = full.find_last_of("\\/");
    // For example "C:\dir\app.exe" gives "app.exe"; a path with no separator is returned whole.
    return separator == std::string::npos ? full : full.substr(separator + 1);
}

uint32_t ProcessId() { return ::GetCurrentProcessId(); }

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

bool ExistsAsNonFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

uint64_t WallClockMicroseconds() {
    FILETIME now{};
    if (PreciseTimeRoutine routine = PreciseTime()) {
        routine(&now);
    } else {
        ::GetSystemTimeAsFileTime(&now);
    }
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601; subtracting the offset moves to the Unix epoch and
    // dividing by 10 gives microseconds. A clock at or before 1970 yields 0.
    return ticks > kEpochDifference ? (ticks - kEpochDifference) / 10 : 0;
}

bool AppendFile::Open(const std::string& path) {
    Close();
    // Read access only for the rotation lock (LockFileEx asks for it).
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_ALWAYS creates a missing file; FILE_APPEND_DATA without GENERIC_WRITE sends every write
    // to the current end, even after other processes have appended.
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

void AppendFile::Close() {
    if (IsOpen()) {
        ::CloseHandle(AsHandle(m_handle));
    }
    m_handle = kClosed;
}

bool AppendFile::Append(const char* data, std::size_t bytes) {
    DWORD written = 0;
    // Fails when closed, when bytes is more than one WriteFile can take, or on a short write; a
    // zero-byte append on an open file succeeds.
    return IsOpen() && bytes <= MAXDWORD &&
           ::WriteFile(AsHandle(m_handle), data, static_cast<DWORD>(bytes), &written, nullptr) != FALSE &&
           written == bytes;
}

uint64_t AppendFile::Size() const {
    LARGE_INTEGER size{};
    // 0 stands both for an empty file and for a closed one or a failed query.
    return IsOpen() && ::GetFileSizeEx(AsHandle(m_handle), &size) != FALSE ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool AppendFile::Rotate(const std::string& path, const std::string& rotatedPath) {
    if (!IsOpen()) {
        return false;
    }
    const HANDLE mine = AsHandle(m_handle);
    OVERLAPPED lockRange{};
    lockRange.OffsetHigh = kRotationLockOffsetHigh;
    // Waits until any other holder of the same lock byte lets go; if locking fails, the rename is
    // skipped and path is still reopened.
    if (::LockFileEx(mine, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockRange) != FALSE) {
        // Another process that crossed the limit first has renamed this file
        // already: `path` then names its new file (or nothing yet).
        const HANDLE named = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (named != INVALID_HANDLE_VALUE) {
            // The rename's own result is not checked: path is reopened either way.
            const bool same = SameFile(mine, named);
            ::CloseHandle(named);
            if (same) {
                ::MoveFileExA(path.c_str(), rotatedPath.c_str(), MOVEFILE_REPLACE_EXISTING);
            }
        }
        ::UnlockFileEx(mine, 0, 1, 0, &lockRange);
    }
    // Open closes the old handle first, then opens or creates path; the result is Open's, not the
    // rename's.
    return Open(path);
}

}  // namespace kq::plat
