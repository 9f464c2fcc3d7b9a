// Windows command lines: split into arguments as the C run-time splits them,
// and arguments quoted so that the split gives them back unchanged.
#pragma once

#include <string>
#include <vector>

namespace kq::launcher {

// The arguments of a command line, the program name first. The program name
// runs to the first blank or tab outside quotes; quotes in it only group.
// After it, blanks and tabs outside quotes separate arguments; 2n backslashes
// and a quote give n backslashes and begin or end a quoted part; 2n+1
// backslashes and a quote give n backslashes and a quote; two quotes inside
// a quoted part give one quote; other backslashes stand for themselves.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// The argument as a command line writes it: unchanged when it is not empty
// and holds no blank, tab, line break or quote; else in quotes, with a
// backslash before each quote and the backslashes that precede a quote or
// the closing quote doubled.
std::wstring QuoteArgument(const std::wstring& argument);

}  // namespace kq::launcher
