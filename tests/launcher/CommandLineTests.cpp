// Splitting a command line as the C run-time does, and quoting arguments so
// that the split gives them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/launcher/CommandLine.h"

namespace kq::launcher {
namespace {

using Arguments = std::vector<std::wstring>;

// A line to split and the arguments it must give, with the program name first.
struct SplitCase {
    const wchar_t* line;
    Arguments expected;
};

// gtest prints a parameter through this overload, so a failing case shows its line.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::wstring(c.line)); }

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesTheArgumentsTheRunTimeGives) {
    EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    ::testing::Values(
        // As the driver starts the launcher.
        SplitCase{LR"("C:\Program Files\x\Kqlaunch.dat" Kqsetup.exe DrvConfig 0)",
                  {LR"(C:\Program Files\x\Kqlaunch.dat)", L"Kqsetup.exe", L"DrvConfig", L"0"}},
        SplitCase{L"p  a\t\tb   ", {L"p", L"a", L"b"}},
        SplitCase{L"", {L""}},
        SplitCase{L"  p", {L"", L"p"}},
        // Quotes in the program name only group; backslashes stand for themselves.
        SplitCase{LR"("C:\a b"c\ d)", {LR"(C:\a bc\)", L"d"}},
        SplitCase{LR"(p "a b" c)", {L"p", L"a b", L"c"}},
        SplitCase{LR"(p a"b c"d)", {L"p", L"ab cd"}},
        SplitCase{LR"(p "")", {L"p", L""}},
        SplitCase{LR"(p "a""b")", {L"p", LR"(a"b)"}},
        SplitCase{LR"(p "unclosed x)", {L"p", L"unclosed x"}},
        // Backslashes count only before a quote.
        SplitCase{LR"(p a\b\\c \\server\share\)", {L"p", LR"(a\b\\c)", LR"(\\server\share\)"}},
        SplitCase{LR"(p a\"b)", {L"p", LR"(a"b)"}},
        SplitCase{LR"(p a\\"b c")", {L"p", LR"(a\b c)"}},
        SplitCase{LR"(p a\\\"b)", {L"p", LR"(a\"b)"}},
        SplitCase{LR"(p "x\\" y)", {L"p", LR"(x\)", L"y"}}));

// Every argument comes back unchanged from the line QuoteArgument writes,
// alone and among others.
TEST(Quote, TheSplitGivesEveryArgumentBack) {
    // The list covers empty text, blanks, tabs, line breaks, quotes and trailing backslashes, plus
    // one whose quotes, if left bare, would split it into three arguments.
    const Arguments arguments = {L"",
                                 L"plain",
                                 L"two words",
                                 LR"(a"b)",
                                 LR"(ends\)",
                                 LR"(ends in a blank and \)",
                                 LR"(\\")",
                                 L"tab\there",
                                 L"line\nbreak",
                                 LR"(x\\"y)",
                                 LR"(x" calc.exe "y)",
                                 LR"(\\server\share\)"};
    // Joining every quoted argument into one line checks that each quoting ends cleanly where the
    // next argument begins, for instance after a trailing backslash.
    std::wstring all = L"p";
    for (const std::wstring& argument : arguments) {
        EXPECT_EQ(SplitCommandLine(L"p " + QuoteArgument(argument)), (Arguments{L"p", argument}))
            << QuoteArgument(argument);
        all += L" " + QuoteArgument(argument);
    }
    Arguments expected = {L"p"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(SplitCommandLine(all), expected) << all;
}

// Quotes are added only where needed: an argument with no blank or quote stays as it is, even with
// a trailing backslash.
TEST(Quote, LeavesAPlainArgumentAsItIs) {
    EXPECT_EQ(QuoteArgument(L"DrvConfig"), L"DrvConfig");
    EXPECT_EQ(QuoteArgument(LR"(C:\x\y\)"), LR"(C:\x\y\)");
    EXPECT_EQ(QuoteArgument(L"two words"), L"\"two words\"");
    // A backslash before a quote is doubled and the quote escaped, inside the added quotes.
    EXPECT_EQ(QuoteArgument(LR"(a\"b)"), LR"("a\\\"b")");
}

}  // namespace
}  // namespace kq::launcher
