/*
 * Runs kqinspect's commands against other programs' windows. Each command takes its own arguments
 * (Args) and returns kDone, kFailed or kBadUsage. Argument syntax is checked before any window is
 * looked for, so a malformed command line is reported as bad usage whatever windows exist. Windows
 * are found by title through FindTopLevel and controls by id through FindControl. Waiting commands
 * poll every 50 ms through PollUntil, for at most the given timeout. Commands that act on a window
 * finish with Settle on it, and results go out through Out as tab-separated lines while problems
 * go through Err.
 */
#include "Commands.h"

#include <windows.h>
#include <commctrl.h>

#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "ControlInfo.h"
#include "Output.h"
#include "UserInput.h"
#include "WindowLookup.h"

namespace kqinspect {
namespace {

// The ceiling for every timeout argument: 600000 ms, which is ten minutes.
constexpr long kLongestWaitMs = 600000;
constexpr DWORD kPollMs = 50;
// The control id under which a message box's text static is looked up, both when a box is
// recognised and when its text is printed.
constexpr int kMessageBoxTextId = 0xFFFF;

const std::wstring kTab = L"\t";

// wcstol with base 0 reads decimal, 0x hex and leading-0 octal, so "0x10" gives 16 and "010" gives
// 8. Empty text, trailing characters such as "12ms" and values outside long's range (errno set)
// are refused. A sign is accepted, so callers check the range themselves.
bool ParseNumber(const std::wstring& text, long* value) {
    if (text.empty()) {
        return false;
    }
    wchar_t* end = nullptr;
    errno = 0;
    const long parsed = std::wcstol(text.c_str(), &end, 0);
    if (*end != L'\0' || errno != 0) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseTimeout(const std::wstring& text, DWORD* timeout) {
    long value = 0;
    // A timeout of 0 is allowed and means the condition is checked exactly once. Callers turn a
    // false return into kBadUsage, after this message has been printed.
    if (!ParseNumber(text, &value) || value < 0 || value > kLongestWaitMs) {
        Err(L"a timeout is a number of milliseconds from 0 to " + std::to_wstring(kLongestWaitMs) + L": " + text);
        return false;
    }
    *timeout = static_cast<DWORD>(value);
    return true;
}

HWND RequireTopLevel(const std::wstring& spec) {
    // Only reports the missing window and returns null; each caller turns that into kFailed.
    const HWND top = FindTopLevel(spec);
    if (top == nullptr) {
        Err(L"no visible window titled \"" + Escape(spec) + L"\"");
    }
    return top;
}

// A control id on the command line: a number from 0 to 65535. Anything else
// is a bad command line (exit 2) for every command that takes one, reported
// before any window is looked for.
bool ControlIdArgument(const std::wstring& idText, long* id) {
    // The range check makes the later cast to int exact, and hex ids such as "0x3E9" are accepted
    // too.
    if (!ParseNumber(idText, id) || *id < 0 || *id > 0xFFFF) {
        Err(L"a control id is a number from 0 to 65535: " + Escape(idText));
        return false;
    }
    return true;
}

// Used in the usage checks, so a bad id yields kBadUsage; its message is printed here, and
// RequireControl checks the id again later.
bool IsControlIdArgument(const std::wstring& idText) {
    long id = 0;
    return ControlIdArgument(idText, &id);
}

// The control `idText` (checked with IsControlIdArgument) of the window
// `spec`; reports why when there is none.
bool RequireControl(const std::wstring& spec, const std::wstring& idText, HWND* top, HWND* control) {
    // This fails in one of three places: a bad id, no such window, or no control with that id in
    // the window. Each one prints its own reason.
    long id = 0;
    if (!ControlIdArgument(idText, &id)) {
        return false;
    }
    *top = RequireTopLevel(spec);
    if (*top == nullptr) {
        return false;
    }
    *control = FindControl(*top, static_cast<int>(id));
    if (*control == nullptr) {
        Err(L"window \"" + Escape(spec) + L"\" has no control " + idText);
        return false;
    }
    return true;
}

// A user can only act on a control that is shown and enabled, in a window
// that takes input (not one disabled behind a modal dialog).
bool RequireUsable(HWND top, HWND control, const std::wstring& idText) {
    // The checks run in a fixed order, so a hidden control is reported as hidden even when it is
    // also disabled.
    if (!IsWindowVisible(control)) {
        Err(L"control " + idText + L" is hidden");
        return false;
    }
    if (!IsWindowEnabled(control)) {
        Err(L"control " + idText + L" is disabled");
        return false;
    }
    if (!IsWindowEnabled(top)) {
        Err(L"window \"" + Escape(TitleOf(top)) + L"\" is disabled (a modal window is open above it)");
        return false;
    }
    return true;
}

// The condition is checked before the deadline, so a condition that already holds succeeds even
// with timeout 0. With a 120 ms timeout it is checked at about 0, 50, 100 and 150 ms, and the call
// returns false only after the check that falls past the deadline.
template <typename Condition>
bool PollUntil(DWORD timeoutMs, Condition condition) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(kPollMs);
    }
}

// Returns the first visible window, in TopLevelWindows order, that has the standard dialog class
// and a static at the message-box text id. Dialogs without that static are passed over.
HWND FindMessageBox() {
    for (HWND window : TopLevelWindows()) {
        if (IsWindowVisible(window) && IsClass(window, L"#32770")) {
            const HWND text = FindControl(window, kMessageBoxTextId);
            if (text != nullptr && IsClass(text, WC_STATICW)) {
                return window;
            }
        }
    }
    return nullptr;
}

// Waits up to the optional timeout (the only argument) for a message box.
// Returns kDone with the box, kFailed or kBadUsage.
int WaitMessageBox(const Args& args, HWND* box) {
    DWORD timeout = 0;
    // No argument means timeout 0, which checks once. More than one argument, or a bad timeout, is
    // bad usage.
    if (args.size() > 1 || (args.size() == 1 && !ParseTimeout(args[0], &timeout))) {
        return kBadUsage;
    }
    // The lambda stores each poll's result through box, so on success box holds the window that
    // was found.
    if (!PollUntil(timeout, [box] { return (*box = FindMessageBox()) != nullptr; })) {
        Err(L"no message box is open");
        return kFailed;
    }
    return kDone;
}

std::wstring LanguageText(LANGID language) {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    // If the conversion fails, name stays zero-filled and the line ends after the tab. Language
    // 0x0409, for example, is printed as "0x0409", a tab, then its locale name.
    LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0);
    wchar_t hex[8];
    std::swprintf(hex, sizeof(hex) / sizeof(hex[0]), L"0x%04X", static_cast<unsigned>(language));
    return std::wstring(hex) + kTab + name;
}

}  // namespace

int ListWindows(const Args& args) {
    // "--all" is the only argument accepted. Without it, hidden windows are skipped.
    const bool all = args.size() == 1 && args[0] == L"--all";
    if (!args.empty() && !all) {
        return kBadUsage;
    }
    const HWND foreground = GetForegroundWindow();
    Out(L"# hwnd\ttitle\tclass\tvisible\tforeground\tenabled\tpid\towner\tx\ty\tw\th");
    for (HWND window : TopLevelWindows()) {
        const bool visible = IsWindowVisible(window) != FALSE;
        if (!visible && !all) {
            continue;
        }
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        RECT rect{};
        GetWindowRect(window, &rect);
        // The fields follow the header line above in order. Width and height are taken from the
        // window rectangle, and the owner column shows the null handle's hex when there is no
        // owner.
        Out(Hex(reinterpret_cast<ULONG_PTR>(window)) + kTab + Escape(TitleOf(window)) + kTab + ClassOf(window) +
            kTab + Flag(visible) + kTab + Flag(window == foreground) + kTab + Flag(IsWindowEnabled(window) != FALSE) +
            kTab + std::to_wstring(processId) + kTab +
            Hex(reinterpret_cast<ULONG_PTR>(GetWindow(window, GW_OWNER))) + kTab + std::to_wstring(rect.left) + kTab +
            std::to_wstring(rect.top) + kTab + std::to_wstring(rect.right - rect.left) + kTab +
            std::to_wstring(rect.bottom - rect.top));
    }
    return kDone;
}

int DumpControls(const Args& args) {
    if (args.size() != 1) {
        return kBadUsage;
    }
    const HWND top = RequireTopLevel(args[0]);
    if (top == nullptr) {
        return kFailed;
    }
    Out(L"# window\t" + Hex(reinterpret_cast<ULONG_PTR>(top)) + kTab + Escape(TitleOf(top)) + kTab + ClassOf(top));
    Out(ControlHeader());
    // Only direct children are listed, in GW_HWNDNEXT order; controls nested inside child windows
    // are not.
    for (HWND child = GetWindow(top, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        Out(DescribeControl(top, child));
    }
    return kDone;
}

int PrintText(const Args& args) {
    if (args.size() != 2 || !IsControlIdArgument(args[1])) {
        return kBadUsage;
    }
    HWND top = nullptr;
    HWND control = nullptr;
    // No usability check is made here, so the text of hidden or disabled controls can still be
    // read.
    if (!RequireControl(args[0], args[1], &top, &control)) {
        return kFailed;
    }
    Out(Escape(TextOf(control)));
    return kDone;
}

int Activate(const Args& args) {
    if (args.size() != 1) {
        return kBadUsage;
    }
    const HWND top = RequireTopLevel(args[0]);
    if (top == nullptr) {
        return kFailed;
    }
    // Wine paints a new process's first window with an inactive caption even
    // though it is the foreground window; handing the foreground to a window
    // of our own and back repaints it as it is.
    if (GetForegroundWindow() == top) {
        PassForegroundThrough(top);
    }
    if (!BringToFront(top)) {
        Err(L"window \"" + Escape(args[0]) + L"\" does not come to the front");
        return kFailed;
    }
    // Per the comment in WaitWindow, Settle waits until the program takes messages again before
    // the command reports success.
    Settle(top);
    return kDone;
}

int Click(const Args& args) {
    // "--message" is recognised only as the third argument. In that mode BM_CLICK is posted
    // without bringing the window forward; otherwise a real click lands on the control's centre
    // after the window comes to the front.
    const bool byMessage = args.size() == 3 && args[2] == L"--message";
    if ((args.size() != 2 && !byMessage) || !IsControlIdArgument(args[1])) {
        return kBadUsage;
    }
    HWND top = nullptr;
    HWND control = nullptr;
    if (!RequireControl(args[0], args[1], &top, &control) || !RequireUsable(top, control, args[1])) {
        return kFailed;
    }
    if (byMessage) {
        if (!IsClass(control, WC_BUTTONW)) {
            Err(L"control " + args[1] + L" is not a button; --message clicks only buttons");
            return kFailed;
        }
        // PostMessageW returns before the button acts; Settle afterwards waits for the program to
        // take messages again.
        if (!PostMessageW(control, BM_CLICK, 0, 0)) {
            Err(L"BM_CLICK cannot be posted to control " + args[1]);
            return kFailed;
        }
    } else {
        if (!BringToFront(top)) {
            Err(L"window \"" + Escape(args[0]) + L"\" does not come to the front");
            return kFailed;
        }
        std::wstring problem;
        if (!ClickCentre(control, &problem)) {
            Err(L"control " + args[1] + L" cannot be clicked: " + problem);
            return kFailed;
        }
    }
    Settle(top);
    return kDone;
}

int Keys(const Args& args) {
    // The second argument is either a control id or "-", and at least one key chord must follow.
    if (args.size() < 3 || (args[1] != L"-" && !IsControlIdArgument(args[1]))) {
        return kBadUsage;
    }
    std::vector<KeyChord> chords;
    // Every chord is parsed before any window is looked for, so an unknown key is bad usage even
    // when the window is missing.
    for (size_t i = 2; i < args.size(); ++i) {
        KeyChord chord;
        if (!ParseKeyChord(args[i], &chord)) {
            Err(L"unknown key: " + args[i]);
            return kBadUsage;
        }
        chords.push_back(chord);
    }
    HWND top = nullptr;
    HWND control = nullptr;
    // With "-" the keys go to whatever holds the focus in the window, and no control is checked
    // for being usable.
    if (args[1] == L"-") {
        top = RequireTopLevel(args[0]);
        if (top == nullptr) {
            return kFailed;
        }
    } else if (!RequireControl(args[0], args[1], &top, &control) || !RequireUsable(top, control, args[1])) {
        return kFailed;
    }
    if (!BringToFront(top)) {
        Err(L"window \"" + Escape(args[0]) + L"\" does not come to the front");
        return kFailed;
    }
    if (control != nullptr && !FocusControl(top, control)) {
        Err(L"control " + args[1] + L" does not take the keyboard focus");
        return kFailed;
    }
    if (!PressKeys(chords)) {
        Err(L"the keys cannot be sent");
        return kFailed;
    }
    Settle(top);
    return kDone;
}

int SetPosition(const Args& args) {
    long position = 0;
    // Any long is accepted as the position; the slider itself limits it.
    if (args.size() != 3 || !IsControlIdArgument(args[1]) || !ParseNumber(args[2], &position)) {
        return kBadUsage;
    }
    HWND top = nullptr;
    HWND control = nullptr;
    if (!RequireControl(args[0], args[1], &top, &control) || !RequireUsable(top, control, args[1])) {
        return kFailed;
    }
    if (!IsClass(control, TRACKBAR_CLASSW)) {
        Err(L"control " + args[1] + L" is not a slider");
        return kFailed;
    }
    LRESULT now = 0;
    // TBM_SETPOS with TRUE also redraws the slider. The position is then read back, so the value
    // printed is the one the slider keeps; this can differ from the one asked for when it lies
    // outside the slider's range.
    if (!Ask(control, TBM_SETPOS, TRUE, position, &now) || !Ask(control, TBM_GETPOS, 0, 0, &now)) {
        Err(L"slider " + args[1] + L" does not answer");
        return kFailed;
    }
    // Tell the parent as the slider does when the user drags its thumb there.
    const bool vertical = (GetWindowLongPtrW(control, GWL_STYLE) & TBS_VERT) != 0;
    // A slider with TBS_VERT notifies its parent through WM_VSCROLL, any other through WM_HSCROLL.
    const UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
    const HWND parent = GetParent(control);
    // Only the low 16 bits of the position fit in the WPARAM's high word. Both messages are
    // posted, and Settle then waits for the parent to take messages again.
    PostMessageW(parent, message, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(now)),
                 reinterpret_cast<LPARAM>(control));
    PostMessageW(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(control));
    Settle(top);
    Out(std::to_wstring(static_cast<long long>(now)));
    return kDone;
}

int PrintForeground(const Args& args) {
    if (!args.empty()) {
        return kBadUsage;
    }
    const HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) {
        Err(L"no window is in the foreground");
        return kFailed;
    }
    Out(Hex(reinterpret_cast<ULONG_PTR>(foreground)) + kTab + Escape(TitleOf(foreground)) + kTab +
        ClassOf(foreground));
    return kDone;
}

int MessageBoxText(const Args& args) {
    HWND box = nullptr;
    // The wait also checks the arguments, so the result passes kBadUsage and kFailed straight
    // through.
    if (const int result = WaitMessageBox(args, &box); result != kDone) {
        return result;
    }
    Out(Escape(TextOf(FindControl(box, kMessageBoxTextId))));
    return kDone;
}

int MessageBoxLine(const Args& args) {
    HWND box = nullptr;
    if (const int result = WaitMessageBox(args, &box); result != kDone) {
        return result;
    }
    // Only visible children count. The icon field is "1" when a visible static has the icon style,
    // and each visible button adds a tab and its text in child order; a box with an icon, OK and
    // Cancel ends "\t1\tOK\tCancel".
    std::wstring icon = L"0";
    std::wstring buttons;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) {
            continue;
        }
        if (IsClass(child, WC_STATICW) && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            icon = L"1";
        } else if (IsClass(child, WC_BUTTONW)) {
            buttons += kTab + Escape(TextOf(child));
        }
    }
    Out(Hex(reinterpret_cast<ULONG_PTR>(box)) + kTab + Escape(TitleOf(box)) + kTab +
        Escape(TextOf(FindControl(box, kMessageBoxTextId))) + kTab + icon + buttons);
    return kDone;
}

int WaitWindow(const Args& args) {
    DWORD timeout = 0;
    if (args.size() != 2 || !ParseTimeout(args[1], &timeout)) {
        return kBadUsage;
    }
    HWND found = nullptr;
    // A window that exists but stays hidden counts as not found.
    if (!PollUntil(timeout, [&] { return (found = FindTopLevel(args[0])) != nullptr && IsWindowVisible(found); })) {
        Err(L"no visible window titled \"" + Escape(args[0]) + L"\" within " + args[1] + L" ms");
        return kFailed;
    }
    // A window is shown before its program has finished showing it (activation,
    // first paint): wait until the program takes messages again.
    Settle(found);
    Out(Hex(reinterpret_cast<ULONG_PTR>(found)));
    return kDone;
}

namespace {

std::vector<std::wstring> SplitTabs(const std::wstring& line) {
    // A line always gives at least one field. "a\t\tb" splits into "a", "" and "b", a trailing tab
    // adds an empty last field, and an empty line gives one empty field.
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find(L'\t', start);
        fields.push_back(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// One awaited value: ID:COLUMN=VALUE, the column named as in dump's header.
struct FieldCondition {
    std::wstring id;
    // An index into a control's split row, in the order of the dump header.
    size_t column = 0;
    std::wstring value;
    std::wstring text;  // as given, for messages
};

bool ParseFieldCondition(const std::wstring& text, const std::vector<std::wstring>& header, FieldCondition* parsed) {
    // Only the first ':' and the first '=' matter, so the value may itself hold ':' or '='.
    // "5:COL=a=b" gives id "5", the index of COL and value "a=b". An '=' before the ':' is
    // refused.
    const size_t colon = text.find(L':');
    const size_t equals = text.find(L'=');
    if (colon == std::wstring::npos || equals == std::wstring::npos || equals < colon) {
        return false;
    }
    const std::wstring name = text.substr(colon + 1, equals - colon - 1);
    for (size_t i = 0; i < header.size(); ++i) {
        // The column name must match a header entry exactly, and a name that matches none makes
        // the condition invalid.
        if (header[i] == name) {
            *parsed = {text.substr(0, colon), i, text.substr(equals + 1), text};
            return true;
        }
    }
    return false;
}

// What the window shows against the awaited values: an empty list when all hold.
std::vector<std::wstring> Mismatches(const std::wstring& spec, const std::vector<FieldCondition>& conditions) {
    // The window is looked up again on every poll, so one that disappears or is hidden makes every
    // condition fail at once.
    const HWND top = FindTopLevel(spec);
    if (top == nullptr || !IsWindowVisible(top)) {
        return {L"no visible window titled \"" + Escape(spec) + L"\""};
    }
    std::vector<std::vector<std::wstring>> rows;
    for (HWND child = GetWindow(top, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        rows.push_back(SplitTabs(DescribeControl(top, child)));
    }
    std::vector<std::wstring> problems;
    for (const FieldCondition& condition : conditions) {
        const std::vector<std::wstring>* found = nullptr;
        for (const auto& row : rows) {
            // The id is compared as text with the row's first field, not as a number, and the
            // first row that matches is used.
            if (!row.empty() && row[0] == condition.id) {
                found = &row;
                break;
            }
        }
        // A row too short for the column is reported as a missing control, the same as no row at
        // all. Each failing condition adds its own line, so all of them are reported together.
        if (found == nullptr || condition.column >= found->size()) {
            problems.push_back(condition.text + L": the window has no control " + condition.id);
        } else if ((*found)[condition.column] != condition.value) {
            problems.push_back(condition.text + L": shows [" + (*found)[condition.column] + L"]");
        }
    }
    return problems;
}

}  // namespace

int WaitFields(const Args& args) {
    DWORD timeout = 0;
    if (args.size() < 3 || !ParseTimeout(args[1], &timeout)) {
        return kBadUsage;
    }
    // The header's first two characters are dropped before splitting, so its column names line up
    // with the fields of DescribeControl rows.
    const std::vector<std::wstring> header = SplitTabs(ControlHeader().substr(2));
    std::vector<FieldCondition> conditions;
    for (size_t i = 2; i < args.size(); ++i) {
        FieldCondition condition;
        if (!ParseFieldCondition(args[i], header, &condition)) {
            Err(L"not ID:COLUMN=VALUE with a column of dump: " + args[i]);
            return kBadUsage;
        }
        conditions.push_back(condition);
    }
    std::vector<std::wstring> problems;
    // problems keeps the last poll's mismatches, and those are printed if the timeout passes.
    if (PollUntil(timeout, [&] { return (problems = Mismatches(args[0], conditions)).empty(); })) {
        return kDone;
    }
    for (const std::wstring& problem : problems) {
        Err(problem);
    }
    return kFailed;
}

int WaitGone(const Args& args) {
    DWORD timeout = 0;
    if (args.size() != 2 || !ParseTimeout(args[1], &timeout)) {
        return kBadUsage;
    }
    // Succeeds when no window has that title or the one found is hidden; timeout 0 checks once.
    if (!PollUntil(timeout, [&] {
            const HWND found = FindTopLevel(args[0]);
            return found == nullptr || !IsWindowVisible(found);
        })) {
        Err(L"window \"" + Escape(args[0]) + L"\" is still shown after " + args[1] + L" ms");
        return kFailed;
    }
    return kDone;
}

int PrintLocale(const Args& args) {
    if (!args.empty()) {
        return kBadUsage;
    }
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    // Five name and value lines are written, separated by a tab. The name buffer is reused for
    // both locale names.
    Out(L"ui_language\t" + LanguageText(GetUserDefaultUILanguage()));
    Out(L"thread_ui_language\t" + LanguageText(GetThreadUILanguage()));
    GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    Out(L"user_locale\t" + std::wstring(name));
    GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    Out(L"system_locale\t" + std::wstring(name));
    Out(L"ansi_code_page\t" + std::to_wstring(GetACP()));
    return kDone;
}

int Hold(const Args& args) {
    if (!args.empty()) {
        return kBadUsage;
    }
    // Wine closes a desktop about a second after the last process that uses
    // it has ended, and the next program starts a new one: a program started
    // in that moment may put its window on the closing desktop, or a lookup
    // may keep the old desktop's handle. This process uses the desktop until
    // it is ended, so that one desktop serves every program of a test.
    if (GetDesktopWindow() == nullptr) {
        Err(L"no desktop window");
        return kFailed;
    }
    Out(L"holding the desktop");
    // Sleep(INFINITE) never returns, so the process runs until something outside ends it.
    for (;;) {
        Sleep(INFINITE);
    }
}

}  // namespace kqinspect
