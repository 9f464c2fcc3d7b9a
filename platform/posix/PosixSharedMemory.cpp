// POSIX side of shared memory: shm_open objects, process ids through getpid
// and kill(pid, 0).
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace kq::plat {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool ProcessAlive(uint32_t processId) {
    // 0 and values that do not fit a positive pid_t would address process
    // groups or every process: never a single process.
    if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) {
        return false;
    }
    if (processId == CurrentProcessId()) {
        return true;
    }
    // EPERM: it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

bool ProcessStopped(uint32_t processId) {
    if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) {
        return false;
    }
    // /proc/<pid>/stat: "pid (name) S ...": the state follows the last ')'.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", processId);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') {
        return false;
    }
    const char state = close[2];
    return state == 'T' || state == 't';
}

namespace {

uint32_t ErrorOf(int error) {
    switch (error) {
    case ENOENT:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case ENOMEM:
    case ENOSPC:
        return kErrorNotEnoughMemory;
    case EINVAL:
    case ENAMETOOLONG:
        return kErrorInvalidParameter;
    default:
        return kErrorGenFailure;
    }
}

// Another process may remove the name between our two opens: try again.
constexpr int kOpenAttempts = 8;

}  // namespace

bool SharedMemory::Create(const std::string& name, std::size_t bytes) {
    Close();
    if (bytes == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::string object = SharedMemoryObjectName(name);
    int fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < kOpenAttempts && fd < 0; ++attempt) {
        fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = ::shm_open(object.c_str(), O_RDWR, 0600);
        }
        if (fd < 0 && errno != ENOENT) {
            break;
        }
    }
    if (fd < 0) {
        SetLastError(ErrorOf(errno));
        return false;
    }
    // The creator sizes the object; an opener that comes before that sizes it
    // too (to the same size; growing fills with zeros).
    struct stat status {};
    if (::fstat(fd, &status) != 0 ||
        (static_cast<std::size_t>(status.st_size) < bytes && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0)) {
        const int error = errno;
        ::close(fd);
        if (created) {
            ::shm_unlink(object.c_str());
        }
        SetLastError(ErrorOf(error));
        return false;
    }
    void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    ::close(fd);  // the mapping keeps the object
    if (address == MAP_FAILED) {
        if (created) {
            ::shm_unlink(object.c_str());
        }
        SetLastError(ErrorOf(error));
        return false;
    }
    m_address = address;
    m_bytes = bytes;
    m_createdNew = created;
    return true;
}

bool SharedMemory::Open(const std::string& name, std::size_t bytes) {
    Close();
    if (bytes == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const int fd = ::shm_open(SharedMemoryObjectName(name).c_str(), O_RDWR, 0600);
    if (fd < 0) {
        SetLastError(ErrorOf(errno));
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || static_cast<std::size_t>(status.st_size) < bytes) {
        ::close(fd);
        SetLastError(kErrorFileNotFound);
        return false;
    }
    void* address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    ::close(fd);
    if (address == MAP_FAILED) {
        SetLastError(ErrorOf(error));
        return false;
    }
    m_address = address;
    m_bytes = bytes;
    m_createdNew = false;
    return true;
}

void SharedMemory::Close() {
    if (m_address != nullptr) {
        ::munmap(m_address, m_bytes);
    }
    m_address = nullptr;
    m_bytes = 0;
    m_createdNew = false;
}

void SharedMemory::RemoveName(const std::string& name) { ::shm_unlink(SharedMemoryObjectName(name).c_str()); }

}  // namespace kq::plat
