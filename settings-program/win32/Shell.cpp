#include "settings-program/win32/Shell.h"

#include <windows.h>
#include <shellapi.h>

namespace kq::win {

void CShell::OpenDocument(const WString& path) {
    // The result is not looked at: the shell shows its own complaints.
    ::ShellExecuteW(nullptr, L"open", path.c_str(), L"", L"", SW_SHOW);
}

}  // namespace kq::win
