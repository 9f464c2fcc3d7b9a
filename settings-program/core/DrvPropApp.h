// The settings program's start-up: only one copy runs; a second copy brings
// the first one's window to the front and ends; the first runs the settings
// dialog over the four unit paths and ends with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Text.h"
#include "settings-program/core/DevicePaths.h"
#include "settings-program/core/StringTable.h"

namespace kq::settings {

using WindowId = uintptr_t;

// The named mutex that marks a running copy (no namespace prefix).
extern const WChar kInstanceMutexName[];
// Window texts are read up to this many characters.
constexpr std::size_t kWindowTextChars = 514;

// What the start-up needs of the operating system. The Windows front end
// implements it with the common controls, OpenMutexW/CreateMutexW,
// EnumWindows and the framework's modal dialog run.
class IInstanceSeams {
public:
    virtual ~IInstanceSeams() = default;
    // InitCommonControlsEx with the Windows 95 class set (the trackbar).
    virtual void InitCommonControls() = 0;
    // OpenMutexW(MUTEX_ALL_ACCESS, not inheritable, name); closes the handle at
    // once. True when the mutex opened.
    virtual bool OpenInstanceMutex(const WString& name) = 0;
    // CreateMutexW(no security attributes, not owned, name); the handle stays
    // open until the process ends. Failures are not reported.
    virtual void CreateInstanceMutex(const WString& name) = 0;
    // EnumWindows over the desktop's top-level windows, in the platform's
    // order; visit returns false to end the enumeration.
    virtual void ForEachTopLevelWindow(const std::function<bool(WindowId)>& visit) = 0;
    // GetWindowTextW; the caller looks at kWindowTextChars characters at most.
    virtual WString WindowText(WindowId window) = 0;
    // ShowWindow(SW_SHOW), BringWindowToTop, SetForegroundWindow.
    virtual void ActivateWindow(WindowId window) = 0;
    // Constructs the settings dialog with no parent, gives it the table, runs
    // it modally and destroys it.
    virtual void RunMainDialog(const DevicePathTable& table) = 0;
};

// True when the first title.size() characters of the window text (read up to
// kWindowTextChars characters) are the title, case-sensitively. An empty
// title matches nothing.
bool TitleMatches(const WString& windowText, const WString& title);

// Activates the first top-level window whose text begins with the title and
// stops there; without a match nothing happens.
void ActivateRunningInstance(IInstanceSeams& seams, const WString& title);

class CDrvPropApp {
public:
    CDrvPropApp(IInstanceSeams& seams, const IStringTable& strings);

    // The whole start-up. Always false: the program ends when it returns.
    bool InitInstance();

private:
    IInstanceSeams& m_seams;
    const IStringTable& m_strings;
};

}  // namespace kq::settings
