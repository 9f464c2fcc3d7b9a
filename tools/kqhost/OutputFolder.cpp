#include "tools/kqhost/OutputFolder.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kq::host {

namespace {

bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool IsFolder(const std::string& path) {
#if defined(_WIN32)
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// Makes one folder whose parent exists; an existing entry is left to the
// caller's check.
bool MakeOne(const std::string& path, std::string& error) {
#if defined(_WIN32)
    if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot make the folder " + path + " (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
#else
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make the folder " + path + ": " + std::strerror(errno);
        return false;
    }
#endif
    return true;
}

}  // namespace

bool MakeOutputFolder(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no folder named";
        return false;
    }
    // Each folder on the way, the last one included; an existing one is
    // taken as it is. A part that cannot be made on the way (a drive, a
    // network server) is passed: the folders below it tell.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if ((end < path.size() && !IsSeparator(path[end])) || IsSeparator(path[end - 1])) {
            continue;
        }
        const std::string part = path.substr(0, end);
        if (IsFolder(part)) {
            continue;
        }
        if (MakeOne(part, error) && !IsFolder(part)) {
            error = part + " is not a folder";
            return false;
        }
    }
    if (!IsFolder(path)) {
        if (error.empty()) {
            error = "cannot make the folder " + path;
        }
        return false;  // with the message of the deepest part that could not be made
    }
    error.clear();
    return true;
}

}  // namespace kq::host
