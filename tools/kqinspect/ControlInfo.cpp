#include "ControlInfo.h"

#include <commctrl.h>

#include <string>

#include "Output.h"
#include "WindowLookup.h"

namespace kqinspect {
namespace {

const wchar_t* const kButtonKinds[16] = {
    L"push",      L"defpush",  L"checkbox",   L"autocheckbox", L"radio",    L"3state",
    L"auto3state", L"groupbox", L"userbutton", L"autoradio",    L"pushbox",  L"ownerdraw",
    L"split",     L"defsplit", L"commandlink", L"defcommandlink"};

std::wstring StaticKind(DWORD style) {
    switch (style & SS_TYPEMASK) {
    case SS_LEFT: return L"left";
    case SS_CENTER: return L"center";
    case SS_RIGHT: return L"right";
    case SS_ICON: return L"icon";
    case SS_SIMPLE: return L"simple";
    case SS_LEFTNOWORDWRAP: return L"leftnowordwrap";
    case SS_BITMAP: return L"bitmap";
    default: return L"other";
    }
}

std::wstring Number(LRESULT value) { return std::to_wstring(static_cast<long long>(value)); }

std::wstring RectText(const RECT& rect) {
    return std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top) + L"," +
           std::to_wstring(rect.right - rect.left) + L"," + std::to_wstring(rect.bottom - rect.top);
}

// Sends a message whose lParam points at a RECT to fill, with the RECT placed
// in the control's own process. When the control does not answer in time the
// memory is left allocated: the control may still write to it later.
bool AskRect(HWND control, UINT message, RECT* rect) {
    DWORD processId = 0;
    GetWindowThreadProcessId(control, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process == nullptr) {
        return false;
    }
    bool ok = false;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote != nullptr) {
        LRESULT ignored = 0;
        if (Ask(control, message, 0, reinterpret_cast<LPARAM>(remote), &ignored)) {
            SIZE_T read = 0;
            ok = ReadProcessMemory(process, remote, rect, sizeof(RECT), &read) && read == sizeof(RECT);
            VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        }
    }
    CloseHandle(process);
    return ok;
}

RECT MapRect(HWND from, HWND to, RECT rect) {
    MapWindowPoints(from, to, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The columns that depend on the kind of control.
struct KindColumns {
    std::wstring min = L"-", max = L"-", pos = L"-", ticks = L"-", extra;
};

KindColumns DescribeTrackbar(HWND top, HWND trackbar) {
    KindColumns columns;
    LRESULT value = 0;
    if (Ask(trackbar, TBM_GETRANGEMIN, 0, 0, &value)) columns.min = Number(value);
    if (Ask(trackbar, TBM_GETRANGEMAX, 0, 0, &value)) columns.max = Number(value);
    if (Ask(trackbar, TBM_GETPOS, 0, 0, &value)) columns.pos = Number(value);
    LRESULT count = 0;
    if (Ask(trackbar, TBM_GETNUMTICS, 0, 0, &count)) {
        columns.ticks = Number(count);
        // The first and last ticks (the ends of the range) have no index.
        std::wstring tics;
        for (LRESULT index = 0; index + 2 < count; ++index) {
            LRESULT position = 0;
            LRESULT x = 0;
            if (!Ask(trackbar, TBM_GETTIC, static_cast<WPARAM>(index), 0, &position) ||
                !Ask(trackbar, TBM_GETTICPOS, static_cast<WPARAM>(index), 0, &x)) {
                break;
            }
            POINT point{static_cast<LONG>(x), 0};
            MapWindowPoints(trackbar, top, &point, 1);
            tics += (tics.empty() ? L"" : L",") + Number(position) + L":" + std::to_wstring(point.x);
        }
        columns.extra = L"tics=" + tics;
    }
    RECT rect{};
    if (AskRect(trackbar, TBM_GETTHUMBRECT, &rect)) {
        columns.extra += L" thumb=" + RectText(MapRect(trackbar, top, rect));
    }
    if (AskRect(trackbar, TBM_GETCHANNELRECT, &rect)) {
        columns.extra += L" channel=" + RectText(MapRect(trackbar, top, rect));
    }
    return columns;
}

}  // namespace

bool IsClass(HWND window, const wchar_t* name) { return lstrcmpiW(ClassOf(window).c_str(), name) == 0; }

bool IsCheckable(HWND button) {
    switch (static_cast<DWORD>(GetWindowLongPtrW(button, GWL_STYLE)) & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_AUTORADIOBUTTON:
        return IsClass(button, WC_BUTTONW);
    default:
        return false;
    }
}

std::wstring ControlHeader() {
    return L"# id\tclass\ttext\tenabled\tvisible\tfocused\tchecked\tmin\tmax\tpos\tticks\tx\ty\tw\th\tstyle\thwnd\textra";
}

std::wstring DescribeControl(HWND top, HWND control) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
    const HWND focus = FocusOfThreadOf(top);
    std::wstring checked = L"-";
    KindColumns columns;
    if (IsClass(control, WC_BUTTONW)) {
        columns.extra = std::wstring(L"kind=") + kButtonKinds[style & BS_TYPEMASK];
        LRESULT state = 0;
        if (IsCheckable(control) && Ask(control, BM_GETCHECK, 0, 0, &state)) {
            checked = Number(state);
        }
    } else if (IsClass(control, WC_STATICW)) {
        columns.extra = L"kind=" + StaticKind(style);
    } else if (IsClass(control, TRACKBAR_CLASSW)) {
        columns = DescribeTrackbar(top, control);
    }
    const RECT rect = RectIn(control, top);
    const std::wstring tab = L"\t";
    return std::to_wstring(GetDlgCtrlID(control)) + tab + ClassOf(control) + tab + Escape(TextOf(control)) + tab +
           Flag(IsWindowEnabled(control) != FALSE) + tab + Flag(IsWindowVisible(control) != FALSE) + tab +
           Flag(focus != nullptr && (focus == control || IsChild(control, focus))) + tab + checked + tab +
           columns.min + tab + columns.max + tab + columns.pos + tab + columns.ticks + tab +
           std::to_wstring(rect.left) + tab + std::to_wstring(rect.top) + tab +
           std::to_wstring(rect.right - rect.left) + tab + std::to_wstring(rect.bottom - rect.top) + tab + Hex(style) +
           tab + Hex(reinterpret_cast<ULONG_PTR>(control)) + tab + columns.extra;
}

}  // namespace kqinspect
