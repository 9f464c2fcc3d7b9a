/*
 * Keeps a single copy of the program running through a named mutex. When the mutex already opens,
 * InitInstance brings forward the first window whose title begins with the program's title and
 * ends. Otherwise it creates the mutex and runs the settings dialog over a freshly built path
 * table.
 */
#include "settings-program/core/DrvPropApp.h"

#include "settings-program/core/TextFormat.h"

namespace kq::settings {

const WChar kInstanceMutexName[] = KQ_W("org.kq-driver-package.Kqsetup.exe");

bool TitleMatches(const WString& windowText, const WString& title) {
    if (title.empty()) {
        return false;
    }
    // Only the first kWindowTextChars characters count, so a title longer than that never matches,
    // whatever the window text holds.
    const std::size_t seen = windowText.size() < kWindowTextChars ? windowText.size() : kWindowTextChars;
    return seen >= title.size() && windowText.compare(0, title.size(), title) == 0;
}

void ActivateRunningInstance(IInstanceSeams& seams, const WString& title) {
    if (title.empty()) {
        return;
    }
    seams.ForEachTopLevelWindow([&](WindowId window) {
        if (!TitleMatches(seams.WindowText(window), title)) {
            return true;
        }
        seams.ActivateWindow(window);
        return false;
    });
}

CDrvPropApp::CDrvPropApp(IInstanceSeams& seams, const IStringTable& strings)
    : m_seams(seams), m_strings(strings) {}

bool CDrvPropApp::InitInstance() {
    m_seams.InitCommonControls();

    // The open comes before the create, so a copy that finds the mutex never creates its own.
    const WString mutexName = kInstanceMutexName;
    if (m_seams.OpenInstanceMutex(mutexName)) {
        // Another copy runs: bring its window forward and end.
        const WString title = WindowTitle(m_strings);
        if (!title.empty()) {
            ActivateRunningInstance(m_seams, title);
        }
        return false;
    }

    m_seams.CreateInstanceMutex(mutexName);
    m_seams.RunMainDialog(MakeDevicePathTable());
    return false;
}

}  // namespace kq::settings
