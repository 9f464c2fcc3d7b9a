// A small application framework over the Win32 dialog manager: the
// application object, modal dialogs with message dispatch, control lookup,
// check-box data exchange, timers, message boxes and string loading by
// language. Only what the settings program needs.
#pragma once

#include <windows.h>

#include <string>

namespace kq::win {

// The running program's module; set by RunApplication.
HINSTANCE Instance();
void SetInstance(HINSTANCE instance);

// The application object: exactly one, a global built before the entry point
// runs. InitInstance does the program's work; returning FALSE ends the
// program at once (ExitInstance gives the exit code), TRUE runs a message loop
// until WM_QUIT first.
class CWinAppBase {
public:
    CWinAppBase();
    virtual ~CWinAppBase();
    CWinAppBase(const CWinAppBase&) = delete;
    CWinAppBase& operator=(const CWinAppBase&) = delete;

    virtual BOOL InitInstance() = 0;
    virtual int ExitInstance() { return m_exitCode; }
    // The one application object of the process, or null.
    static CWinAppBase* Current();

protected:
    // The wParam of WM_QUIT when the message loop ran.
    int m_exitCode = 0;

private:
    friend int RunApplication(HINSTANCE instance);
    int Run();
};

// The entry point's whole work: records the module, runs the application
// object and returns the process's exit code (1 without an application object).
int RunApplication(HINSTANCE instance);

// A modal dialog on a template of the program's resources. The dialog
// procedure forwards the messages to the virtual handlers below; a handler
// that is not overridden leaves the message to the dialog manager.
class CDialogBase {
public:
    CDialogBase(UINT templateId, HWND parent);
    virtual ~CDialogBase() = default;
    CDialogBase(const CDialogBase&) = delete;
    CDialogBase& operator=(const CDialogBase&) = delete;

    // Runs the dialog modally; returns the code given to EndDialog, or -1
    // when the dialog could not be created.
    INT_PTR DoModal();
    HWND Handle() const { return m_hWnd; }

protected:
    // WM_INITDIALOG; TRUE lets the dialog manager set the focus.
    virtual BOOL OnInitDialog() { return TRUE; }
    // IDOK and IDCANCEL (buttons, Enter, Escape).
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // WM_COMMAND other than IDOK/IDCANCEL: true when handled.
    virtual bool OnCommand(UINT id, UINT notification);
    virtual void OnTimer(UINT_PTR id);
    // WM_HSCROLL from a control (a slider).
    virtual void OnHScroll(HWND control, UINT code);
    // WM_PAINT: true when painted, false for the default painting.
    virtual bool OnPaint() { return false; }
    // WM_QUERYDRAGICON: the icon to drag, null for the default.
    virtual HICON OnQueryDragIcon() { return nullptr; }

    void EndDialog(INT_PTR code);

    // Control lookup and state.
    HWND Item(int id) const { return m_hWnd != nullptr ? ::GetDlgItem(m_hWnd, id) : nullptr; }
    bool HasItem(int id) const { return Item(id) != nullptr; }
    std::wstring ItemText(int id) const;
    void SetItemText(int id, const std::wstring& text);
    void EnableItem(int id, bool enable);
    void ShowItem(int id, bool show);
    // The control's rectangle in the dialog's client coordinates.
    bool ItemRect(int id, RECT& rect) const;
    // Moves a control to a point of the dialog's client area, keeping its size.
    void MoveItem(int id, int left, int top);
    // Moves the keyboard focus to a control the way the dialog manager does
    // (the default button follows).
    void GotoItem(int id);
    // Check-box state, the data exchange of the check boxes.
    bool ItemChecked(int id) const;
    void CheckItem(int id, bool checked);

    // The window.
    void SetWindowTitle(const std::wstring& text);
    void SetIcons(HICON bigIcon, HICON smallIcon);
    void RemoveStyle(DWORD style);
    // Centres the dialog on the work area of its monitor.
    void CentreOnScreen();
    // A message box owned by the dialog.
    int ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    HWND m_parent;
    HWND m_hWnd = nullptr;
};

// The text of any window, whole.
std::wstring WindowText(HWND window);

// An icon of the program's resources at the system's large (SM_CXICON) or
// small (SM_CXSMICON) size; shared, never destroyed. Null when missing.
HICON LoadProgramIcon(UINT id, bool smallSize);

// String resources are stored in blocks of sixteen: block n + 1 (an RT_STRING
// resource name) holds the ids 16n to 16n + 15.
constexpr UINT kStringsPerBlock = 16;
constexpr UINT StringBlockOf(UINT id) { return id / kStringsPerBlock + 1; }

// Loads a string resource of exactly the given language (MAKELANGID), with
// no length limit. False when that language's table has no such string (an
// empty slot counts as none).
bool LoadStringInLanguage(UINT id, LANGID language, std::wstring& text);

}  // namespace kq::win
