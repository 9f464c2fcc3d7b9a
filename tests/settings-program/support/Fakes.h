// In-memory stand-ins for the window toolkit, the string table, the shell and
// the start-up's operating-system calls.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "settings-program/core/DevicePaths.h"
#include "settings-program/core/DialogViews.h"
#include "settings-program/core/DrvPropApp.h"
#include "settings-program/core/StringTable.h"
#include "support/EventLog.h"

namespace kq::settings::test {

// The English texts the tests need, by id; Remove makes an id fail to load.
class FakeStringTable final : public IStringTable {
public:
    // The constructor fills the table with the texts the tests need.
    FakeStringTable();
    bool Load(uint32_t id, WString& text) const override;
    // Replaces any text already stored under the id.
    void Set(uint32_t id, const WString& text) { m_texts[id] = text; }
    void Remove(uint32_t id) { m_texts.erase(id); }

private:
    std::map<uint32_t, WString> m_texts;
};

// Opens nothing; it records each requested path in call order so tests can check what would have
// been shown.
class FakeShell final : public IShell {
public:
    void OpenDocument(const WString& path) override { opened.push_back(path); }
    std::vector<WString> opened;
};

// State of one control as the dialog code left it. textWrites counts the SetControlText calls that
// reached this control, so a test can tell a rewrite of the same text from no write at all.
struct FakeControl {
    WString text;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    ControlBounds bounds;
    int textWrites = 0;
};

// Shared by both dialog fakes.
template <typename Interface>
class FakeDialogViewBase : public Interface {
public:
    // The log is not owned and may be null; Note then records nothing.
    explicit FakeDialogViewBase(EventLog* log) : m_log(log) {}

    // Only ids put into controls exist; a control that is absent answers false here.
    bool HasControl(int id) const override { return controls.count(id) != 0; }
    // An unknown id gives an empty text instead of throwing.
    WString ControlText(int id) const override {
        const auto it = controls.find(id);
        return it == controls.end() ? WString() : it->second.text;
    }
    // The event is logged even for an unknown id; only a known control's text and its write count
    // change.
    void SetControlText(int id, const WString& text) override {
        Note("Text:" + std::to_string(id));
        const auto it = controls.find(id);
        if (it != controls.end()) {
            it->second.text = text;
            ++it->second.textWrites;
        }
    }
    // The event carries the id and 1 or 0, for example "Enable:7:0", so tests can check the order
    // of enable changes.
    void EnableControl(int id, bool enable) override {
        Note("Enable:" + std::to_string(id) + ":" + (enable ? "1" : "0"));
        const auto it = controls.find(id);
        if (it != controls.end()) {
            it->second.enabled = enable;
        }
    }
    void SetCaption(const WString& text) override {
        Note("Caption");
        caption = text;
    }
    void SetWindowIcon() override {
        Note("Icon");
        ++iconSets;
    }
    // endCount reveals a second EndDialog. endResult keeps the last result and stays -1 until the
    // first call.
    void EndDialog(int result) override {
        Note("End:" + std::to_string(result));
        ++endCount;
        endResult = result;
    }

    // at() throws for an id not in controls, so a test that names a wrong id fails at once instead
    // of getting a new blank control.
    FakeControl& Control(int id) { return controls.at(id); }
    // Sums the write counts of all controls: two writes to one control and one to another give 3.
    int TotalTextWrites() const {
        int n = 0;
        for (const auto& entry : controls) {
            n += entry.second.textWrites;
        }
        return n;
    }

    std::map<int, FakeControl> controls;
    WString caption;
    int iconSets = 0;
    int endCount = 0;
    int endResult = -1;

protected:
    // Protected so derived fakes can log their own calls into the same event sequence, as
    // RemoveCloseBox does.
    void Note(const std::string& event) {
        if (m_log != nullptr) {
            m_log->Add(event);
        }
    }

private:
    EventLog* m_log;
};

// The settings dialog with the controls of its template, in pixels.
class FakeSettingsView final : public FakeDialogViewBase<ISettingsView> {
public:
    explicit FakeSettingsView(EventLog* log = nullptr);

    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    void SetSliderRange(int minimum, int maximum, bool redraw) override;
    int SliderRangeMax() const override { return sliderMax; }
    void SetSliderPosition(int position, bool redraw) override;
    int SliderPosition() const override { return sliderPosition; }
    void ClearSliderTicks(bool redraw) override;
    void AddSliderTick(int position) override;
    bool SliderTickX(int position, int& x) const override;
    bool GetControlBounds(int id, ControlBounds& bounds) const override;
    void MoveControl(int id, int left, int top) override;
    void ShowControl(int id, bool show) override;
    void SetFocusTo(int id) override;
    void ShowWarning(const WString& text, const WString& caption) override;
    void ShowNoDeviceDialog() override;
    uintptr_t StartTimer(uintptr_t id, uint32_t periodMs) override;
    void StopTimer(uintptr_t id) override;

    // The user's hand on the controls (no notification is sent: the test calls
    // the dialog's handler itself, as the toolkit would).
    void UserMovesSlider(int position);
    // Like UserMovesSlider, this changes only the fake's state; the test then calls the dialog's
    // handler.
    void UserClicks(int checkBoxId);

    // The horizontal pixel of the slider's tick for a position.
    int TickPixel(int position) const;

    int sliderMin = 0;
    int sliderMax = 10;  // a trackbar's default range
    int sliderPosition = 0;
    // Positions of the ticks currently added; ClearSliderTicks empties it.
    std::set<int> ticks;
    int focus = 0;
    struct Warning {
        WString text;
        WString caption;
    };
    std::vector<Warning> warnings;
    int noDeviceRuns = 0;
    std::set<uintptr_t> runningTimers;
    uintptr_t timerIdToReturn = 0;  // 0: the id asked for
    uint32_t timerPeriod = 0;
};

// closeBox starts true, and RemoveCloseBox clears it and logs the event.
class FakeNoDeviceView final : public FakeDialogViewBase<INoDeviceView> {
public:
    explicit FakeNoDeviceView(EventLog* log = nullptr);
    void RemoveCloseBox() override {
        Note("RemoveCloseBox");
        closeBox = false;
    }
    bool closeBox = true;
};

// Owns its event log instead of pointing at one, so start-up calls such as InitCommonControls are
// recorded even when no log is passed in.
class FakeInstanceSeams final : public IInstanceSeams {
public:
    void InitCommonControls() override { events.Add("InitCommonControls"); }
    bool OpenInstanceMutex(const WString& name) override;
    void CreateInstanceMutex(const WString& name) override;
    void ForEachTopLevelWindow(const std::function<bool(WindowId)>& visit) override;
    WString WindowText(WindowId window) override;
    void ActivateWindow(WindowId window) override;
    void RunMainDialog(const DevicePathTable& table) override;

    // The mutexes that exist in the session (another copy created them).
    std::set<WString> existingMutexes;
    std::vector<WString> windows;  // top-level window texts in enumeration order
    std::vector<WindowId> visited;
    std::vector<WindowId> activated;
    std::vector<DevicePathTable> dialogRuns;
    EventLog events;
};

}  // namespace kq::settings::test
