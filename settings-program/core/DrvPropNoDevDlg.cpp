/*
 * Fills in the no-device dialog through its view when the dialog starts. The caption comes from
 * the window title, and the message, README and OK texts come from the string table. The README
 * button is enabled only when the file exists, and pressing it goes to the shared install-info
 * handler.
 */
#include "settings-program/core/DrvPropNoDevDlg.h"

#include "settings-program/core/InstallInfo.h"
#include "settings-program/core/ResourceIds.h"
#include "settings-program/core/TextFormat.h"

namespace kq::settings {

CDrvPropNoDevDlg::CDrvPropNoDevDlg(INoDeviceView& view, const IStringTable& strings, IShell& shell)
    : m_view(view), m_strings(strings), m_shell(shell) {}

bool CDrvPropNoDevDlg::OnInitDialog() {
    m_view.RemoveCloseBox();
    m_view.SetWindowIcon();
    m_view.SetCaption(WindowTitle(m_strings));

    WString text;
    if (m_view.HasControl(IDC_STATIC_NODEV) && m_strings.Load(IDS_MSG_NODEV, text)) {
        m_view.SetControlText(IDC_STATIC_NODEV, text);
    }
    if (m_view.HasControl(IDC_BTN_README)) {
        if (m_strings.Load(IDS_README, text)) {
            m_view.SetControlText(IDC_BTN_README, text);
        }
        // Checked once, at start-up, so a README that appears later does not enable the button.
        m_view.EnableControl(IDC_BTN_README, ReadmeExists(m_strings));
    }
    if (m_view.HasControl(kIdOk) && m_strings.Load(IDS_OK, text)) {
        m_view.SetControlText(kIdOk, text);
    }
    return true;
}

void CDrvPropNoDevDlg::OnShowReadme() { settings::OnShowReadme(m_strings, m_shell); }

}  // namespace kq::settings
