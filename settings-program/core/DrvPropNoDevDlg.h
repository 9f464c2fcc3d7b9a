// The small dialog shown instead of the settings when no unit answers: a line
// asking the user to connect the device and start the program again, OK, and
// the README button.
#pragma once

#include "settings-program/core/DialogViews.h"
#include "settings-program/core/StringTable.h"

namespace kq::settings {

class CDrvPropNoDevDlg {
public:
    CDrvPropNoDevDlg(INoDeviceView& view, const IStringTable& strings, IShell& shell);

    // Called after the toolkit's own initialisation; returns true so that the
    // focus goes to the first control with a tab stop (OK). OK and Escape end
    // the dialog through the toolkit's default handling.
    bool OnInitDialog();
    void OnShowReadme();

private:
    INoDeviceView& m_view;
    const IStringTable& m_strings;
    IShell& m_shell;
};

}  // namespace kq::settings
