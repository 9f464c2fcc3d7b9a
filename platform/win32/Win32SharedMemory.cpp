// Win32 side of shared memory: named mappings of the paging file, process ids
// through OpenProcess and a zero-time wait on the process handle.
#include "platform/SharedMemory.h"

#include <windows.h>

namespace kq::plat {

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

bool ProcessAlive(uint32_t processId) {
    if (processId == 0) {
        return false;
    }
    if (processId == ::GetCurrentProcessId()) {
        return true;
    }
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        // It exists but may not be looked at; any other failure: no such process.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

// A suspended process cannot be told from a running one cheaply: the lock's
// time bound covers it.
bool ProcessStopped(uint32_t) { return false; }

namespace {

std::wstring WideName(const std::string& name) {
    const std::string object = SharedMemoryObjectName(name);  // ASCII only
    return std::wstring(object.begin(), object.end());
}

void* MapAll(HANDLE mapping, std::size_t bytes) {
    return ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes);
}

}  // namespace

bool SharedMemory::Create(const std::string& name, std::size_t bytes) {
    Close();
    if (bytes == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const unsigned long long size = bytes;
    ::SetLastError(ERROR_SUCCESS);  // ERROR_ALREADY_EXISTS below tells an opened region from a new one
    HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                          static_cast<DWORD>(size >> 32), static_cast<DWORD>(size & 0xFFFFFFFFu),
                                          WideName(name).c_str());
    if (mapping == nullptr) {
        return false;
    }
    const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    void* address = MapAll(mapping, bytes);
    if (address == nullptr) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(mapping);
        ::SetLastError(error);
        return false;
    }
    m_mapping = mapping;
    m_address = address;
    m_bytes = bytes;
    m_createdNew = created;
    return true;
}

bool SharedMemory::Open(const std::string& name, std::size_t bytes) {
    Close();
    if (bytes == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, WideName(name).c_str());
    if (mapping == nullptr) {
        return false;
    }
    void* address = MapAll(mapping, bytes);  // fails when the region is smaller
    if (address == nullptr) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(mapping);
        ::SetLastError(error);
        return false;
    }
    m_mapping = mapping;
    m_address = address;
    m_bytes = bytes;
    m_createdNew = false;
    return true;
}

void SharedMemory::Close() {
    if (m_address != nullptr) {
        ::UnmapViewOfFile(m_address);
    }
    if (m_mapping != nullptr) {
        ::CloseHandle(m_mapping);
    }
    m_address = nullptr;
    m_mapping = nullptr;
    m_bytes = 0;
    m_createdNew = false;
}

void SharedMemory::RemoveName(const std::string&) {}

}  // namespace kq::plat
