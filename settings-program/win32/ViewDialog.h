// What both dialogs of the program show the settings core in the same way: a
// modal dialog that implements the core's IDialogView (control texts, enabled
// state, caption, icon, ending) over its own window. View is ISettingsView or
// INoDeviceView.
#pragma once

#include <windows.h>

#include "settings-program/core/DialogViews.h"
#include "settings-program/core/ResourceIds.h"
#include "settings-program/win32/Framework.h"

namespace kq::win {

template <class View>
class CViewDialog : public CDialogBase, public View {
public:
    CViewDialog(UINT templateId, HWND parent)
        : CDialogBase(templateId, parent),
          m_hIcon(LoadProgramIcon(IDR_MAINFRAME, false)),
          m_hSmallIcon(LoadProgramIcon(IDR_MAINFRAME, true)) {}

    bool HasControl(int id) const override { return HasItem(id); }
    WString ControlText(int id) const override { return ItemText(id); }
    void SetControlText(int id, const WString& text) override { SetItemText(id, text); }
    void EnableControl(int id, bool enable) override { EnableItem(id, enable); }
    void SetCaption(const WString& caption) override { SetWindowTitle(caption); }
    void SetWindowIcon() override { SetIcons(m_hIcon, m_hSmallIcon); }
    void EndDialog(int result) override { CDialogBase::EndDialog(result); }

protected:
    // The program's icon (resource 128), loaded with the dialog object.
    HICON m_hIcon;
    HICON m_hSmallIcon;
};

}  // namespace kq::win
