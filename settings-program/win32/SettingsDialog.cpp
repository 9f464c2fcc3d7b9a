/*
 * Win32 side of the settings dialog: window messages become calls on the core's CDrvPropDlg logic,
 * and that logic in turn reads and changes the window through the ISettingsView methods here, so
 * each direction is a thin translation. Slider calls go to the trackbar through SendToSlider, and
 * tick positions come from SliderTickClientX mapped into dialog coordinates. The no-device dialog
 * is run modally from here, with the settings window disabled meanwhile.
 */
#include "settings-program/win32/SettingsDialog.h"

#include <commctrl.h>

#include "settings-program/core/ResourceIds.h"
#include "settings-program/win32/NoDeviceDialog.h"
#include "settings-program/win32/SliderTicks.h"

namespace kq::win {

CDrvPropDlg::CDrvPropDlg(const settings::IStringTable& strings, settings::IShell& shell, HWND parent)
    : CViewDialog(IDD_DRVPROP_DIALOG, parent), m_strings(strings), m_shell(shell), m_logic(*this, strings, shell) {}

// ---- messages ------------------------------------------------------------------

BOOL CDrvPropDlg::OnInitDialog() {
    CentreOnScreen();
    return m_logic.OnInitDialog() ? TRUE : FALSE;
}

void CDrvPropDlg::OnOK() { m_logic.OnOK(); }

void CDrvPropDlg::OnCancel() { m_logic.OnCancel(); }

bool CDrvPropDlg::OnCommand(UINT id, UINT notification) {
    // Only button clicks reach the logic; any other notification, or a click on an unlisted
    // control, returns false for default handling.
    if (notification != BN_CLICKED) {
        return false;
    }
    switch (id) {
    case IDC_CHK_LIGHT_LOAD:
        m_logic.OnLightLoadClicked();
        return true;
    case IDC_BTN_APPLY:
        m_logic.OnApply();
        return true;
    case IDC_CHK_ASIO_SMALLER:
        m_logic.OnSmallerBufferClicked();
        return true;
    case IDC_BTN_README:
        m_logic.OnShowReadme();
        return true;
    default:
        return false;
    }
}

void CDrvPropDlg::OnTimer(UINT_PTR id) { m_logic.OnTimer(id); }

void CDrvPropDlg::OnHScroll(HWND control, UINT) {
    // Every notification of the slider counts: dragging, keys, clicks.
    if (control == Item(IDC_SLIDER_LEVEL)) {
        m_logic.OnLevelScroll();
    }
}

bool CDrvPropDlg::OnPaint() {
    // Drawn here only while minimised; false otherwise leaves painting to the default handling.
    if (!::IsIconic(Handle())) {
        return false;
    }
    PAINTSTRUCT paint = {};
    HDC dc = ::BeginPaint(Handle(), &paint);
    ::SendMessageW(Handle(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client = {};
    ::GetClientRect(Handle(), &client);
    // Centres the icon in the client area, rounding up: a 37-pixel-wide area and a 32-pixel icon
    // give (37 - 32 + 1) / 2 = 3.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(Handle(), &paint);
    return true;
}

// The icon the system shows while the minimised window is dragged.
HICON CDrvPropDlg::OnQueryDragIcon() { return m_hIcon; }

// ---- ISettingsView -------------------------------------------------------------

bool CDrvPropDlg::IsChecked(int id) const { return ItemChecked(id); }

void CDrvPropDlg::SetChecked(int id, bool checked) { CheckItem(id, checked); }

LRESULT CDrvPropDlg::SendToSlider(UINT message, WPARAM wParam, LPARAM lParam) const {
    HWND slider = Item(IDC_SLIDER_LEVEL);
    // A missing slider answers 0 to every message, so range and position reads then return 0.
    return slider != nullptr ? ::SendMessageW(slider, message, wParam, lParam) : 0;
}

void CDrvPropDlg::SetSliderRange(int minimum, int maximum, bool redraw) {
    // MAKELPARAM packs the minimum into the low and the maximum into the high 16 bits, so each
    // must fit in 16 bits.
    SendToSlider(TBM_SETRANGE, redraw ? TRUE : FALSE, MAKELPARAM(minimum, maximum));
}

int CDrvPropDlg::SliderRangeMax() const { return static_cast<int>(SendToSlider(TBM_GETRANGEMAX, 0, 0)); }

void CDrvPropDlg::SetSliderPosition(int position, bool redraw) {
    SendToSlider(TBM_SETPOS, redraw ? TRUE : FALSE, position);
}

int CDrvPropDlg::SliderPosition() const { return static_cast<int>(SendToSlider(TBM_GETPOS, 0, 0)); }

void CDrvPropDlg::ClearSliderTicks(bool redraw) { SendToSlider(TBM_CLEARTICS, redraw ? TRUE : FALSE, 0); }

void CDrvPropDlg::AddSliderTick(int position) { SendToSlider(TBM_SETTIC, 0, position); }

bool CDrvPropDlg::SliderTickX(int position, int& x) const {
    HWND slider = Item(IDC_SLIDER_LEVEL);
    int clientX = 0;
    if (!SliderTickClientX(slider, position, clientX)) {
        return false;
    }
    // The slider's client coordinates to the dialog's.
    POINT point = {clientX, 0};
    ::MapWindowPoints(slider, Handle(), &point, 1);
    x = point.x;
    return true;
}

bool CDrvPropDlg::GetControlBounds(int id, settings::ControlBounds& bounds) const {
    RECT rect = {};
    if (!ItemRect(id, rect)) {
        return false;
    }
    // A RECT of (10, 20, 110, 45) becomes left 10, top 20, width 100, height 25.
    bounds.left = rect.left;
    bounds.top = rect.top;
    bounds.width = rect.right - rect.left;
    bounds.height = rect.bottom - rect.top;
    return true;
}

void CDrvPropDlg::MoveControl(int id, int left, int top) { MoveItem(id, left, top); }

void CDrvPropDlg::ShowControl(int id, bool show) { ShowItem(id, show); }

void CDrvPropDlg::SetFocusTo(int id) { GotoItem(id); }

void CDrvPropDlg::ShowWarning(const WString& text, const WString& caption) {
    ShowMessageBox(text, caption, MB_OK | MB_ICONEXCLAMATION);
}

void CDrvPropDlg::ShowNoDeviceDialog() {
    // The no-device dialog has no owner (it keeps its own taskbar button, also
    // when the settings dialog has not been shown yet). While it runs, the
    // settings dialog takes no input, so that Apply cannot be pressed again
    // underneath it; the settings dialog closes right after it.
    const bool blockInput = ::IsWindowVisible(Handle()) && ::IsWindowEnabled(Handle());
    // Disabled only if it was visible and enabled, so the window is re-enabled afterwards only
    // when this call disabled it, and a window disabled elsewhere stays so.
    if (blockInput) {
        ::EnableWindow(Handle(), FALSE);
    }
    CDrvPropNoDevDlg dialog(m_strings, m_shell, nullptr);
    dialog.DoModal();
    if (blockInput) {
        ::EnableWindow(Handle(), TRUE);
    }
}

uintptr_t CDrvPropDlg::StartTimer(uintptr_t id, uint32_t periodMs) {
    // SetTimer returns zero on failure, which the logic receives as 0; the same id on this window
    // replaces the earlier timer.
    return static_cast<uintptr_t>(::SetTimer(Handle(), static_cast<UINT_PTR>(id), periodMs, nullptr));
}

void CDrvPropDlg::StopTimer(uintptr_t id) { ::KillTimer(Handle(), static_cast<UINT_PTR>(id)); }

}  // namespace kq::win
