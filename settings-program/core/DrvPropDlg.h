// The main settings dialog, without a window: what happens when it opens, on
// the slider, the check boxes, Apply, OK, Cancel and the timer. The Windows
// front end forwards the dialog's messages to these handlers and implements
// ISettingsView over the real controls.
#pragma once

#include <cstdint>
#include <utility>

#include "kernel-interface/KqwdmInterface.h"
#include "settings-program/core/DevicePaths.h"
#include "settings-program/core/DeviceTransfer.h"
#include "settings-program/core/DialogViews.h"
#include "settings-program/core/StringTable.h"

namespace kq::settings {

// The buffer size display refreshes three times a second.
constexpr uintptr_t kRefreshTimerId = 1;
constexpr uint32_t kRefreshPeriodMs = 330;

class CDrvPropDlg {
public:
    CDrvPropDlg(ISettingsView& view, const IStringTable& strings, IShell& shell);

    // The start-up fills the table before the dialog runs.
    DevicePathTable& DevicePaths() { return m_devicePaths; }
    const DevicePathTable& DevicePaths() const { return m_devicePaths; }
    // Tests put in a wait that does not sleep.
    void SetRetryWait(RetryWait wait) { m_retryWait = std::move(wait); }

    // Message handlers.
    bool OnInitDialog();
    void OnLevelScroll();
    void OnSmallerBufferClicked();
    void OnLightLoadClicked();
    void OnApply();
    void OnOK();
    void OnCancel();
    void OnTimer(uintptr_t timerId);
    void OnShowReadme();

    // Operations of the dialog.
    void ControlsToRecord();
    void RecordToControls();
    void RefreshBufferDisplay();
    void UpdateBufferSizeDisplay(int32_t unitCount, uint32_t sampleRate);
    void PlaceTickLabels();
    void ShowApplyOutcome(ApplyOutcome outcome);
    void CloseDialog(int result);

    // State, for the front end and the tests.
    const kqwdm::SettingsRecord& Settings() const { return m_settings; }
    int32_t LightLoad() const { return m_lightLoad; }
    int32_t SmallerBuffer() const { return m_smallerBuffer; }
    uintptr_t TimerId() const { return m_timerId; }
    bool Ended() const { return m_ended; }

private:
    void ShowNoDeviceAndClose();
    void ShowVersionLine();
    void ShowCopyrightLine();
    void LoadControlTexts();
    void ReadCheckBoxes();
    void StopRefreshTimer();
    void ShowWarning(uint32_t textId);
    void EndOnce(int result);

    ISettingsView& m_view;
    const IStringTable& m_strings;
    IShell& m_shell;
    RetryWait m_retryWait;

    DevicePathTable m_devicePaths;
    kqwdm::SettingsRecord m_settings;
    int32_t m_lightLoad = 0;
    int32_t m_smallerBuffer = 0;
    uintptr_t m_timerId = 0;
    bool m_ended = false;
};

}  // namespace kq::settings
