// The commands of kqinspect. Each takes the words after the command name and
// returns the process exit code: 0 done, 1 failed (the reason on standard
// error), 2 bad command line.
#pragma once

#include <string>
#include <vector>

namespace kqinspect {

using Args = std::vector<std::wstring>;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

int ListWindows(const Args& args);     // [--all]
int DumpControls(const Args& args);    // TITLE
int PrintText(const Args& args);       // TITLE ID
int Activate(const Args& args);        // TITLE
int Click(const Args& args);           // TITLE ID [--message]
int Keys(const Args& args);            // TITLE ID|- KEY...
int SetPosition(const Args& args);     // TITLE ID POS
int PrintForeground(const Args& args); // (none)
int MessageBoxText(const Args& args);  // [TIMEOUTMS]
int MessageBoxLine(const Args& args);  // [TIMEOUTMS]
int WaitWindow(const Args& args);      // TITLE TIMEOUTMS
int WaitGone(const Args& args);        // TITLE TIMEOUTMS
int WaitFields(const Args& args);      // TITLE TIMEOUTMS ID:COLUMN=VALUE...
int PrintLocale(const Args& args);     // (none)
int FitTexts(const Args& args);        // TITLE
int Hold(const Args& args);            // (none); returns only on failure

}  // namespace kqinspect
