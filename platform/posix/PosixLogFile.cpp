/*
 * Answers LogFile.h's questions from POSIX and Linux sources (HOME, /proc/self/exe, gettid,
 * CLOCK_REALTIME) and implements AppendFile over one O_APPEND descriptor kept in m_handle. Rotate
 * holds an exclusive flock on that descriptor and renames only while `path` has the same device
 * and inode. It then reopens `path` through Open, which closes the old descriptor first.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/LogFile.h"

namespace kq::plat {

std::string ProfileFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) : std::string();
}

std::string ProcessName() {
    char path[4096];
    // readlink writes no terminator and may truncate, so one byte is held back and the returned
    // length builds the string. Without /proc this fails and the name is empty.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    const std::string full(path, static_cast<std::size_t>(length));
    const std::size_t slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool ExistsAsNonFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

uint64_t WallClockMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // For example, 5 s and 1,500,000 ns give 5,001,500 microseconds.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

bool AppendFile::Open(const std::string& path) {
    Close();
    // Not blocking: a pipe of that name without a reader is refused at once
    // instead of holding up the host (a file is not affected).
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return false;
    }
    m_handle = fd;
    return true;
}

void AppendFile::Close() {
    if (IsOpen()) {
        ::close(static_cast<int>(m_handle));
    }
    m_handle = kClosed;
}

bool AppendFile::Append(const char* data, std::size_t bytes) {
    if (!IsOpen()) {
        return false;
    }
    ssize_t written = 0;
    do {
        // Retried only when a signal interrupted the call before any byte went out. A short write
        // is not continued, because a second write could land after another process's line; it
        // reports false instead.
        written = ::write(static_cast<int>(m_handle), data, bytes);
    } while (written < 0 && errno == EINTR);
    return written >= 0 && static_cast<std::size_t>(written) == bytes;
}

uint64_t AppendFile::Size() const {
    struct stat info {};
    if (!IsOpen() || ::fstat(static_cast<int>(m_handle), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

bool AppendFile::Rotate(const std::string& path, const std::string& rotatedPath) {
    if (!IsOpen()) {
        return false;
    }
    const int fd = static_cast<int>(m_handle);
    // When the lock cannot be had, no rename is tried, but the file is still reopened below.
    if (::flock(fd, LOCK_EX) == 0) {
        struct stat mine {};
        struct stat named {};
        // Another process that crossed the limit first has renamed this file
        // already: `path` then names its new file (or nothing yet).
        if (::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            ::rename(path.c_str(), rotatedPath.c_str());
        }
        ::flock(fd, LOCK_UN);
    }
    // Reopens even when another process did the rename, which picks up the fresh file it created
    // or creates it.
    return Open(path);
}

}  // namespace kq::plat
