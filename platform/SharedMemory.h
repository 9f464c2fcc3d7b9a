// Memory that several processes share by name, and what processes that share
// it need besides: their process ids and a lock that lives inside the memory.
//
// Shaped like the Win32 calls: a region is a named mapping of the paging file
// (CreateFileMappingW + MapViewOfFile), created zero-filled by the first
// process and opened by the others. On POSIX it is a shm_open object.
//
// Lifetime differs in one point: on Windows a region goes away with its last
// mapping; on POSIX its name stays until RemoveName, so a user that wants the
// Windows behaviour removes the name when it knows it is the last one
// (kSharedMemoryNamesPersist says which applies).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kq::plat {

// ---- processes ---------------------------------------------------------------

// GetCurrentProcessId / getpid.
uint32_t CurrentProcessId();
// Whether a process with this id exists and has not ended. An ended process
// that its parent has not yet reaped (POSIX) still counts as existing. false
// for 0 and for ids no process can have.
bool ProcessAlive(uint32_t processId);
// Whether a process exists but cannot run now: stopped by a signal or held by
// a debugger (POSIX). Windows has no cheap way to tell: always false there.
bool ProcessStopped(uint32_t processId);

// ---- named shared memory -----------------------------------------------------

#if defined(_WIN32)
constexpr bool kSharedMemoryNamesPersist = false;
#else
constexpr bool kSharedMemoryNamesPersist = true;
#endif

// The operating system's name for a region name: any text (a file path, say)
// becomes a valid object name, the same text always the same name, different
// texts different names (the name ends in a hash of the whole text).
std::string SharedMemoryObjectName(const std::string& name);

class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { Close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the region of that name, or creates it zero-filled, and maps
    // `bytes` of it. False on failure, with the last error set.
    bool Create(const std::string& name, std::size_t bytes);
    // Opens and maps an existing region only; false when there is none or it
    // is smaller than `bytes`.
    bool Open(const std::string& name, std::size_t bytes);
    // Unmaps; the region itself stays for its other users.
    void Close();
    // POSIX: removes the name, so that the next Create makes a new region
    // (who has the old one mapped keeps it). Windows: nothing to do.
    static void RemoveName(const std::string& name);

    void* Address() const { return m_address; }
    std::size_t Size() const { return m_bytes; }
    // Whether the last Create made the region (rather than opening it).
    bool CreatedNew() const { return m_createdNew; }

private:
    void* m_address = nullptr;
    std::size_t m_bytes = 0;
    bool m_createdNew = false;
#if defined(_WIN32)
    void* m_mapping = nullptr;  // the file mapping's handle
#endif
};

// ---- a lock inside a shared region -------------------------------------------

// A lock word that lives in a shared region: 0 when free, else the process id
// of the holder. Zero-filled memory is a free lock. The holder should keep it
// for a few copies only: waiters spin, then yield, then sleep a millisecond
// at a time. A waiter takes the lock over from a holder whose process has
// ended or is stopped (a debugger break, Ctrl-Z), and from any other process
// after kSharedLockBoundMs of waiting (a stopped holder that cannot be seen
// as such, a process id that a new process has taken), so no process waits
// longer than that for another. Whatever the old holder was changing is left
// as far as it got, so keep only data under it that stays usable when an
// update stops half-way (flags, counters, whole records); an old holder that
// runs on releases only its own hold, never the new holder's. Not recursive.
constexpr uint32_t kSharedLockBoundMs = 1000;
void AcquireSharedLock(std::atomic<uint32_t>& word);
void ReleaseSharedLock(std::atomic<uint32_t>& word);

class SharedLockGuard {
public:
    explicit SharedLockGuard(std::atomic<uint32_t>& word) : m_word(word) { AcquireSharedLock(m_word); }
    ~SharedLockGuard() { ReleaseSharedLock(m_word); }
    SharedLockGuard(const SharedLockGuard&) = delete;
    SharedLockGuard& operator=(const SharedLockGuard&) = delete;

private:
    std::atomic<uint32_t>& m_word;
};

}  // namespace kq::plat
