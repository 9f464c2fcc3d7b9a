/*
 * Implements a thin Win32 layer: a process-wide application pointer and module handle, a modal
 * dialog class that routes dialog-manager messages to virtual handlers, and loading of icons and
 * language-specific strings. RunApplication records the module and calls Run on the registered
 * application. Run calls InitInstance and enters a message loop only when that returns TRUE.
 * DoModal passes the object pointer through DialogBoxParamW; DialogProc stores it in DWLP_USER at
 * WM_INITDIALOG and clears it at WM_NCDESTROY.
 */
#include "settings-program/win32/Framework.h"

#include <vector>

namespace kq::win {

namespace {
// Null until RunApplication sets it; until then, Instance falls back to the executable's own
// module.
HINSTANCE g_instance = nullptr;
// Set by the application base constructor, so the global application object registers itself
// before the entry point runs; the last one built wins.
CWinAppBase* g_app = nullptr;
}  // namespace

HINSTANCE Instance() { return g_instance != nullptr ? g_instance : ::GetModuleHandleW(nullptr); }
void SetInstance(HINSTANCE instance) { g_instance = instance; }

// ---- application -------------------------------------------------------------

CWinAppBase::CWinAppBase() { g_app = this; }

CWinAppBase::~CWinAppBase() {
    // Clears the pointer only if it still names this object, so destroying another instance does
    // not unregister the current one.
    if (g_app == this) {
        g_app = nullptr;
    }
}

CWinAppBase* CWinAppBase::Current() { return g_app; }

int CWinAppBase::Run() {
    if (InitInstance()) {
        MSG message = {};
        BOOL got = FALSE;
        // GetMessageW returns -1 on error, which also ends the loop but leaves the exit code
        // unchanged; only 0, for WM_QUIT, supplies one.
        while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (got == 0) {
            m_exitCode = static_cast<int>(message.wParam);
        }
    }
    return ExitInstance();
}

int RunApplication(HINSTANCE instance) {
    SetInstance(instance);
    CWinAppBase* app = CWinAppBase::Current();
    return app != nullptr ? app->Run() : 1;
}

// ---- modal dialog ------------------------------------------------------------

CDialogBase::CDialogBase(UINT templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}

INT_PTR CDialogBase::DoModal() {
    // The this pointer travels as the creation parameter and reaches DialogProc as the lParam of
    // WM_INITDIALOG.
    return ::DialogBoxParamW(Instance(), MAKEINTRESOURCEW(m_templateId), m_parent, DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialogBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialogBase* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialogBase*>(lParam);
        // The handle is set before any handler runs, so OnInitDialog can already use the control
        // helpers.
        self->m_hWnd = window;
        ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CDialogBase*>(::GetWindowLongPtrW(window, DWLP_USER));
    }
    // Messages before WM_INITDIALOG (and after the object let go) go to the
    // dialog manager.
    if (self == nullptr) {
        return FALSE;
    }
    const INT_PTR result = self->Dispatch(message, wParam, lParam);
    // WM_NCDESTROY is the window's last message; after it the object no longer answers to the
    // handle, and EndDialog and the item helpers do nothing.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, DWLP_USER, 0);
        self->m_hWnd = nullptr;
    }
    return result;
}

INT_PTR CDialogBase::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        const UINT notification = HIWORD(wParam);
        // The dialog manager sends Enter and Escape as IDOK and IDCANCEL with code 0, which is
        // BN_CLICKED, so they reach the same handlers as the buttons.
        if (id == IDOK && notification == BN_CLICKED) {
            OnOK();
            return TRUE;
        }
        if (id == IDCANCEL && notification == BN_CLICKED) {
            OnCancel();
            return TRUE;
        }
        return OnCommand(id, notification) ? TRUE : FALSE;
    }
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return FALSE;  // then the default handling
    case WM_HSCROLL:
        if (lParam == 0) {
            return FALSE;  // a window scroll bar, not a control
        }
        OnHScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
        return TRUE;
    case WM_PAINT:
        return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        // One of the messages whose result a dialog procedure returns directly.
        return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    default:
        return FALSE;
    }
}

bool CDialogBase::OnCommand(UINT, UINT) { return false; }
void CDialogBase::OnTimer(UINT_PTR) {}
void CDialogBase::OnHScroll(HWND, UINT) {}

void CDialogBase::EndDialog(INT_PTR code) {
    if (m_hWnd != nullptr) {
        ::EndDialog(m_hWnd, code);
    }
}

std::wstring CDialogBase::ItemText(int id) const {
    HWND item = Item(id);
    return item != nullptr ? WindowText(item) : std::wstring();
}

void CDialogBase::SetItemText(int id, const std::wstring& text) {
    HWND item = Item(id);
    if (item != nullptr) {
        ::SetWindowTextW(item, text.c_str());
    }
}

void CDialogBase::EnableItem(int id, bool enable) {
    HWND item = Item(id);
    if (item != nullptr) {
        ::EnableWindow(item, enable ? TRUE : FALSE);
    }
}

void CDialogBase::ShowItem(int id, bool show) {
    HWND item = Item(id);
    if (item != nullptr) {
        ::ShowWindow(item, show ? SW_SHOW : SW_HIDE);
    }
}

bool CDialogBase::ItemRect(int id, RECT& rect) const {
    HWND item = Item(id);
    if (item == nullptr || !::GetWindowRect(item, &rect)) {
        return false;
    }
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
    return true;
}

void CDialogBase::MoveItem(int id, int left, int top) {
    HWND item = Item(id);
    if (item != nullptr) {
        ::SetWindowPos(item, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CDialogBase::GotoItem(int id) {
    HWND item = Item(id);
    // The final TRUE tells WM_NEXTDLGCTL that wParam is a window handle, not a direction to the
    // next or previous control.
    if (item != nullptr) {
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
    }
}

bool CDialogBase::ItemChecked(int id) const {
    return m_hWnd != nullptr && ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
}

void CDialogBase::CheckItem(int id, bool checked) {
    if (m_hWnd != nullptr) {
        ::CheckDlgButton(m_hWnd, id, checked ? BST_CHECKED : BST_UNCHECKED);
    }
}


void CDialogBase::SetWindowTitle(const std::wstring& text) { ::SetWindowTextW(m_hWnd, text.c_str()); }

void CDialogBase::SetIcons(HICON bigIcon, HICON smallIcon) {
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
}

void CDialogBase::RemoveStyle(DWORD style) {
    const LONG_PTR current = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, current & ~static_cast<LONG_PTR>(style));
    // The frame is drawn from the style; have it drawn again.
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDialogBase::CentreOnScreen() {
    RECT window = {};
    if (!::GetWindowRect(m_hWnd, &window)) {
        return;
    }
    RECT area = {};
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    // Uses the work area of the dialog's monitor, or the primary work area when monitor
    // information is unavailable; if neither can be had, the dialog stays where it is.
    if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        area = monitor.rcWork;
    } else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        return;
    }
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    LONG left = area.left + (area.right - area.left - width) / 2;
    // For example, a 1920-wide work area at 0 and an 800-wide dialog give left 560, while a
    // 2000-wide dialog gives -40, which is clamped to 0.
    LONG top = area.top + (area.bottom - area.top - height) / 2;
    // A dialog larger than the work area keeps its caption on the screen.
    if (left < area.left) {
        left = area.left;
    }
    if (top < area.top) {
        top = area.top;
    }
    ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CDialogBase::ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags) {
    return ::MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), flags);
}

// ---- texts -------------------------------------------------------------------

std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    // A zero or failed length gives an empty text without calling GetWindowTextW.
    if (length <= 0) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, buffer.data(), length + 1);
    // Uses the count actually copied, which can be smaller than the length reported before.
    return std::wstring(buffer.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

HICON LoadProgramIcon(UINT id, bool smallSize) {
    const int width = ::GetSystemMetrics(smallSize ? SM_CXSMICON : SM_CXICON);
    const int height = ::GetSystemMetrics(smallSize ? SM_CYSMICON : SM_CYICON);
    // LR_SHARED lets the system own the icon, so callers must not destroy it.
    return static_cast<HICON>(
        ::LoadImageW(Instance(), MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR | LR_SHARED));
}

bool LoadStringInLanguage(UINT id, LANGID language, std::wstring& text) {
    // Each string of the block is a length word and that many characters.
    const UINT block = StringBlockOf(id);
    // MAKEINTRESOURCEW holds only 16 bits, so a higher block number cannot be named.
    if (block > 0xFFFF) {
        return false;
    }
    HMODULE module = Instance();
    HRSRC resource = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language);
    if (resource == nullptr) {
        return false;
    }
    const auto* data = static_cast<const WCHAR*>(::LockResource(::LoadResource(module, resource)));
    if (data == nullptr) {
        return false;
    }
    const std::size_t size = ::SizeofResource(module, resource) / sizeof(WCHAR);
    std::size_t at = 0;
    // For example, id 37 lies in block 3 at slot 5, so five strings are skipped, each by its
    // length word plus its characters.
    for (UINT slot = 0; slot < id % kStringsPerBlock; ++slot) {
        if (at >= size) {
            return false;
        }
        at += 1 + static_cast<std::size_t>(data[at]);
    }
    // Checked again after the walk, since the last skip may land exactly on or beyond the end.
    if (at >= size) {
        return false;
    }
    const std::size_t length = data[at];
    // The expression size - at - 1 cannot wrap, because at < size at this point.
    if (length == 0 || length > size - at - 1) {
        return false;  // an empty slot is no string; a length past the block is broken
    }
    text.assign(data + at + 1, length);
    return true;
}

}  // namespace kq::win
