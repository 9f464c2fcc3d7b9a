// Text output of kqinspect: UTF-8 on pipes and files, wide text on a console.
#pragma once

#include <string>

namespace kqinspect {

std::string ToUtf8(const std::wstring& text);

// Makes a text fit on one tab-separated line: a backslash becomes \\, a tab
// \t, a line feed \n and a carriage return \r (the escapes of the string
// table's text files).
std::wstring Escape(const std::wstring& text);

// One line to standard output or standard error; the line feed is added.
void Out(const std::wstring& line);
void Err(const std::wstring& line);

// "0x" and the value in hexadecimal.
std::wstring Hex(unsigned long long value);

// "1" or "0".
std::wstring Flag(bool value);

}  // namespace kqinspect
