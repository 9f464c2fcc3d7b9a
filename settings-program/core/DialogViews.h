// What the dialog logic needs of a window toolkit. The Windows front end
// implements these over its dialog windows; the tests implement them in
// memory. Control ids are those of resource.h; coordinates are pixels in the
// dialog's client area.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace kq::settings {

struct ControlBounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// What both dialogs use.
class IDialogView {
public:
    virtual ~IDialogView() = default;

    virtual bool HasControl(int id) const = 0;
    // Empty for a control the dialog does not have.
    virtual WString ControlText(int id) const = 0;
    virtual void SetControlText(int id, const WString& text) = 0;
    virtual void EnableControl(int id, bool enable) = 0;

    virtual void SetCaption(const WString& caption) = 0;
    // Sets the program's icon (resource 128) as the window's big and small icon.
    virtual void SetWindowIcon() = 0;
    // Ends the modal run with the result (kIdOk or kIdCancel).
    virtual void EndDialog(int result) = 0;
};

// The main settings dialog.
class ISettingsView : public IDialogView {
public:
    // Check boxes.
    virtual bool IsChecked(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;

    // The level slider (IDC_SLIDER_LEVEL).
    virtual void SetSliderRange(int minimum, int maximum, bool redraw) = 0;
    virtual int SliderRangeMax() const = 0;
    virtual void SetSliderPosition(int position, bool redraw) = 0;
    virtual int SliderPosition() const = 0;
    virtual void ClearSliderTicks(bool redraw) = 0;
    virtual void AddSliderTick(int position) = 0;
    // The horizontal centre of the slider's tick for a position, converted to
    // the dialog's coordinates. False when the slider has no such tick.
    virtual bool SliderTickX(int position, int& x) const = 0;

    // Layout of the static labels.
    virtual bool GetControlBounds(int id, ControlBounds& bounds) const = 0;
    // Moves a control, keeping its size.
    virtual void MoveControl(int id, int left, int top) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void SetFocusTo(int id) = 0;

    // A message box with the warning icon and one OK button; returns when the
    // user closes it.
    virtual void ShowWarning(const WString& text, const WString& caption) = 0;
    // Runs the no-device dialog (CDrvPropNoDevDlg) modally with no parent.
    virtual void ShowNoDeviceDialog() = 0;

    // A periodic timer on the dialog's thread; StartTimer returns the id the
    // platform gives it (0 when it could not be started).
    virtual uintptr_t StartTimer(uintptr_t id, uint32_t periodMs) = 0;
    virtual void StopTimer(uintptr_t id) = 0;
};

// The no-device dialog.
class INoDeviceView : public IDialogView {
public:
    // Removes the system menu style, so that the caption has no close box.
    virtual void RemoveCloseBox() = 0;
};

// The shell: opening a document with its registered program.
class IShell {
public:
    virtual ~IShell() = default;
    // ShellExecuteW with no owner, the verb "open", no parameters, no folder
    // and SW_SHOW. Failures are the shell's to show or not.
    virtual void OpenDocument(const WString& path) = 0;
};

}  // namespace kq::settings
