#include "UserInput.h"

#include <algorithm>
#include <cwctype>

#include "ControlInfo.h"
#include "Output.h"
#include "WindowLookup.h"

namespace kqinspect {
namespace {

constexpr DWORD kFocusWaitMs = 5000;  // generous: a loaded machine activates slowly
constexpr DWORD kPollMs = 20;

struct NamedKey {
    const wchar_t* name;
    WORD key;
};

const NamedKey kNamedKeys[] = {
    {L"LEFT", VK_LEFT},     {L"RIGHT", VK_RIGHT},        {L"UP", VK_UP},         {L"DOWN", VK_DOWN},
    {L"HOME", VK_HOME},     {L"END", VK_END},            {L"PGUP", VK_PRIOR},    {L"PGDN", VK_NEXT},
    {L"SPACE", VK_SPACE},   {L"ENTER", VK_RETURN},       {L"ESC", VK_ESCAPE},    {L"TAB", VK_TAB},
    {L"BACKSPACE", VK_BACK}, {L"DELETE", VK_DELETE},     {L"INSERT", VK_INSERT}, {L"SHIFT", VK_SHIFT},
    {L"CTRL", VK_CONTROL},  {L"ALT", VK_MENU},
};

bool IsExtended(WORD key) {
    switch (key) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_HOME: case VK_END:
    case VK_PRIOR: case VK_NEXT: case VK_INSERT: case VK_DELETE:
        return true;
    default:
        return false;
    }
}

bool IsModifier(WORD key) { return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU; }

bool NameToKey(const std::wstring& name, WORD* key) {
    std::wstring upper;
    for (wchar_t c : name) {
        upper += static_cast<wchar_t>(std::towupper(c));
    }
    for (const NamedKey& named : kNamedKeys) {
        if (upper == named.name) {
            *key = named.key;
            return true;
        }
    }
    if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == L'F') {
        int number = 0;
        for (size_t i = 1; i < upper.size(); ++i) {
            if (!std::iswdigit(upper[i])) {
                return false;
            }
            number = number * 10 + (upper[i] - L'0');
        }
        if (number >= 1 && number <= 12) {
            *key = static_cast<WORD>(VK_F1 + number - 1);
            return true;
        }
    }
    return false;
}

INPUT KeyInput(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (IsExtended(key) ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    return input;
}

INPUT MouseInput(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    return input;
}

// A pointer move to a screen point, in the 0..65535 coordinates of an
// absolute move across the primary screen.
INPUT AbsoluteMove(POINT point) {
    const LONG width = std::max(2, GetSystemMetrics(SM_CXSCREEN));
    const LONG height = std::max(2, GetSystemMetrics(SM_CYSCREEN));
    INPUT input = MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
    input.mi.dx = MulDiv(point.x, 65535, width - 1);
    input.mi.dy = MulDiv(point.y, 65535, height - 1);
    return input;
}

bool Send(std::vector<INPUT>& inputs) {
    return inputs.empty() ||
           SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

template <typename Condition>
bool WaitFor(Condition condition) {
    const ULONGLONG end = GetTickCount64() + kFocusWaitMs;
    while (!condition()) {
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(kPollMs);
    }
    return true;
}

}  // namespace

bool ParseKeyChord(const std::wstring& spec, KeyChord* chord) {
    KeyChord parsed;
    std::wstring rest = spec;
    // "+" alone, or a chord ending in "++", names the plus key itself.
    for (size_t plus = rest.find(L'+', 1); plus != std::wstring::npos; plus = rest.find(L'+', 1)) {
        WORD modifier = 0;
        if (!NameToKey(rest.substr(0, plus), &modifier) || !IsModifier(modifier)) {
            return false;
        }
        parsed.modifiers.push_back(modifier);
        rest = rest.substr(plus + 1);
    }
    if (rest.empty()) {
        return false;
    }
    if (!NameToKey(rest, &parsed.key)) {
        if (rest.size() != 1) {
            return false;
        }
        const SHORT scan = VkKeyScanW(rest[0]);
        if (scan == -1) {
            return false;
        }
        parsed.key = static_cast<WORD>(scan & 0xFF);
        const int shifts = (scan >> 8) & 0xFF;
        if (shifts & 1) parsed.modifiers.push_back(VK_SHIFT);
        if (shifts & 2) parsed.modifiers.push_back(VK_CONTROL);
        if (shifts & 4) parsed.modifiers.push_back(VK_MENU);
    }
    *chord = parsed;
    return true;
}

bool BringToFront(HWND top) {
    if (GetForegroundWindow() == top) {
        return true;
    }
    SetForegroundWindow(top);
    return WaitFor([top] { return GetForegroundWindow() == top; });
}

bool PassForegroundThrough(HWND top) {
    // A 1x1 pixel window outside the screen: shown, so that it can be activated.
    const HWND stand = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"kqinspect", WS_POPUP | WS_VISIBLE, -10, -10,
                                       1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (stand == nullptr) {
        return false;
    }
    const auto pumpUntilForeground = [](HWND window) {
        return WaitFor([window] {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
            return GetForegroundWindow() == window;
        });
    };
    SetForegroundWindow(stand);
    pumpUntilForeground(stand);
    SetForegroundWindow(top);
    const bool back = pumpUntilForeground(top);
    DestroyWindow(stand);
    return back;
}

bool FocusControl(HWND top, HWND control) {
    const auto focused = [top, control] {
        const HWND focus = FocusOfThreadOf(top);
        return focus != nullptr && (focus == control || IsChild(control, focus));
    };
    if (focused()) {
        return true;
    }
    if (IsClass(top, L"#32770")) {
        LRESULT ignored = 0;
        Ask(top, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE, &ignored);
    } else {
        const DWORD mine = GetCurrentThreadId();
        const DWORD theirs = GetWindowThreadProcessId(top, nullptr);
        if (AttachThreadInput(mine, theirs, TRUE)) {
            SetFocus(control);
            AttachThreadInput(mine, theirs, FALSE);
        }
    }
    return WaitFor(focused);
}

bool PressKeys(const std::vector<KeyChord>& chords) {
    for (const KeyChord& chord : chords) {
        std::vector<INPUT> inputs;
        for (WORD modifier : chord.modifiers) inputs.push_back(KeyInput(modifier, false));
        inputs.push_back(KeyInput(chord.key, false));
        inputs.push_back(KeyInput(chord.key, true));
        for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it) {
            inputs.push_back(KeyInput(*it, true));
        }
        if (!Send(inputs)) {
            return false;
        }
    }
    return true;
}

bool ClickCentre(HWND control, std::wstring* problem) {
    RECT rect{};
    GetWindowRect(control, &rect);
    const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    const HWND hit = WindowFromPoint(centre);
    const HWND hitTop = hit != nullptr ? GetAncestor(hit, GA_ROOT) : nullptr;
    if (hitTop != GetAncestor(control, GA_ROOT)) {
        *problem = L"the point " + std::to_wstring(centre.x) + L"," + std::to_wstring(centre.y) +
                   L" is covered by window " + Hex(reinterpret_cast<ULONG_PTR>(hitTop)) + L" \"" +
                   Escape(hitTop != nullptr ? TitleOf(hitTop) : L"") + L"\"";
        return false;
    }
    if (!SetCursorPos(centre.x, centre.y)) {
        *problem = L"the mouse pointer cannot be moved";
        return false;
    }
    // The press and release go where the pointer is when they are handled,
    // which on a loaded machine may still be where the previous click left
    // it (the button beside this one): the move to the centre travels with
    // them, in the same batch of input.
    std::vector<INPUT> inputs{AbsoluteMove(centre), MouseInput(MOUSEEVENTF_LEFTDOWN), MouseInput(MOUSEEVENTF_LEFTUP)};
    if (!Send(inputs)) {
        *problem = L"the click cannot be sent";
        return false;
    }
    return true;
}

void Settle(HWND top) {
    for (int round = 0; round < 3; ++round) {
        Sleep(50);
        LRESULT ignored = 0;
        if (!Ask(top, WM_NULL, 0, 0, &ignored)) {
            return;
        }
    }
}

}  // namespace kqinspect
