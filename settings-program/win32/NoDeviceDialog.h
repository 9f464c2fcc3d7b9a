// The no-device dialog (template 136) over Win32: forwards its messages to
// the settings core's CDrvPropNoDevDlg. OK and Escape end it.
#pragma once

#include <windows.h>

#include "settings-program/core/DrvPropNoDevDlg.h"
#include "settings-program/win32/ViewDialog.h"

namespace kq::win {

class CDrvPropNoDevDlg final : public CViewDialog<settings::INoDeviceView> {
public:
    CDrvPropNoDevDlg(const settings::IStringTable& strings, settings::IShell& shell, HWND parent);

    // INoDeviceView
    void RemoveCloseBox() override;

private:
    BOOL OnInitDialog() override;
    bool OnCommand(UINT id, UINT notification) override;

    settings::CDrvPropNoDevDlg m_logic;
};

}  // namespace kq::win
