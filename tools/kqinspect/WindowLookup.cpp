/*
 * Finds top-level windows and child controls and reads their title, text, class, keyboard focus
 * and position. TopLevelWindows gathers every handle through EnumWindows into a vector, and
 * FindTopLevel either takes an "hwnd=" handle or searches that vector by exact title among visible
 * windows. Every message to a window goes through SendMessageTimeoutW with kMessageTimeoutMs and
 * SMTO_ABORTIFHUNG, so a hung program makes a read fail instead of blocking. TextOf falls back to
 * the text the window manager keeps when that happens.
 */
#include "WindowLookup.h"

#include <cwchar>
#include <cwctype>

namespace kqinspect {
namespace {

// The LPARAM carries the vector from TopLevelWindows; returning TRUE keeps the enumeration going
// so no window is skipped.
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// Accepts only "hwnd=" followed by a number that wcstoull reads completely; base 0 reads "0x1A2B"
// as hex (6699), a leading "0" as octal and anything else as decimal.
bool ParseHandle(const std::wstring& spec, HWND* window) {
    const std::wstring prefix = L"hwnd=";
    if (spec.compare(0, prefix.size(), prefix) != 0 || spec.size() == prefix.size()) {
        return false;
    }
    const wchar_t* digits = spec.c_str() + prefix.size();
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(digits, &end, 0);
    // No digits at all, or trailing text such as "hwnd=12x", rejects the spec.
    if (end == digits || *end != L'\0') {
        return false;
    }
    *window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value));
    return true;
}

}  // namespace

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND FindTopLevel(const std::wstring& spec) {
    HWND byHandle = nullptr;
    if (ParseHandle(spec, &byHandle)) {
        // A parsed handle that names no live window gives null; an "hwnd=" spec is never tried as
        // a title.
        return IsWindow(byHandle) ? byHandle : nullptr;
    }
    for (HWND window : TopLevelWindows()) {
        if (IsWindowVisible(window) && TitleOf(window) == spec) {
            return window;
        }
    }
    return nullptr;
}

HWND FindControl(HWND top, int id) {
    // Only direct children are walked, in z-order, so a control inside a nested container is not
    // found; with duplicate ids the first one wins.
    for (HWND child = GetWindow(top, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) == id) {
            return child;
        }
    }
    return nullptr;
}

std::wstring TitleOf(HWND window) {
    wchar_t text[1024] = {};
    // Titles longer than 1023 characters come back cut short; a zero or failing length gives an
    // empty string.
    const int length = GetWindowTextW(window, text, static_cast<int>(sizeof(text) / sizeof(text[0])));
    return std::wstring(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::wstring TextOf(HWND window) {
    LRESULT length = 0;
    // The length is asked first so the buffer can hold the whole text plus the terminator that
    // WM_GETTEXT writes.
    if (Ask(window, WM_GETTEXTLENGTH, 0, 0, &length) && length >= 0) {
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        DWORD_PTR copied = 0;
        if (SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                                SMTO_ABORTIFHUNG | SMTO_BLOCK, kMessageTimeoutMs, &copied) != 0) {
            // A count larger than the length asked for earlier is not believed, and the text comes
            // back empty.
            text.resize(copied <= static_cast<DWORD_PTR>(length) ? static_cast<size_t>(copied) : 0);
            return text;
        }
    }
    // Reached when either message fails or times out; InternalGetWindowText sends no message, and
    // it truncates at 1023 characters.
    wchar_t text[1024] = {};
    const int kept = InternalGetWindowText(window, text, static_cast<int>(sizeof(text) / sizeof(text[0])));
    return std::wstring(text, kept > 0 ? static_cast<size_t>(kept) : 0);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, static_cast<int>(sizeof(name) / sizeof(name[0])));
    return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

HWND FocusOfThreadOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    // A thread id of 0 means the handle names no window.
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

RECT RectIn(HWND window, HWND reference) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // A RECT is two POINTs in a row, so both corners are mapped from screen coordinates to the
    // client area of `reference`.
    MapWindowPoints(HWND_DESKTOP, reference, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    DWORD_PTR answer = 0;
    // A zero return covers both a timeout and a failure; `result` is left untouched then.
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kMessageTimeoutMs,
                            &answer) == 0) {
        return false;
    }
    *result = static_cast<LRESULT>(answer);
    return true;
}

}  // namespace kqinspect
