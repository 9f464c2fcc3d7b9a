// The seam between the product and the operating system.
//
// Everything here is shaped like the Win32 calls the product relies on, so that
// the Win32 implementation is a few lines per call and the POSIX implementation
// (development build and tests) can be faithful to the same semantics:
// auto-reset and manual-reset events, wait-for-any returning the index, a
// thread-local last error, movable zero-filled memory, the multimedia clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Text.h"

namespace kq::plat {

using Handle = void*;

// A closed device handle; every other absent handle is null.
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

// Win32 error codes the product looks at.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorIoIncomplete = 996;
// Completion status in an OVERLAPPED record's Internal field.
constexpr uintptr_t kStatusPending = 0x103;
constexpr uintptr_t kStatusCancelled = 0xC0000120u;
constexpr uint32_t kErrorAlreadyExists = 183;

uint32_t GetLastError();
void SetLastError(uint32_t error);

// ---- events and waits ------------------------------------------------------

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr std::size_t kMaxWaitHandles = 8;

// Unnamed event, not signalled at creation. Null on failure.
Handle NewEvent(bool manualReset);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);
// Closes an event, a thread or a mutex handle. Null is accepted and ignored.
bool CloseHandle(Handle handle);

// Waits until one of up to kMaxWaitHandles events or threads is signalled.
// Returns kWaitObject0 + index of the lowest signalled handle (an auto-reset
// event is reset by the wait that returns it), kWaitTimeout, or kWaitFailed.
uint32_t WaitForAny(std::size_t count, const Handle* handles, uint32_t timeoutMs);
uint32_t WaitForOne(Handle handle, uint32_t timeoutMs);

// ---- threads ---------------------------------------------------------------

using ThreadRoutine = uint32_t (*)(void* argument);

// Starts a thread at once. The handle becomes signalled when the routine has
// returned. Null on failure.
Handle CreateThread(ThreadRoutine routine, void* argument, uint32_t* threadId);
// Raises the calling thread to time-critical priority. On POSIX: real-time
// scheduling where allowed, else the highest nice level allowed; false when
// the thread could not be raised at all.
bool SetCurrentThreadTimeCritical();

// ---- critical sections -----------------------------------------------------

// A recursive lock, like a Win32 critical section.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter();
    void Leave();

private:
    alignas(void*) unsigned char m_storage[64];
};

class Lock {
public:
    explicit Lock(CriticalSection& section) : m_section(section) { m_section.Enter(); }
    ~Lock() { m_section.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CriticalSection& m_section;
};

// ---- movable global memory -------------------------------------------------

// Zero-filled movable block. Null on failure (also for a size of 0).
Handle GlobalAllocZeroed(std::size_t bytes);
void* GlobalLock(Handle block);
bool GlobalUnlock(Handle block);
std::size_t GlobalSize(Handle block);
// Returns null on success, like GlobalFree.
Handle GlobalFree(Handle block);

// ---- time ------------------------------------------------------------------

// The multimedia millisecond clock; wraps after about 49.7 days.
uint32_t TimeMs();
void Sleep(uint32_t milliseconds);

// ---- files, folders and programs -------------------------------------------

// The folder separator of this platform's paths.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// GetSystemDirectoryA / GetWindowsDirectoryA. Empty on failure.
std::string SystemDirectory();
std::string WindowsDirectory();
// The folder of the module (DLL or program) that holds the given address.
std::string ModuleFolderOf(const void* addressInModule);
bool FileExistsA(const std::string& path);
// The path with its short (8.3) elements replaced by their long names, as
// GetLongPathNameA gives it; the path unchanged when it cannot be resolved
// (for instance when no such file exists).
std::string LongPathName(const std::string& path);
// Whether two paths name the same file as the file system compares names:
// each in its long form, letters compared without regard to case (all
// letters of the ANSI code page, not only A to Z).
bool SameFilePath(const std::string& a, const std::string& b);
bool FileExistsW(const WString& path);

// Starts a program by its absolute path with the given full command line
// (the quoted path and the arguments) and SW_SHOW. Does not wait.
bool StartProgram(const std::string& applicationPath, const std::string& commandLine);
// MessageBoxA with no owner window. Returns the button id (IDOK = 1).
int MessageBoxA(const char* text, const char* caption, uint32_t flags);

// SW_SHOW and MB_OK, as the product passes them.
constexpr int kShowNormal = 5;
constexpr uint32_t kMbOk = 0;

}  // namespace kq::plat
