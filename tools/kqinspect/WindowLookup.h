// Finding windows and reading what they show, across processes, without ever
// waiting on a window that does not answer.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kqinspect {

// How long a message to another process's window may take before it counts as
// unanswered.
constexpr UINT kMessageTimeoutMs = 2000;

// Top-level windows of the desktop, in z-order (topmost first).
std::vector<HWND> TopLevelWindows();

// The first visible top-level window, in z-order, whose title is exactly
// `spec`, or the window named by `spec` written as "hwnd=0x1A2B". Null when
// there is none.
HWND FindTopLevel(const std::wstring& spec);

// The direct child of `top` with control id `id`, or null.
HWND FindControl(HWND top, int id);

// A top-level window's title as the window manager keeps it (no message sent).
std::wstring TitleOf(HWND window);

// A control's text as WM_GETTEXT answers it; the text the window manager keeps
// when the control does not answer in time.
std::wstring TextOf(HWND window);

std::wstring ClassOf(HWND window);

// The window that has the keyboard focus in the thread of `window`, or null.
HWND FocusOfThreadOf(HWND window);

// Rectangle of `window` in client coordinates of `reference`.
RECT RectIn(HWND window, HWND reference);

// Sends a message that carries no pointers; false when it is not answered in time.
bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

}  // namespace kqinspect
