/*
 * Carries out the start-up steps the settings core asks of it over Win32: registering the common
 * control classes, testing for and creating the named mutex that marks a running copy, walking the
 * top-level windows and bringing one forward, and running the settings dialog modally. Window
 * identifiers are the HWND values cast back and forth. The window walk passes the caller's
 * std::function to EnumWindows through its LPARAM, which stays valid because EnumWindows returns
 * only after its last callback.
 */
#include "settings-program/win32/InstanceSeams.h"

#include <commctrl.h>

#include "settings-program/win32/SettingsDialog.h"

namespace kq::win {

namespace {

// GetWindowTextW copies up to 514 characters into a buffer of 520.
constexpr int kWindowTextBufferChars = 520;
// GetWindowTextW counts the terminating null in its limit, so one more than kWindowTextChars lets
// it copy up to kWindowTextChars characters.
constexpr int kWindowTextLimit = static_cast<int>(settings::kWindowTextChars) + 1;

HWND ToWindow(settings::WindowId window) { return reinterpret_cast<HWND>(window); }

// A false answer from the visitor stops EnumWindows; true goes on to the next window.
BOOL CALLBACK VisitWindow(HWND window, LPARAM visit) {
    const auto& callback = *reinterpret_cast<const std::function<bool(settings::WindowId)>*>(visit);
    return callback(reinterpret_cast<settings::WindowId>(window)) ? TRUE : FALSE;
}

}  // namespace

CInstanceSeams::CInstanceSeams(const settings::IStringTable& strings, settings::IShell& shell)
    : m_strings(strings), m_shell(shell) {}

void CInstanceSeams::InitCommonControls() {
    INITCOMMONCONTROLSEX classes = {};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_WIN95_CLASSES;  // the trackbar among them
    ::InitCommonControlsEx(&classes);
}

bool CInstanceSeams::OpenInstanceMutex(const WString& name) {
    HANDLE mutex = ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    if (mutex == nullptr) {
        return false;
    }
    ::CloseHandle(mutex);
    return true;
}

void CInstanceSeams::CreateInstanceMutex(const WString& name) {
    // The handle marks the running copy for as long as the process lives; the
    // system closes it when the process ends.
    static HANDLE instanceMutex = nullptr;
    // Created once per process: later calls find the handle set and do nothing, while a failed
    // creation leaves it null so that a later call tries again.
    if (instanceMutex == nullptr) {
        instanceMutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    }
}

void CInstanceSeams::ForEachTopLevelWindow(const std::function<bool(settings::WindowId)>& visit) {
    ::EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&visit));
}

WString CInstanceSeams::WindowText(settings::WindowId window) {
    wchar_t text[kWindowTextBufferChars] = {};
    const int copied = ::GetWindowTextW(ToWindow(window), text, kWindowTextLimit);
    return WString(text, copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

void CInstanceSeams::ActivateWindow(settings::WindowId window) {
    HWND target = ToWindow(window);
    ::ShowWindow(target, SW_SHOW);
    ::BringWindowToTop(target);
    ::SetForegroundWindow(target);
}

void CInstanceSeams::RunMainDialog(const settings::DevicePathTable& table) {
    CDrvPropDlg dialog(m_strings, m_shell, nullptr);
    dialog.DevicePaths() = table;
    dialog.DoModal();
}

}  // namespace kq::win
