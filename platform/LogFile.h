// What the driver's diagnostic log needs from the operating system: where the
// user's profile is, who and where the caller is, the wall clock in
// microseconds, and a file that several processes append whole lines to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kq::plat {

// %USERPROFILE% on Windows, $HOME elsewhere; empty when it is not set.
std::string ProfileFolder();
// The running program's file name without its folder ("host.exe").
std::string ProcessName();
uint32_t ProcessId();
// The system's id of the calling thread.
uint32_t CurrentThreadId();
// Whether something that is not a folder exists at the path (a file, or on
// POSIX also a device).
bool ExistsAsNonFolder(const std::string& path);
// Microseconds since 1970-01-01 00:00 UTC.
uint64_t WallClockMicroseconds();

// A file opened for appending, shared with other processes that append to
// the same path: each Append is one write call at the file's end, so lines
// written by several processes never interleave within one call.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the path for appending, creating the file when it is absent.
    // False (nothing open) for a folder, a read-only file or a missing folder.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_handle != kClosed; }
    // One write call; false when it failed or wrote less (a full disk).
    bool Append(const char* data, std::size_t bytes);
    // The size of the open file now (other processes' lines included).
    uint64_t Size() const;
    // The open file has grown past its limit: renames `path` to
    // `rotatedPath` (replacing an older one) and opens `path` afresh. With
    // several processes crossing the limit at once at most one of them
    // renames: each holds a lock on the full file while it looks, and renames
    // only when `path` still names the file its own handle writes to.
    bool Rotate(const std::string& path, const std::string& rotatedPath);

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t m_handle = kClosed;  // a file descriptor or a HANDLE
};

}  // namespace kq::plat
