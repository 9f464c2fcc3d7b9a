/*
 * Runs the settings dialog's logic over an ISettingsView. Opening checks that a unit answers and
 * gives a valid record, then fills the texts, the controls and the buffer display and starts a
 * refresh timer. The shared state is m_settings plus m_lightLoad and m_smallerBuffer, the copies
 * of the check boxes. The slider and the smaller-buffer box change the record at once; the
 * light-load box reaches it only through ControlsToRecord on Apply or OK. Every way of closing
 * goes through EndOnce, so the view's EndDialog runs at most once.
 */
#include "settings-program/core/DrvPropDlg.h"

#include "settings-program/core/BufferDisplay.h"
#include "settings-program/core/InstallInfo.h"
#include "settings-program/core/ResourceIds.h"
#include "settings-program/core/TextFormat.h"

namespace kq::settings {

namespace {

struct ControlString {
    int controlId;
    uint32_t stringId;
};

// The template's texts replaced from the string table when the dialog opens,
// in this order.
constexpr ControlString kControlStrings[] = {
    {IDC_GRP_MIDI_IN, IDS_GRP_MIDI_IN_TYPE},
    {IDC_CHK_LIGHT_LOAD, IDS_BN_MIDI_IN_TYPE},
    {IDC_GRP_BUF_SIZE, IDS_GRP_BUF_SIZE},
    {IDC_STATIC_MIN, IDS_ABB_MIN},
    {IDC_STATIC_MAX, IDS_ABB_MAX},
    {IDC_GRP_PERFORMANCE, IDS_GRP_PERFORMANCE},
    {IDC_STATIC_REAL_TIME, IDS_STATIC_REAL_TIME},
    {IDC_STATIC_STABILITY, IDS_STATIC_STABILITY},
    {IDC_GRP_ASIO, IDS_GRP_ASIO},
    {IDC_CHK_ASIO_SMALLER, IDS_BN_ASIO_SMALLER},
    {IDC_STATIC_STEINBERG, IDS_STATIC_STEINBERG},
    {IDC_BTN_README, IDS_README},
    {kIdOk, IDS_OK},
    {kIdCancel, IDS_CANCEL},
    {IDC_BTN_APPLY, IDS_APPLY},
};

// ClampLevel limits the slider position to the level range before it goes into the record.
int32_t SliderLevel(const ISettingsView& view) { return kqwdm::ClampLevel(view.SliderPosition()); }

}  // namespace

CDrvPropDlg::CDrvPropDlg(ISettingsView& view, const IStringTable& strings, IShell& shell)
    : m_view(view), m_strings(strings), m_shell(shell) {}

// ---- opening ---------------------------------------------------------------

bool CDrvPropDlg::OnInitDialog() {
    m_view.SetWindowIcon();

    // Without a unit, the dialog shows the no-device dialog and ends with Cancel before filling
    // any control or starting the timer.
    if (!AnyUnitPresent(m_devicePaths)) {
        ShowNoDeviceAndClose();
        return true;
    }
    // A unit that opens but gives no valid record is treated the same as no unit at all.
    if (!ReadSettings(m_devicePaths, m_settings)) {
        ShowNoDeviceAndClose();
        return true;
    }

    m_view.SetCaption(WindowTitle(m_strings));
    ShowVersionLine();
    ShowCopyrightLine();
    LoadControlTexts();
    RecordToControls();
    // Apply starts disabled because the controls match the record just read; the change handlers
    // enable it again.
    m_view.EnableControl(IDC_BTN_APPLY, false);
    m_view.EnableControl(IDC_BTN_README, ReadmeExists(m_strings));
    RefreshBufferDisplay();
    PlaceTickLabels();
    // m_timerId keeps the platform's id, which is 0 when the timer did not start, so
    // StopRefreshTimer then has nothing to stop.
    m_timerId = m_view.StartTimer(kRefreshTimerId, kRefreshPeriodMs);
    return true;
}

void CDrvPropDlg::ShowVersionLine() {
    WString version;
    WString format;
    // If either the installed version or the format string is missing, the line is emptied rather
    // than left with the template's text.
    if (!ReadInstallValue(kVersionValueName, version) || !m_strings.Load(IDS_PROP_VER, format)) {
        m_view.SetControlText(IDC_STATIC_VERSION, WString());
        return;
    }
    m_view.SetControlText(IDC_STATIC_VERSION,
                          ReplacePlaceholder(SubstituteModel(format), kVersionPlaceholder, version));
}

void CDrvPropDlg::ShowCopyrightLine() {
    WString copyright;
    if (ReadInstallValue(kCopyrightValueName, copyright) || m_strings.Load(IDS_PROP_COPYR, copyright)) {
        m_view.SetControlText(IDC_STATIC_COPYRIGHT, copyright);
    }
}

void CDrvPropDlg::LoadControlTexts() {
    for (const ControlString& pair : kControlStrings) {
        WString text;
        // A control the view lacks, or a string the table lacks, keeps the template's text.
        if (m_view.HasControl(pair.controlId) && m_strings.Load(pair.stringId, text)) {
            m_view.SetControlText(pair.controlId, text);
        }
    }
}

// ---- record and controls ---------------------------------------------------

void CDrvPropDlg::ReadCheckBoxes() {
    m_lightLoad = m_view.IsChecked(IDC_CHK_LIGHT_LOAD) ? 1 : 0;
    m_smallerBuffer = m_view.IsChecked(IDC_CHK_ASIO_SMALLER) ? 1 : 0;
}

void CDrvPropDlg::ControlsToRecord() {
    ReadCheckBoxes();
    // The buffer choice and the level go in before ApplyAdjustLimits and the light-load flag after
    // it, so whatever the limits do to lightLoadMidiIn is replaced by the check box.
    m_settings.smallerAsioBuffer = m_smallerBuffer;
    m_settings.bufferLevel = SliderLevel(m_view);
    kqwdm::ApplyAdjustLimits(m_settings);
    m_settings.lightLoadMidiIn = m_lightLoad;
}

void CDrvPropDlg::RecordToControls() {
    // Any nonzero record value checks the box. The light-load value is copied as it stands, and
    // only whether it is nonzero reaches its box.
    m_smallerBuffer = m_settings.smallerAsioBuffer != 0 ? 1 : 0;
    kqwdm::ApplyAdjustLimits(m_settings);
    m_view.SetSliderRange(kqwdm::kMinBufferLevel, kqwdm::kMaxBufferLevel, true);
    // A level outside the range is shown at the nearest end; the next write
    // sends the slider's position.
    m_view.SetSliderPosition(kqwdm::ClampLevel(m_settings.bufferLevel), true);
    m_lightLoad = m_settings.lightLoadMidiIn;
    m_view.SetChecked(IDC_CHK_LIGHT_LOAD, m_lightLoad != 0);
    m_view.SetChecked(IDC_CHK_ASIO_SMALLER, m_smallerBuffer != 0);
}

// ---- buffer size display ---------------------------------------------------

void CDrvPropDlg::RefreshBufferDisplay() {
    settings::RefreshBufferDisplay(m_view, m_strings, m_devicePaths, m_settings, m_smallerBuffer);
}

void CDrvPropDlg::UpdateBufferSizeDisplay(int32_t unitCount, uint32_t sampleRate) {
    settings::UpdateBufferSizeDisplay(m_view, m_strings, m_settings, m_smallerBuffer, unitCount, sampleRate);
}

void CDrvPropDlg::PlaceTickLabels() { settings::PlaceTickLabels(m_view); }

// ---- changes ---------------------------------------------------------------

void CDrvPropDlg::OnLevelScroll() {
    // The level enters the record at once so that the display shows the size for it; the units get
    // nothing until Apply or OK.
    m_settings.bufferLevel = SliderLevel(m_view);
    RefreshBufferDisplay();
    m_view.EnableControl(IDC_BTN_APPLY, true);
}

void CDrvPropDlg::OnSmallerBufferClicked() {
    m_view.EnableControl(IDC_BTN_APPLY, true);
    ReadCheckBoxes();
    m_settings.smallerAsioBuffer = m_smallerBuffer;
    RefreshBufferDisplay();
}

// This box only enables Apply; ControlsToRecord reads its state when the record is written.
void CDrvPropDlg::OnLightLoadClicked() { m_view.EnableControl(IDC_BTN_APPLY, true); }

void CDrvPropDlg::OnTimer(uintptr_t /*timerId*/) {
    // A tick that arrives after the dialog has ended leaves the controls alone.
    if (!m_ended) {
        RefreshBufferDisplay();
    }
}

void CDrvPropDlg::OnShowReadme() { settings::OnShowReadme(m_strings, m_shell); }

// ---- applying and ending ---------------------------------------------------

void CDrvPropDlg::OnApply() {
    // Apply checks for a unit first; without one, the dialog closes and nothing is written.
    if (!AnyUnitPresent(m_devicePaths)) {
        ShowNoDeviceAndClose();
        return;
    }
    // Focus moves to OK because the Apply button that had it is now disabled.
    m_view.EnableControl(IDC_BTN_APPLY, false);
    m_view.SetFocusTo(kIdOk);
    ControlsToRecord();
    // ApplySettings may wait kInUseRetryDelayMs and write a second time; an empty m_retryWait
    // means the platform's Sleep.
    ShowApplyOutcome(ApplySettings(m_devicePaths, m_settings, m_retryWait));
}

void CDrvPropDlg::OnOK() {
    // The timer stops before the write, so no refresh runs during the write or under a warning
    // box.
    StopRefreshTimer();
    ControlsToRecord();
    ShowApplyOutcome(ApplySettings(m_devicePaths, m_settings, m_retryWait));
    // After "no unit" the dialog has already been closed with Cancel.
    EndOnce(kIdOk);
}

void CDrvPropDlg::OnCancel() {
    StopRefreshTimer();
    EndOnce(kIdCancel);
}

// Only NoUnit closes the dialog here. The two warnings leave it open, and Accepted shows nothing.
void CDrvPropDlg::ShowApplyOutcome(ApplyOutcome outcome) {
    switch (outcome) {
    case ApplyOutcome::NoUnit:
        ShowNoDeviceAndClose();
        break;
    case ApplyOutcome::InUse:
        ShowWarning(IDS_CONF_WAVE);
        break;
    case ApplyOutcome::PowerCycleNeeded:
        ShowWarning(IDS_CONF_MIDI);
        break;
    case ApplyOutcome::Accepted:
        break;
    }
}

void CDrvPropDlg::CloseDialog(int result) {
    StopRefreshTimer();
    EndOnce(result);
}

void CDrvPropDlg::ShowNoDeviceAndClose() {
    m_view.ShowNoDeviceDialog();
    CloseDialog(kIdCancel);
}

void CDrvPropDlg::ShowWarning(uint32_t textId) {
    WString text;
    // A warning whose text does not load is not shown at all, while a missing caption only leaves
    // the box untitled.
    if (!m_strings.Load(textId, text)) {
        return;
    }
    WString caption;
    if (!m_strings.Load(IDS_APP_TITLE, caption)) {
        caption.clear();
    }
    m_view.ShowWarning(text, caption);
}

void CDrvPropDlg::StopRefreshTimer() {
    // Zero means that no timer runs, so Cancel, OK and CloseDialog can each call this without
    // stopping a timer twice.
    if (m_timerId != 0) {
        m_view.StopTimer(m_timerId);
        m_timerId = 0;
    }
}

void CDrvPropDlg::EndOnce(int result) {
    // OnOK after a NoUnit outcome reaches this point a second time; the first result, Cancel,
    // stands.
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_view.EndDialog(result);
}

}  // namespace kq::settings
