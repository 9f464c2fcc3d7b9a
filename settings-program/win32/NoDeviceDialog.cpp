/*
 * Win32 side of the no-device dialog: it centres itself before the core's logic sets it up, routes
 * only a click on the readme button to that logic, and answers RemoveCloseBox by dropping the
 * system menu style.
 */
#include "settings-program/win32/NoDeviceDialog.h"

#include "settings-program/core/ResourceIds.h"

namespace kq::win {

CDrvPropNoDevDlg::CDrvPropNoDevDlg(const settings::IStringTable& strings, settings::IShell& shell, HWND parent)
    : CViewDialog(IDD_NODEVICE_DIALOG, parent), m_logic(*this, strings, shell) {}

BOOL CDrvPropNoDevDlg::OnInitDialog() {
    CentreOnScreen();
    return m_logic.OnInitDialog() ? TRUE : FALSE;
}

bool CDrvPropNoDevDlg::OnCommand(UINT id, UINT notification) {
    if (id == IDC_BTN_README && notification == BN_CLICKED) {
        m_logic.OnShowReadme();
        return true;
    }
    return false;
}

void CDrvPropNoDevDlg::RemoveCloseBox() { RemoveStyle(WS_SYSMENU); }

}  // namespace kq::win
