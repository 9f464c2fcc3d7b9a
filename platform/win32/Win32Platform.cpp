// Win32 implementation of the operating-system seam: a few lines per call.
#include "platform/Platform.h"

#include <windows.h>
#include <mmsystem.h>

#include <new>

namespace kq::plat {

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t error) { ::SetLastError(error); }

Handle NewEvent(bool manualReset) { return ::CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr); }
bool SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }
bool ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }
// A null handle counts as closed successfully, so unset handles can be passed without checking.
bool CloseHandle(Handle handle) { return handle == nullptr || ::CloseHandle(handle) != FALSE; }

uint32_t WaitForAny(std::size_t count, const Handle* handles, uint32_t timeoutMs) {
    // A bad argument sets ERROR_INVALID_PARAMETER and returns kWaitFailed, just as a failed wait
    // would.
    if (count == 0 || count > kMaxWaitHandles || handles == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return kWaitFailed;
    }
    // With bWaitAll FALSE this returns when any handle is signalled: WAIT_OBJECT_0 plus the lowest
    // signalled index, WAIT_TIMEOUT, or a failure value.
    return ::WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeoutMs);
}

uint32_t WaitForOne(Handle handle, uint32_t timeoutMs) { return ::WaitForSingleObject(handle, timeoutMs); }

namespace {
// Carries the routine and its argument through the single LPVOID that a Win32 thread entry
// accepts; CreateThread allocates it on the heap and the new thread owns it.
struct ThreadStart {
    ThreadRoutine routine;
    void* argument;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
    // The record is copied and freed before the routine runs, so the heap block lives no longer
    // than thread start-up.
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    return start.routine(start.argument);
}
}  // namespace

Handle CreateThread(ThreadRoutine routine, void* argument, uint32_t* threadId) {
    // nothrow new makes an allocation failure return null, like a failed thread creation, instead
    // of throwing.
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (start == nullptr) {
        return nullptr;
    }
    DWORD id = 0;
    Handle thread = ::CreateThread(nullptr, 0, ThreadEntry, start, 0, &id);
    if (thread == nullptr) {
        // The thread never started, so start was never handed over and is freed here.
        delete start;
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = id;
    }
    return thread;
}

bool SetCurrentThreadTimeCritical() {
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != FALSE;
}

// The casts below treat m_storage as a CRITICAL_SECTION; this check stops the build if that
// structure is larger than 64 bytes.
static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section storage");

CriticalSection::CriticalSection() { ::InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
void CriticalSection::Enter() { ::EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
void CriticalSection::Leave() { ::LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }

Handle GlobalAllocZeroed(std::size_t bytes) {
    // A zero request returns null rather than a zero-size block; GMEM_MOVEABLE means an address
    // comes only from GlobalLock.
    return bytes == 0 ? nullptr : ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
}
void* GlobalLock(Handle block) { return ::GlobalLock(block); }
bool GlobalUnlock(Handle block) { return ::GlobalUnlock(block) != FALSE; }
std::size_t GlobalSize(Handle block) { return ::GlobalSize(block); }
Handle GlobalFree(Handle block) { return ::GlobalFree(block); }

// timeGetTime wraps after 2^32 ms, about 49.7 days of uptime, so compare values by unsigned
// difference.
uint32_t TimeMs() { return ::timeGetTime(); }
void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

std::string SystemDirectory() {
    char folder[MAX_PATH + 1] = {};
    // The buffer holds MAX_PATH characters plus a terminator; a return above MAX_PATH is the size
    // needed, so the path did not fit and empty is returned.
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    return length == 0 || length > MAX_PATH ? std::string() : std::string(folder, length);
}

std::string WindowsDirectory() {
    char folder[MAX_PATH + 1] = {};
    const UINT length = ::GetWindowsDirectoryA(folder, MAX_PATH);
    return length == 0 || length > MAX_PATH ? std::string() : std::string(folder, length);
}

std::string ModuleFolderOf(const void* addressInModule) {
    HMODULE module = nullptr;
    // FROM_ADDRESS finds the module containing the address; UNCHANGED_REFCOUNT leaves its load
    // count alone, so nothing has to be released.
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(addressInModule), &module)) {
        return std::string();
    }
    char path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    std::string folder(path, length);
    const auto slash = folder.find_last_of("\\/");
    // For example "C:\x\y.dll" gives "C:\x", with no trailing separator; a name with no separator
    // gives empty.
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool FileExistsA(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string LongPathName(const std::string& path) {
    char buffer[4 * MAX_PATH];
    const DWORD length = ::GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
    // Falls back to the input unchanged when the path does not exist or does not fit, so
    // SameFilePath then compares the given text.
    return length == 0 || length >= sizeof buffer ? path : std::string(buffer, length);
}

namespace {
std::wstring WidenAnsi(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The first call only measures; a length of 0 or less, from empty text or a failed conversion,
    // gives an empty string.
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    }
    return wide;
}
}  // namespace

bool SameFilePath(const std::string& a, const std::string& b) {
    const std::wstring wideA = WidenAnsi(LongPathName(a));
    const std::wstring wideB = WidenAnsi(LongPathName(b));
    // Ordinal comparison, ignoring case, after both paths are expanded to long form: short and
    // long names of one file compare equal, but differently spelled routes such as ".." segments
    // do not.
    return ::CompareStringOrdinal(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                  static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

bool FileExistsW(const WString& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool StartProgram(const std::string& applicationPath, const std::string& commandLine) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // Without STARTF_USESHOWWINDOW, wShowWindow would be ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process = {};
    std::string mutableLine = commandLine;  // CreateProcessA may write into it
    if (!::CreateProcessA(applicationPath.c_str(), &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Both handles are closed at once: the program keeps running, but nothing here waits for it or
    // keeps hold of it.
    return true;
}

int MessageBoxA(const char* text, const char* caption, uint32_t flags) {
    // A null owner window, so the box belongs to no window of this program.
    return ::MessageBoxA(nullptr, text, caption, flags);
}

}  // namespace kq::plat
