/*
 * Splits a Windows command line into its arguments and quotes single arguments so that the split
 * returns them unchanged. The program name is read by its own rule, then the remaining arguments
 * are read one by one with runs of blanks skipped between them. Each reader moves a shared index
 * `at`, passed by reference, past what it consumed.
 */
#include "package/launcher/CommandLine.h"

namespace kq::launcher {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Reads the program name from `at`, leaves `at` after it.
std::wstring ReadProgramName(const std::wstring& line, std::size_t& at) {
    std::wstring name;
    bool quoted = false;
    // A blank ends the name only outside quotes, so an unclosed quote runs to the end of the line.
    for (; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
        if (line[at] == L'"') {
            quoted = !quoted;
        } else {
            name += line[at];
        }
    }
    return name;
}

// Reads one argument from `at` (not at a blank), leaves `at` after it.
std::wstring ReadArgument(const std::wstring& line, std::size_t& at) {
    std::wstring argument;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
        std::size_t backslashes = 0;
        // Backslashes count only by how many precede a quote: `\\\"` gives one backslash and a
        // quote, while `a\\b` keeps both backslashes.
        for (; at < line.size() && line[at] == L'\\'; ++at) {
            ++backslashes;
        }
        if (at < line.size() && line[at] == L'"') {
            argument.append(backslashes / 2, L'\\');
            if (backslashes % 2 == 1) {
                argument += L'"';
            } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
                argument += L'"';
                ++at;
            } else {
                quoted = !quoted;
            }
            ++at;
        } else {
            argument.append(backslashes, L'\\');
            // Leaves a blank outside quotes for SkipBlanks, and stops at the end of the line after
            // trailing backslashes.
            if (at < line.size() && (quoted || !IsBlank(line[at]))) {
                argument += line[at];
                ++at;
            }
        }
    }
    return argument;
}

void SkipBlanks(const std::wstring& line, std::size_t& at) {
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    std::size_t at = 0;
    // The program name is always the first element, an empty string for an empty line, so the
    // result is never empty.
    std::vector<std::wstring> arguments{ReadProgramName(commandLine, at)};
    // Trailing blanks start no argument, but `""` does and reads as an empty one.
    for (SkipBlanks(commandLine, at); at < commandLine.size(); SkipBlanks(commandLine, at)) {
        arguments.push_back(ReadArgument(commandLine, at));
    }
    return arguments;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument is quoted to `""`, because written bare it would vanish in the split.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    // Trailing backslashes come right before the closing quote and are therefore doubled: `a b\`
    // becomes `"a b\\"`.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

}  // namespace kq::launcher
