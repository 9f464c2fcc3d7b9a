// Starting the settings program from the host's control-panel button.
//
// The program is never started by a bare file name, which would let the
// host's folder or the current directory decide what runs. Its file is
// looked for in trusted folders only, in this order: the folder the driver
// was loaded from, the system folder, the Windows folder. The file found is
// started by its absolute path, quoted, with the usual arguments.
#pragma once

#include <string>
#include <vector>

namespace kq::asio {

// "Kqsetup.exe DrvConfig 0", or through the launcher (32-bit build)
// "Kqlaunch.dat Kqsetup.exe DrvConfig 0".
std::string SettingsCommandLine(bool viaLauncher);

// The file that is started: the launcher or the settings program.
std::string SettingsStartFile(bool viaLauncher);

// True for a folder that names its drive or server (Windows) or starts at
// the root (elsewhere); relative folders are never searched.
bool IsAbsoluteFolder(const std::string& folder);

// The first folder of the list holding the file, joined with it; empty when
// none does. Empty and relative folders are skipped.
std::string FindInFolders(const std::string& fileName, const std::vector<std::string>& folders);

// The trusted folders: the driver's own folder, the system folder, the
// Windows folder.
std::vector<std::string> TrustedFolders();

// Starts the settings program (or the launcher) as above. When it is found
// nowhere or cannot be started, a message box shows the command line: the
// quoted one that failed to start, or the plain one when no file was found.
// Returns whether the program was started.
bool StartSettingsProgram(bool viaLauncher);

}  // namespace kq::asio
