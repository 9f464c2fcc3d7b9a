// What one control of a dialog shows, as one tab-separated line.
#pragma once

#include <windows.h>

#include <string>

namespace kqinspect {

// The column names, tab-separated, after "# ".
std::wstring ControlHeader();

// One line for `control`, a direct child of `top`:
//   id class text enabled visible focused checked min max pos ticks x y w h style hwnd extra
// text is escaped (Output.h); enabled/visible/focused are 1 or 0; checked is
// 0, 1 or 2 for check boxes and radio buttons, "-" otherwise; min, max, pos and
// ticks are the range, position and tick count of a trackbar, "-" otherwise;
// x y w h are in client coordinates of `top`; extra holds blank-separated
// key=value details: kind=... for buttons and static texts, and for a
// trackbar tics=position:x,... (the ticks between the ends, x in client
// coordinates of `top`), thumb=x,y,w,h and channel=x,y,w,h.
std::wstring DescribeControl(HWND top, HWND control);

bool IsClass(HWND window, const wchar_t* name);

// Button style kinds that hold a check state.
bool IsCheckable(HWND button);

}  // namespace kqinspect
