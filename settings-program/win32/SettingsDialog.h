// The settings dialog (template 102) over Win32: a thin dialog procedure that
// forwards its messages to the settings core's CDrvPropDlg and implements the
// core's ISettingsView over the real controls.
#pragma once

#include <windows.h>

#include "settings-program/core/DrvPropDlg.h"
#include "settings-program/win32/ViewDialog.h"

namespace kq::win {

class CDrvPropDlg final : public CViewDialog<settings::ISettingsView> {
public:
    CDrvPropDlg(const settings::IStringTable& strings, settings::IShell& shell, HWND parent);

    // Filled by the start-up before the dialog runs.
    settings::DevicePathTable& DevicePaths() { return m_logic.DevicePaths(); }

    // ISettingsView
    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    void SetSliderRange(int minimum, int maximum, bool redraw) override;
    int SliderRangeMax() const override;
    void SetSliderPosition(int position, bool redraw) override;
    int SliderPosition() const override;
    void ClearSliderTicks(bool redraw) override;
    void AddSliderTick(int position) override;
    bool SliderTickX(int position, int& x) const override;
    bool GetControlBounds(int id, settings::ControlBounds& bounds) const override;
    void MoveControl(int id, int left, int top) override;
    void ShowControl(int id, bool show) override;
    void SetFocusTo(int id) override;
    void ShowWarning(const WString& text, const WString& caption) override;
    void ShowNoDeviceDialog() override;
    uintptr_t StartTimer(uintptr_t id, uint32_t periodMs) override;
    void StopTimer(uintptr_t id) override;

private:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(UINT id, UINT notification) override;
    void OnTimer(UINT_PTR id) override;
    void OnHScroll(HWND control, UINT code) override;
    bool OnPaint() override;
    HICON OnQueryDragIcon() override;

    LRESULT SendToSlider(UINT message, WPARAM wParam, LPARAM lParam) const;

    const settings::IStringTable& m_strings;
    settings::IShell& m_shell;
    settings::CDrvPropDlg m_logic;
};

}  // namespace kq::win
