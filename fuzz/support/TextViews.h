// Dialog views that keep control texts and enabled states in memory and do
// nothing else: enough to run the settings program's dialogs in a fuzzer.
#pragma once

#include <map>

#include "settings-program/core/DialogViews.h"

namespace kq::fuzz {

// Base of both views: every control id counts as present, and texts and enabled states are kept
// per id so the test can read back what a dialog set.
template <typename Interface>
class TextViewBase : public Interface {
public:
    bool HasControl(int) const override { return true; }
    // An id never set reads as empty text; find leaves the map unchanged, as a const method must.
    WString ControlText(int id) const override {
        const auto it = texts.find(id);
        return it == texts.end() ? WString() : it->second;
    }
    void SetControlText(int id, const WString& text) override { texts[id] = text; }
    void EnableControl(int id, bool enable) override { enabled[id] = enable; }
    void SetCaption(const WString& text) override { caption = text; }
    void SetWindowIcon() override {}
    // Counts closes and drops the result code, so a test can check how often a dialog ended.
    void EndDialog(int) override { ++ends; }

    std::map<int, WString> texts;
    std::map<int, bool> enabled;
    WString caption;
    int ends = 0;
};

class TextSettingsView final : public TextViewBase<settings::ISettingsView> {
public:
    // An unset id reads as unchecked; at() is reached only after count found the id.
    bool IsChecked(int id) const override { return checked.count(id) != 0 && checked.at(id); }
    void SetChecked(int id, bool on) override { checked[id] = on; }
    void SetSliderRange(int, int maximum, bool) override { sliderMax = maximum; }
    int SliderRangeMax() const override { return sliderMax; }
    void SetSliderPosition(int position, bool) override { sliderPosition = position; }
    int SliderPosition() const override { return sliderPosition; }
    void ClearSliderTicks(bool) override {}
    void AddSliderTick(int) override {}
    bool SliderTickX(int, int&) const override { return false; }
    bool GetControlBounds(int, settings::ControlBounds&) const override { return false; }
    void MoveControl(int, int, int) override {}
    void ShowControl(int, bool) override {}
    void SetFocusTo(int) override {}
    void ShowWarning(const WString&, const WString&) override { ++warnings; }
    void ShowNoDeviceDialog() override { ++noDeviceDialogs; }
    // Hands back the caller's id as the timer, and no timer ever fires.
    uintptr_t StartTimer(uintptr_t id, uint32_t) override { return id; }
    void StopTimer(uintptr_t) override {}

    std::map<int, bool> checked;
    // Reported as the maximum until SetSliderRange replaces it.
    int sliderMax = 10;
    int sliderPosition = 0;
    int warnings = 0;
    int noDeviceDialogs = 0;
};

class TextNoDeviceView final : public TextViewBase<settings::INoDeviceView> {
public:
    void RemoveCloseBox() override {}
};

}  // namespace kq::fuzz
