// Entry point of Kqsetup.exe. The command line is not read: the program
// behaves the same with any arguments or none.
#include "settings-program/win32/Framework.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return kq::win::RunApplication(instance); }
