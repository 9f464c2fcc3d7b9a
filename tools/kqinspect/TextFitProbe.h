// How `kqinspect fit` and its probe DLL talk. The text of a control is laid
// out with the control's font, and a font belongs to the process that made it,
// so the measuring runs inside the window's own thread: kqinspect sets a
// WH_CALLWNDPROC hook from the probe DLL on that thread (the system loads the
// DLL into the window's process), sends the window the registered message
// below, and the hook writes its report into a named memory block that
// kqinspect created for it.
#pragma once

#include <windows.h>

#include <string>

namespace kqinspect {
namespace fitprobe {

constexpr wchar_t kDllName[] = L"kqfitprobe.dll";
constexpr char kHookName[] = "FitProbeHook";
constexpr wchar_t kMessageName[] = L"kqinspect.fit";
// lParam of the message; wParam carries kqinspect's process id.
constexpr LPARAM kRequestTag = 0x4B514649;
constexpr size_t kReportChars = 32768;

// The memory block: `done` becomes 1 when `text` holds the whole report (one
// line a control, tab-separated, ending in a zero), 2 when the report did not
// fit.
struct Report {
    volatile LONG done;
    wchar_t text[kReportChars];
};

inline std::wstring ReportName(DWORD inspectorProcessId) {
    return L"Local\\kqinspect-fit-" + std::to_wstring(inspectorProcessId);
}

}  // namespace fitprobe
}  // namespace kqinspect
