/*
 * Decides the launcher's behaviour as plain string work on values that Main gets from the system.
 * ReadRequest splits the command line and checks the first argument. SettingsProgramCandidates
 * turns the system folders into paths to try in order. SettingsCommandLine builds the line for the
 * program that was found.
 */
#include "package/launcher/LaunchPlan.h"

#include <algorithm>

#include "asio-driver/driver/DriverConstants.h"
#include "package/launcher/CommandLine.h"

namespace kq::launcher {

namespace {

// Only A to Z are folded; any other character compares exactly.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Equal, ASCII letter case aside (Windows compares file names so; the names
// here are ASCII).
bool SameNameAnyCase(const std::wstring& a, const std::wstring& b) {
    // The size test comes first, so std::equal never reads past the end of `b`.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return AsciiLower(x) == AsciiLower(y); });
}

bool IsAbsoluteFolder(const std::wstring& folder) {
    // Accepts only the `X:\` drive form or the `\\` server form. Empty, relative and
    // drive-relative names such as `C:x` fail.
    const bool drive = folder.size() >= 3 && AsciiLower(folder[0]) >= L'a' && AsciiLower(folder[0]) <= L'z' &&
                       folder[1] == L':' && folder[2] == L'\\';
    const bool server = folder.size() >= 3 && folder[0] == L'\\' && folder[1] == L'\\';
    return drive || server;
}

std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    // Adds a separator only when one is missing: `C:\` gives `C:\name`, and `C:\Windows` gives
    // `C:\Windows\name`.
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

// Widens byte by byte, which holds only for ASCII text.
std::wstring WidenAscii(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

}  // namespace

std::wstring SettingsProgramFileName() { return WidenAscii(asio::kSettingsProgramFile); }

std::wstring LauncherFileName() { return WidenAscii(asio::kSettingsLauncherFile); }

Request ReadRequest(const std::wstring& commandLine) {
    const std::vector<std::wstring> arguments = SplitCommandLine(commandLine);
    Request request;
    // Element 0 is the program name, so the first argument is element 1.
    request.hasFirst = arguments.size() >= 2;
    if (request.hasFirst) {
        request.first = arguments[1];
        // Only the bare file name is accepted; a path to it, even a correct one, is refused.
        request.accepted = SameNameAnyCase(request.first, SettingsProgramFileName());
        request.passedOn.assign(arguments.begin() + 2, arguments.end());
    }
    return request;
}

std::vector<Candidate> SettingsProgramCandidates(const SystemFolders& folders) {
    const std::wstring file = SettingsProgramFileName();
    std::vector<Candidate> candidates;
    // Under WOW64, folders.system is ignored because it leads to the 32-bit folder.
    if (folders.underWow64) {
        // SysWOW64 holds only 32-bit programs; the 64-bit folder is reached
        // through the alias, and the started program knows it as System32.
        if (IsAbsoluteFolder(folders.windows)) {
            candidates.push_back({InFolder(InFolder(folders.windows, L"Sysnative"), file),
                                  InFolder(InFolder(folders.windows, L"System32"), file)});
        }
    } else if (IsAbsoluteFolder(folders.system)) {
        // Without redirection, the path opened and the path the program sees are the same.
        candidates.push_back({InFolder(folders.system, file), InFolder(folders.system, file)});
    }
    // The Windows folder is always the last candidate. If neither folder is absolute, the list is
    // empty.
    if (IsAbsoluteFolder(folders.windows)) {
        candidates.push_back({InFolder(folders.windows, file), InFolder(folders.windows, file)});
    }
    return candidates;
}

std::wstring SettingsCommandLine(const Candidate& program, const std::vector<std::wstring>& passedOn) {
    // The program path is quoted without QuoteArgument, because the program-name rule treats
    // quotes only as grouping.
    std::wstring line = L"\"" + program.ownPath + L"\"";
    for (const std::wstring& argument : passedOn) {
        line += L' ' + QuoteArgument(argument);
    }
    return line;
}

}  // namespace kq::launcher
