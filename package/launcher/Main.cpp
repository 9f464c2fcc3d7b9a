// Kqlaunch.dat: started by the 32-bit driver's controlPanel as
// `"<folder>\Kqlaunch.dat" Kqsetup.exe DrvConfig 0`, it starts the package's
// 64-bit Kqsetup.exe with the arguments after the first. LaunchPlan.h holds
// the rules; this file makes the system calls.
#include <windows.h>

#include <string>
#include <vector>

#include "package/launcher/LaunchPlan.h"
#include "package/launcher/LauncherTexts.h"

namespace {

using namespace kq::launcher;

void Tell(const std::wstring& text) {
    ::MessageBoxW(nullptr, text.c_str(), MessageCaption().c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::wstring Folder(UINT (WINAPI* ask)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ask(folder, MAX_PATH);
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(folder, length);
}

SystemFolders ThisSystem() {
    SystemFolders folders;
    folders.system = Folder(::GetSystemDirectoryW);
    folders.windows = Folder(::GetSystemWindowsDirectoryW);
    BOOL wow64 = FALSE;
    folders.underWow64 = ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
    return folders;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Nothing is loaded from the current folder.
    ::SetDllDirectoryW(L"");
    const Request request = ReadRequest(::GetCommandLineW());
    if (!request.accepted) {
        Tell(RefusedText(request));
        return kExitRefused;
    }
    const std::vector<Candidate> candidates = SettingsProgramCandidates(ThisSystem());
    for (const Candidate& candidate : candidates) {
        if (!IsFile(candidate.path)) {
            continue;
        }
        std::wstring commandLine = SettingsCommandLine(candidate, request.passedOn);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        if (!::CreateProcessW(candidate.path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &started)) {
            Tell(StartFailedText(candidate, ::GetLastError()));
            return kExitStartFailed;
        }
        // The settings window may come to the front, as it would had the
        // driver started it.
        ::AllowSetForegroundWindow(started.dwProcessId);
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        return kExitStarted;
    }
    Tell(NotFoundText(candidates));
    return kExitNotFound;
}
