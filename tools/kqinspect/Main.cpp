// kqinspect.exe: reads what the windows on the desktop show and acts on them
// like a user. Run it in the same Wine prefix (the same wineserver) as the
// program it looks at. Output is UTF-8, one record a line, tab-separated;
// texts are escaped (\\ \t \n \r). See Usage below.
#include <string>

#include "Commands.h"
#include "Output.h"

namespace {

using kqinspect::Args;

struct Command {
    const wchar_t* name;
    int (*run)(const Args&);
    const wchar_t* usage;
};

const Command kCommands[] = {
    {L"list", kqinspect::ListWindows,
     L"list [--all]                 top-level windows (visible ones unless --all): hwnd title class visible "
     L"foreground enabled pid owner x y w h"},
    {L"dump", kqinspect::DumpControls,
     L"dump TITLE                   the window's controls, one a line (columns in the header line)"},
    {L"text", kqinspect::PrintText, L"text TITLE ID                one control's text"},
    {L"activate", kqinspect::Activate,
     L"activate TITLE               make the window the foreground window, as clicking its caption does"},
    {L"click", kqinspect::Click,
     L"click TITLE ID [--message]   left mouse click on the control's centre (--message: post BM_CLICK)"},
    {L"key", kqinspect::Keys,
     L"key TITLE ID|- KEY...        focus the control (- keeps the focus) and press the keys: LEFT RIGHT UP "
     L"DOWN HOME END PGUP PGDN SPACE ENTER ESC TAB BACKSPACE DELETE INSERT F1..F12, a character, "
     L"SHIFT+/CTRL+/ALT+ chords"},
    {L"setpos", kqinspect::SetPosition,
     L"setpos TITLE ID POS          move a slider as a thumb drag does; prints the position it took"},
    {L"foreground", kqinspect::PrintForeground, L"foreground                   hwnd title class of the foreground window"},
    {L"messagebox-text", kqinspect::MessageBoxText,
     L"messagebox-text [TIMEOUTMS]  the text of the open message box (waiting up to TIMEOUTMS)"},
    {L"messagebox", kqinspect::MessageBoxLine,
     L"messagebox [TIMEOUTMS]       hwnd caption text icon(1/0) and the button texts of the open message box"},
    {L"wait", kqinspect::WaitWindow,
     L"wait TITLE TIMEOUTMS         wait for a visible window with that title; prints its hwnd"},
    {L"wait-gone", kqinspect::WaitGone, L"wait-gone TITLE TIMEOUTMS    wait until no window with that title is shown"},
    {L"wait-fields", kqinspect::WaitFields,
     L"wait-fields TITLE TIMEOUTMS ID:COLUMN=VALUE...  wait until the controls show these values (columns as "
     L"in dump); otherwise name what they show"},
    {L"fit", kqinspect::FitTexts,
     L"fit TITLE                    per shown text of the window: the room it needs in its control's font and "
     L"layout, the room it has"},
    {L"hold", kqinspect::Hold,
     L"hold                         use the desktop until ended, so that Wine keeps it between programs"},
    {L"locale", kqinspect::PrintLocale,
     L"locale                       user interface language, locales and code page of this process"},
};

void Usage() {
    kqinspect::Err(L"usage: kqinspect COMMAND ARGUMENTS");
    for (const Command& command : kCommands) {
        kqinspect::Err(std::wstring(L"  ") + command.usage);
    }
    kqinspect::Err(L"TITLE is a window's exact title, or hwnd=0x... for a window handle. ID is a control id.");
    kqinspect::Err(L"Exit code: 0 done, 1 failed (reason above), 2 bad command line.");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        Usage();
        return kqinspect::kBadUsage;
    }
    const std::wstring name = argv[1];
    const Args args(argv + 2, argv + argc);
    for (const Command& command : kCommands) {
        if (name == command.name) {
            const int result = command.run(args);
            if (result == kqinspect::kBadUsage) {
                kqinspect::Err(std::wstring(L"usage: kqinspect ") + command.usage);
            }
            return result;
        }
    }
    Usage();
    return kqinspect::kBadUsage;
}
