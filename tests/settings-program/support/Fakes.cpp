/*
 * Provides the fakes behind the dialog and start-up tests. There is a string table preloaded with
 * the program's texts, a settings view whose controls come from a dialog template scaled to
 * pixels, a no-device view, and start-up seams. The view methods note an event text before
 * changing state, so a test can check both the order of calls and the end state. The slider keeps
 * its position inside its range and places ticks from the slider control's bounds. The start-up
 * seams add mutex, window and dialog events to their own events list and keep what each call
 * received.
 */
#include "support/Fakes.h"

#include "settings-program/core/ResourceIds.h"

namespace kq::settings::test {

// ---- strings -----------------------------------------------------------------

FakeStringTable::FakeStringTable() {
    // Ids not listed here make Load fail, and tests can Set or Remove entries. The title and
    // version texts keep their placeholders for the code under test to fill.
    m_texts = {
        {IDS_STR_TITLE, KQ_W("__MODEL__ Driver Settings")},
        {IDS_CONF_WAVE, KQ_W("Device currently used by another application.\nTo have settings take effect, quit all "
                             "such applications, then restart the application.")},
        {IDS_CONF_MIDI, KQ_W("To have settings changes take effect, switch the power off, then on again.")},
        {IDS_PROP_VER, KQ_W("__MODEL__ Driver __VERSION__")},
        {IDS_PROP_COPYR, KQ_W("Copyright (C) The Maker")},
        {IDS_README_NAME, KQ_W("Readme\\Readme_EN.htm")},
        {IDS_MSG_NODEV, KQ_W("To make settings, connect the device and then execute once again.")},
        {IDS_GRP_BUF_SIZE, KQ_W("Audio Buffer Size")},
        {IDS_ABB_MIN, KQ_W("Min.")},
        {IDS_ABB_MAX, KQ_W("Max.")},
        {IDS_GRP_ASIO, KQ_W("ASIO Setting")},
        {IDS_BN_ASIO_SMALLER, KQ_W("Use Smaller ASIO Buffer Size")},
        {IDS_STATIC_STEINBERG, KQ_W("ASIO Technology by\nSteinberg Media Technologies GmbH")},
        {IDS_GRP_MIDI_IN_TYPE, KQ_W("MIDI IN Setting")},
        {IDS_BN_MIDI_IN_TYPE, KQ_W("Light Load")},
        {IDS_OK, KQ_W("OK")},
        {IDS_CANCEL, KQ_W("Cancel")},
        {IDS_APPLY, KQ_W("Apply")},
        {IDS_README, KQ_W("Show \"README\"")},
        {IDS_STATIC_REAL_TIME, KQ_W("Real Time:")},
        {IDS_STATIC_STABILITY, KQ_W("Stability:")},
        {IDS_FMT_ASIO_BUF_SIZE, KQ_W("ASIO Buffer Size: %4d samples")},
        {IDS_GRP_PERFORMANCE, KQ_W("Audio Streaming Performance")},
        {IDS_APP_TITLE, KQ_W(" ")},
    };
}

// On a missing id, text is left as it was and false is returned.
bool FakeStringTable::Load(uint32_t id, WString& text) const {
    const auto it = m_texts.find(id);
    if (it == m_texts.end()) {
        return false;
    }
    text = it->second;
    return true;
}

// ---- the settings dialog -------------------------------------------------------

namespace {

// Dialog units of the template to pixels of an 8-point dialog font.
ControlBounds Pixels(int x, int y, int width, int height) {
    // Integer division truncates. The slider's 44, 20, 118, 21 becomes left 66, top 32 (260/8),
    // width 177 and height 34 (273/8).
    return ControlBounds{x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8};
}

// Pixels left empty at each end of the slider control before the tick channel begins.
constexpr int kSliderChannelInset = 12;

}  // namespace

FakeSettingsView::FakeSettingsView(EventLog* log) : FakeDialogViewBase<ISettingsView>(log) {
    struct Template {
        int id;
        const WChar* text;
        int x, y, width, height;
    };
    // The controls are keyed by id in the controls map, so an id repeated here would keep only its
    // last row.
    const Template controls102[] = {
        {IDC_GRP_BUF_SIZE, KQ_W("Audio Buffer Size"), 7, 7, 194, 95},
        {IDC_STATIC_MIN, KQ_W("Min."), 12, 25, 30, 8},
        {IDC_SLIDER_LEVEL, KQ_W(""), 44, 20, 118, 21},
        {IDC_STATIC_MAX, KQ_W("Max."), 168, 25, 30, 8},
        {IDC_TICK_1, KQ_W("1"), 50, 41, 8, 8},
        {IDC_TICK_2, KQ_W("2"), 60, 41, 8, 8},
        {IDC_TICK_3, KQ_W("3"), 70, 41, 8, 8},
        {IDC_TICK_4, KQ_W("4"), 80, 41, 8, 8},
        {IDC_TICK_5, KQ_W("5"), 90, 41, 8, 8},
        {IDC_TICK_6, KQ_W("6"), 99, 41, 8, 8},
        {IDC_TICK_7, KQ_W("7"), 110, 41, 8, 8},
        {IDC_TICK_8, KQ_W("8"), 120, 41, 8, 8},
        {IDC_TICK_9, KQ_W("9"), 130, 41, 8, 8},
        {IDC_TICK_10, KQ_W("10"), 138, 41, 9, 8},
        {IDC_TICK_11, KQ_W("11"), 152, 41, 9, 8},
        {IDC_TICK_MARK, KQ_W("^"), 100, 48, 8, 8},
        {IDC_GRP_PERFORMANCE, KQ_W("Audio Streaming Performance"), 21, 56, 165, 38},
        {IDC_STATIC_REAL_TIME, KQ_W("Real Time:"), 23, 68, 64, 8},
        {IDC_STATIC_STABILITY, KQ_W("Stability:"), 23, 80, 64, 8},
        {IDC_METER_REAL_TIME, KQ_W("OOOOOOOOOOO"), 92, 68, 92, 8},
        {IDC_METER_STABILITY, KQ_W("O"), 92, 80, 92, 8},
        {IDC_GRP_ASIO, KQ_W("ASIO Setting"), 7, 104, 194, 61},
        {IDC_ASIO_BUF_SIZE, KQ_W("ASIO Buffer Size: --- samples"), 18, 116, 180, 11},
        {IDC_CHK_ASIO_SMALLER, KQ_W("Use Smaller ASIO Buffer Size"), 18, 130, 180, 10},
        {IDC_STATIC_STEINBERG, KQ_W("ASIO Technology by\nSteinberg Media Technologies GmbH"), 72, 143, 126, 19},
        {IDC_GRP_MIDI_IN, KQ_W("MIDI IN Setting"), 7, 168, 194, 27},
        {IDC_CHK_LIGHT_LOAD, KQ_W("Light Load"), 18, 180, 180, 10},
        {IDC_BTN_README, KQ_W("Show \"README\""), 59, 200, 90, 14},
        {IDC_STATIC_VERSION, KQ_W("__MODEL__ Driver Ver.x.x.x"), 11, 218, 186, 8},
        {IDC_STATIC_COPYRIGHT, KQ_W("Template copyright line"), 11, 230, 186, 8},
        {kIdOk, KQ_W("OK"), 7, 242, 60, 14},
        {kIdCancel, KQ_W("Cancel"), 74, 242, 60, 14},
        {IDC_BTN_APPLY, KQ_W("Apply"), 141, 242, 60, 14},
    };
    for (const Template& t : controls102) {
        FakeControl control;
        control.text = t.text;
        control.bounds = Pixels(t.x, t.y, t.width, t.height);
        this->controls[t.id] = control;
    }
}

bool FakeSettingsView::IsChecked(int id) const {
    // An id with no control reads as unchecked.
    const auto it = controls.find(id);
    return it != controls.end() && it->second.checked;
}

void FakeSettingsView::SetChecked(int id, bool checked) {
    // The event is noted even when the id has no control.
    Note("Check:" + std::to_string(id) + ":" + (checked ? "1" : "0"));
    const auto it = controls.find(id);
    if (it != controls.end()) {
        it->second.checked = checked;
    }
}

void FakeSettingsView::SetSliderRange(int minimum, int maximum, bool /*redraw*/) {
    Note("SliderRange:" + std::to_string(minimum) + ":" + std::to_string(maximum));
    sliderMin = minimum;
    sliderMax = maximum;
    // Re-clamps the current position to the new range. This also adds a SliderPosition event right
    // after the SliderRange event.
    SetSliderPosition(sliderPosition, false);
}

void FakeSettingsView::SetSliderPosition(int position, bool /*redraw*/) {
    // A trackbar keeps its position inside its range.
    sliderPosition = position < sliderMin ? sliderMin : (position > sliderMax ? sliderMax : position);
    Note("SliderPosition:" + std::to_string(sliderPosition));
}

void FakeSettingsView::ClearSliderTicks(bool /*redraw*/) {
    Note("ClearTicks");
    ticks.clear();
}

void FakeSettingsView::AddSliderTick(int position) {
    Note("Tick:" + std::to_string(position));
    // Ticks form a set, so a repeated tick is noted twice but stored once.
    ticks.insert(position);
}

// Worked example with the template slider (left 66, width 177): the channel is 177 − 24 = 153.
// With range 0..10, position 5 lands at 66 + 12 + 765/10 = 154. An empty span puts every tick at
// the channel's start.
int FakeSettingsView::TickPixel(int position) const {
    const ControlBounds& slider = controls.at(IDC_SLIDER_LEVEL).bounds;
    const int channel = slider.width - 2 * kSliderChannelInset;
    const int span = sliderMax - sliderMin;
    return slider.left + kSliderChannelInset + (span > 0 ? (position - sliderMin) * channel / span : 0);
}

bool FakeSettingsView::SliderTickX(int position, int& x) const {
    // Only positions added through AddSliderTick have a pixel; any other position returns false
    // and leaves x alone.
    if (ticks.count(position) == 0) {
        return false;
    }
    x = TickPixel(position);
    return true;
}

bool FakeSettingsView::GetControlBounds(int id, ControlBounds& bounds) const {
    const auto it = controls.find(id);
    if (it == controls.end()) {
        return false;
    }
    bounds = it->second.bounds;
    return true;
}

// Only the top-left corner moves; width and height stay as the template set them.
void FakeSettingsView::MoveControl(int id, int left, int top) {
    Note("Move:" + std::to_string(id));
    const auto it = controls.find(id);
    if (it != controls.end()) {
        it->second.bounds.left = left;
        it->second.bounds.top = top;
    }
}

void FakeSettingsView::ShowControl(int id, bool show) {
    Note("Show:" + std::to_string(id) + ":" + (show ? "1" : "0"));
    const auto it = controls.find(id);
    if (it != controls.end()) {
        it->second.visible = show;
    }
}

void FakeSettingsView::SetFocusTo(int id) {
    Note("Focus:" + std::to_string(id));
    focus = id;
}

void FakeSettingsView::ShowWarning(const WString& text, const WString& warningCaption) {
    Note("Warning");
    warnings.push_back(Warning{text, warningCaption});
}

void FakeSettingsView::ShowNoDeviceDialog() {
    Note("NoDeviceDialog");
    ++noDeviceRuns;
}

uintptr_t FakeSettingsView::StartTimer(uintptr_t id, uint32_t periodMs) {
    Note("StartTimer:" + std::to_string(id) + ":" + std::to_string(periodMs));
    // A nonzero timerIdToReturn replaces the requested id, so a test can make the view hand back a
    // different timer id than the one asked for.
    const uintptr_t given = timerIdToReturn != 0 ? timerIdToReturn : id;
    runningTimers.insert(given);
    timerPeriod = periodMs;
    return given;
}

void FakeSettingsView::StopTimer(uintptr_t id) {
    Note("StopTimer:" + std::to_string(id));
    // Only the id passed in is removed from runningTimers.
    runningTimers.erase(id);
}

// A user drag goes through the same clamping and notes a SliderPosition event.
void FakeSettingsView::UserMovesSlider(int position) { SetSliderPosition(position, true); }

// Flips the box directly without noting an event, unlike SetChecked, and at() throws for an id
// with no control.
void FakeSettingsView::UserClicks(int checkBoxId) {
    FakeControl& box = controls.at(checkBoxId);
    box.checked = !box.checked;
}

// ---- the no-device dialog ------------------------------------------------------

FakeNoDeviceView::FakeNoDeviceView(EventLog* log) : FakeDialogViewBase<INoDeviceView>(log) {
    // The no-device view has only these three controls, with their template texts.
    controls[kIdOk].text = KQ_W("OK");
    controls[IDC_STATIC_NODEV].text = KQ_W("To make settings, connect the device and then execute once again.");
    controls[IDC_BTN_README].text = KQ_W("Show \"README\"");
}

// ---- start-up ------------------------------------------------------------------

bool FakeInstanceSeams::OpenInstanceMutex(const WString& name) {
    events.Add("OpenMutex");
    // Reports true only for a name that CreateInstanceMutex stored earlier or that the test
    // preloaded.
    return existingMutexes.count(name) != 0;
}

void FakeInstanceSeams::CreateInstanceMutex(const WString& name) {
    events.Add("CreateMutex");
    existingMutexes.insert(name);
}

void FakeInstanceSeams::ForEachTopLevelWindow(const std::function<bool(WindowId)>& visit) {
    events.Add("EnumWindows");
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Window ids are the list index plus 1, so 0 never names a window.
        const WindowId id = i + 1;
        visited.push_back(id);
        // A visitor returning false stops the enumeration; every id passed, including the last
        // one, is kept in visited.
        if (!visit(id)) {
            return;
        }
    }
}

WString FakeInstanceSeams::WindowText(WindowId window) {
    // An id of 0, or one past the list, gives an empty text.
    return window >= 1 && window <= windows.size() ? windows[window - 1] : WString();
}

void FakeInstanceSeams::ActivateWindow(WindowId window) {
    events.Add("Activate");
    activated.push_back(window);
}

void FakeInstanceSeams::RunMainDialog(const DevicePathTable& table) {
    events.Add("RunMainDialog");
    // Each run keeps its own copy of the path table for later checks.
    dialogRuns.push_back(table);
}

}  // namespace kq::settings::test
