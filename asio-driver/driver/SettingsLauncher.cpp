/*
 * Builds the settings program's arguments, looks for the file to start in a fixed list of absolute
 * folders, and starts the first match by its quoted absolute path. If no match is found or the
 * start fails, a message box shows the command line. The launcher form adds the program's file
 * name before the keyword and number.
 */
#include "asio-driver/driver/SettingsLauncher.h"

#include <cstdio>

#include "asio-driver/driver/DriverConstants.h"
#include "platform/Platform.h"

namespace kq::asio {

namespace {

// The arguments that follow the started file's name.
std::string SettingsArguments(bool viaLauncher) {
    // snprintf cuts the text to fit the 128 bytes and always ends it with a zero.
    char arguments[128] = {};
    if (viaLauncher) {
        std::snprintf(arguments, sizeof arguments, "%s %s %d", kSettingsProgramFile, kSettingsKeyword,
                      kSettingsKeywordNumber);
    } else {
        std::snprintf(arguments, sizeof arguments, "%s %d", kSettingsKeyword, kSettingsKeywordNumber);
    }
    return arguments;
}

// Both separator forms count, so a folder ending in either one gets no second separator.
bool EndsWithSeparator(const std::string& folder) {
    return !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
}

// An address inside this module, to find the folder it was loaded from.
const int g_moduleMarker = 0;

}  // namespace

std::string SettingsStartFile(bool viaLauncher) {
    return viaLauncher ? kSettingsLauncherFile : kSettingsProgramFile;
}

std::string SettingsCommandLine(bool viaLauncher) {
    return SettingsStartFile(viaLauncher) + " " + SettingsArguments(viaLauncher);
}

// On Windows the accepted forms are a drive letter followed by a colon and a separator, such as
// "C:\", or a leading double backslash. Anything else, the empty string included, is treated as
// relative.
bool IsAbsoluteFolder(const std::string& folder) {
#if defined(_WIN32)
    const bool drive = folder.size() >= 3 &&
                       ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
                       folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    const bool server = folder.size() >= 3 && folder[0] == '\\' && folder[1] == '\\';
    return drive || server;
#else
    return !folder.empty() && folder[0] == '/';
#endif
}

std::string FindInFolders(const std::string& fileName, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        if (!IsAbsoluteFolder(folder)) {
            continue;
        }
        // For example, folder "C:\Windows" and file "Kqsetup.exe" give "C:\Windows" +
        // plat::kPathSeparator + "Kqsetup.exe". A folder already ending in a separator is joined
        // directly.
        const std::string path = EndsWithSeparator(folder) ? folder + fileName : folder + plat::kPathSeparator + fileName;
        if (plat::FileExistsA(path)) {
            return path;
        }
    }
    return std::string();
}

std::vector<std::string> TrustedFolders() {
    // The list order sets precedence: the folder holding g_moduleMarker is searched first. A
    // folder that comes back empty or relative is skipped by FindInFolders.
    return {plat::ModuleFolderOf(&g_moduleMarker), plat::SystemDirectory(), plat::WindowsDirectory()};
}

bool StartSettingsProgram(bool viaLauncher) {
    const std::string path = FindInFolders(SettingsStartFile(viaLauncher), TrustedFolders());
    if (path.empty()) {
        // Nothing was found, so the box shows the bare command line instead of a path.
        plat::MessageBoxA(SettingsCommandLine(viaLauncher).c_str(), nullptr, plat::kMbOk);
        return false;
    }
    // The quotes keep a path that contains spaces as one argument.
    const std::string commandLine = "\"" + path + "\" " + SettingsArguments(viaLauncher);
    if (!plat::StartProgram(path, commandLine)) {
        plat::MessageBoxA(commandLine.c_str(), nullptr, plat::kMbOk);
        return false;
    }
    return true;
}

}  // namespace kq::asio
