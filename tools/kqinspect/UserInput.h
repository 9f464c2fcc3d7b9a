// Acting on windows the way a user does: the foreground window, the keyboard
// focus, real key presses and mouse clicks (SendInput), so that input reaches
// a program through its message queue like typed or clicked input does.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kqinspect {

// One key with the modifier keys held while it is pressed, e.g. "SHIFT+TAB".
struct KeyChord {
    std::vector<WORD> modifiers;
    WORD key = 0;
};

// Names: LEFT RIGHT UP DOWN HOME END PGUP PGDN SPACE ENTER ESC TAB BACKSPACE
// DELETE INSERT F1..F12, or a single character; modifiers SHIFT, CTRL, ALT,
// joined with "+". Case does not matter for names.
bool ParseKeyChord(const std::wstring& spec, KeyChord* chord);

// Makes `top` the foreground window; false when it is not within a second.
bool BringToFront(HWND top);

// Hands the foreground to a window of this process and back to `top`, so that
// `top` goes through a real deactivation and activation (and repaints its
// caption); false when `top` is not the foreground window at the end.
bool PassForegroundThrough(HWND top);

// Gives `control` (a child of `top`) the keyboard focus the way the dialog
// manager moves it; false when the focus is not there within a second.
bool FocusControl(HWND top, HWND control);

// Presses and releases each chord in turn.
bool PressKeys(const std::vector<KeyChord>& chords);

// Moves the mouse to the centre of `control` and clicks the left button. Fails,
// with the reason in `problem`, when another top-level window covers that point.
bool ClickCentre(HWND control, std::wstring* problem);

// Waits until the program behind `top` has taken the input sent so far (as far
// as one can tell from outside: it answers messages again after a short pause).
void Settle(HWND top);

}  // namespace kqinspect
