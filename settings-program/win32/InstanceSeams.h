// The settings program's start-up over Win32: the common controls, the
// instance mutex, the window list and the modal run of the settings dialog.
#pragma once

#include <windows.h>

#include "settings-program/core/DialogViews.h"
#include "settings-program/core/DrvPropApp.h"

namespace kq::win {

class CInstanceSeams final : public settings::IInstanceSeams {
public:
    CInstanceSeams(const settings::IStringTable& strings, settings::IShell& shell);

    void InitCommonControls() override;
    bool OpenInstanceMutex(const WString& name) override;
    void CreateInstanceMutex(const WString& name) override;
    void ForEachTopLevelWindow(const std::function<bool(settings::WindowId)>& visit) override;
    WString WindowText(settings::WindowId window) override;
    void ActivateWindow(settings::WindowId window) override;
    void RunMainDialog(const settings::DevicePathTable& table) override;

private:
    const settings::IStringTable& m_strings;
    settings::IShell& m_shell;
};

}  // namespace kq::win
