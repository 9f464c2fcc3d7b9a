// What Kqlaunch.dat does, without the system calls: which request it takes,
// where it looks for the settings program and the command line it starts it
// with.
//
// The 32-bit driver starts `"<folder>\Kqlaunch.dat" Kqsetup.exe DrvConfig 0`.
// The launcher starts the package's 64-bit Kqsetup.exe from the 64-bit system
// folder or the Windows folder, with the arguments after the first; it never
// starts what its command line names.
#pragma once

#include <string>
#include <vector>

namespace kq::launcher {

// The file names, from the driver's constants.
std::wstring SettingsProgramFileName();  // Kqsetup.exe
std::wstring LauncherFileName();         // Kqlaunch.dat

// Exit codes of the launcher.
enum ExitCode : int {
    kExitStarted = 0,
    kExitRefused = 1,      // the first argument is not the bare name Kqsetup.exe
    kExitNotFound = 2,     // no Kqsetup.exe in the folders looked at
    kExitStartFailed = 3,  // Kqsetup.exe was found but did not start
};

// The launcher's command line, read.
struct Request {
    bool accepted = false;                 // the first argument is Kqsetup.exe, in any letter case
    bool hasFirst = false;                 // there is a first argument
    std::wstring first;                    // it, as given
    std::vector<std::wstring> passedOn;    // the arguments after it
};
Request ReadRequest(const std::wstring& commandLine);

// The folders of this system, as the launcher's process sees them.
struct SystemFolders {
    // GetSystemDirectory: a 32-bit process on 64-bit Windows gets system32,
    // which the file system redirects to SysWOW64 for it.
    std::wstring system;
    std::wstring windows;   // GetSystemWindowsDirectory
    bool underWow64 = false;
};

// One place Kqsetup.exe may be: the path this process opens and starts, and
// the path the started program has for itself (they differ through the
// Sysnative alias of a 32-bit process).
struct Candidate {
    std::wstring path;
    std::wstring ownPath;
};

// In order: the 64-bit system folder (under WOW64 through
// <Windows>\Sysnative), then the Windows folder. Folders that are empty or
// not absolute are left out.
std::vector<Candidate> SettingsProgramCandidates(const SystemFolders& folders);

// "<ownPath>" and the passed-on arguments, each quoted as needed.
std::wstring SettingsCommandLine(const Candidate& program, const std::vector<std::wstring>& passedOn);

}  // namespace kq::launcher
