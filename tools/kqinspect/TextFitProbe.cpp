// kqfitprobe.dll: runs inside the process of the window `kqinspect fit`
// looks at (TextFitProbe.h). For every shown control of the window that draws
// a text (static texts, push buttons, check boxes, radio buttons, group boxes)
// it lays the text out as the control does, in the control's own font, and
// reports the room the text needs against the room the control gives it.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "ControlInfo.h"
#include "Output.h"
#include "TextFitProbe.h"
#include "WindowLookup.h"

namespace kqinspect {
namespace {

// Check box and radio button: the box is 12 pixels and one at 96 dots per
// inch, followed by half the width of a digit before the text.
constexpr int kCheckBoxPixelsAt96 = 12;
// A push button keeps its text this far inside its client area (its 3D edge);
// the default button draws one more pixel of frame around it.
constexpr int kPushButtonInset = 2;
// A group box draws its caption this far in from either side of its frame.
constexpr int kGroupBoxIndent = 7;

struct TextLayout {
    UINT format = 0;  // DrawText flags, without DT_CALCRECT
    RECT room{};      // where the control draws its text, in its client area
};

// How the control lays out its text: the DrawText flags and the part of its
// client area. False for controls that draw no text of their own.
bool LayoutOf(HWND control, HDC dc, TextLayout* layout) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
    GetClientRect(control, &layout->room);
    if (IsClass(control, WC_STATICW)) {
        switch (style & SS_TYPEMASK) {
        case SS_LEFT: layout->format = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK; break;
        case SS_CENTER: layout->format = DT_CENTER | DT_EXPANDTABS | DT_WORDBREAK; break;
        case SS_RIGHT: layout->format = DT_RIGHT | DT_EXPANDTABS | DT_WORDBREAK; break;
        case SS_SIMPLE: layout->format = DT_LEFT | DT_SINGLELINE; break;
        case SS_LEFTNOWORDWRAP: layout->format = DT_LEFT | DT_EXPANDTABS; break;
        default: return false;
        }
        if ((style & SS_NOPREFIX) != 0) layout->format |= DT_NOPREFIX;
        if ((style & SS_CENTERIMAGE) != 0) layout->format |= DT_SINGLELINE | DT_VCENTER;
        return true;
    }
    if (!IsClass(control, WC_BUTTONW)) {
        return false;
    }
    layout->format = (style & BS_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE;
    switch (style & BS_TYPEMASK) {
    case BS_DEFPUSHBUTTON:
        InflateRect(&layout->room, -1, -1);
        // fall through
    case BS_PUSHBUTTON:
        InflateRect(&layout->room, -kPushButtonInset, -kPushButtonInset);
        layout->format |= DT_CENTER;
        return true;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_AUTORADIOBUTTON: {
        INT digit = 0;
        GetCharWidth32W(dc, L'0', L'0', &digit);
        const int box = MulDiv(kCheckBoxPixelsAt96, GetDeviceCaps(dc, LOGPIXELSX), 96) + 1;
        if ((style & BS_LEFTTEXT) != 0) {
            layout->room.right -= box + digit / 2;
        } else {
            layout->room.left += box + digit / 2;
        }
        return true;
    }
    case BS_GROUPBOX:
        InflateRect(&layout->room, -kGroupBoxIndent, 0);
        layout->format = DT_SINGLELINE;
        return true;
    default:
        return false;
    }
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
    return text;
}

// The font a control draws with, as its WM_GETFONT names it (none: the
// system font): the name it asks for, the family the system gave it (they
// differ when a substitute serves) and its height.
std::wstring FontText(HDC dc, HFONT font) {
    LOGFONTW logFont{};
    GetObjectW(font, sizeof(logFont), &logFont);
    std::wstring text = std::wstring(logFont.lfFaceName) + L"/";
    const UINT size = GetOutlineTextMetricsW(dc, 0, nullptr);
    if (size >= sizeof(OUTLINETEXTMETRICW)) {
        // The names follow the record in the same block.
        std::vector<OUTLINETEXTMETRICW> block(size / sizeof(OUTLINETEXTMETRICW) + 1);
        OUTLINETEXTMETRICW* metrics = block.data();
        if (GetOutlineTextMetricsW(dc, size, metrics) != 0) {
            text += reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(metrics) +
                                                     reinterpret_cast<ULONG_PTR>(metrics->otmpFamilyName));
        }
    } else {
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        text += face;
    }
    return text + L"/" + std::to_wstring(logFont.lfHeight);
}

// One report line for the control, or nothing when it draws no text.
std::wstring Measure(HWND control) {
    const std::wstring text = WindowText(control);
    if (!IsWindowVisible(control) || text.empty()) {
        return std::wstring();
    }
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (font == nullptr) {
        font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    }
    const HDC dc = GetDC(control);
    if (dc == nullptr) {
        return std::wstring();
    }
    const HGDIOBJ previous = SelectObject(dc, font);
    std::wstring line;
    TextLayout layout;
    if (LayoutOf(control, dc, &layout)) {
        const int roomWidth = layout.room.right - layout.room.left;
        const int roomHeight = layout.room.bottom - layout.room.top;
        RECT need{0, 0, roomWidth, 0};
        std::wstring drawn = text;
        DrawTextW(dc, &drawn[0], static_cast<int>(drawn.size()), &need, layout.format | DT_CALCRECT);
        const int needWidth = need.right - need.left;
        const int needHeight = need.bottom - need.top;
        const std::wstring tab = L"\t";
        line = std::to_wstring(GetDlgCtrlID(control)) + tab + ClassOf(control) + tab + FontText(dc, font) + tab +
               std::to_wstring(needWidth) + tab + std::to_wstring(needHeight) + tab + std::to_wstring(roomWidth) +
               tab + std::to_wstring(roomHeight) + tab + Flag(needWidth <= roomWidth && needHeight <= roomHeight) +
               tab + Escape(text) + L"\n";
    }
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return line;
}

void Answer(HWND top, DWORD inspectorProcessId) {
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, fitprobe::ReportName(inspectorProcessId).c_str());
    if (mapping == nullptr) {
        return;
    }
    auto* report = static_cast<fitprobe::Report*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(fitprobe::Report)));
    if (report != nullptr) {
        std::wstring text;
        for (HWND child = GetWindow(top, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            text += Measure(child);
        }
        const bool whole = text.size() < fitprobe::kReportChars;
        text.resize(whole ? text.size() : fitprobe::kReportChars - 1);
        text.copy(report->text, text.size());
        report->text[text.size()] = L'\0';
        InterlockedExchange(&report->done, whole ? 1 : 2);
        UnmapViewOfFile(report);
    }
    CloseHandle(mapping);
}

}  // namespace
}  // namespace kqinspect

extern "C" __declspec(dllexport) LRESULT CALLBACK FitProbeHook(int code, WPARAM wParam, LPARAM lParam) {
    static const UINT request = RegisterWindowMessageW(kqinspect::fitprobe::kMessageName);
    if (code == HC_ACTION && lParam != 0) {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (request != 0 && sent->message == request && sent->lParam == kqinspect::fitprobe::kRequestTag) {
            kqinspect::Answer(sent->hwnd, static_cast<DWORD>(sent->wParam));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
