// The run length the tools take: only a plain decimal number of seconds.
#include <gtest/gtest.h>

#include "tools/common/RunSeconds.h"

namespace {

// A row of the table: the text, whether ParseRunSeconds should accept it, and the seconds it
// should then store.
struct SecondsCase {
    const char* text;
    bool accepted;
    double seconds;
};

TEST(RunSeconds, OnlyPlainDecimalNumbersWithinAnHour) {
    const SecondsCase cases[] = {
        {"2", true, 2.0},     {"0.5", true, 0.5},   {"10.", true, 10.0},  {".25", true, 0.25},
        {"3600", true, 3600}, {"3600.0", true, 3600},
        {"1x", false, 0},     {"0x10", false, 0},   {"1e2", false, 0},    {"+1", false, 0},
        {"-1", false, 0},     {" 1", false, 0},     {"1 ", false, 0},     {"", false, 0},
        {".", false, 0},      {"0", false, 0},      {"0.000", false, 0},  {"3600.5", false, 0},
        {"99999999999999999999999", false, 0},      {"inf", false, 0},    {"nan", false, 0},
        {"1.2.3", false, 0},
    };
    for (const SecondsCase& c : cases) {
        // Seeded with -7.0, which no accepted row yields, so the next check shows that a refused
        // text leaves the output as it was.
        double seconds = -7.0;
        EXPECT_EQ(kq::tools::ParseRunSeconds(c.text, seconds), c.accepted) << "'" << c.text << "'";
        EXPECT_DOUBLE_EQ(seconds, c.accepted ? c.seconds : -7.0) << "'" << c.text << "'";
    }
    double untouched = 1.0;
    // A null text is refused as well, and gets its own output variable.
    EXPECT_FALSE(kq::tools::ParseRunSeconds(nullptr, untouched));
}

TEST(RunSeconds, TheRefusalQuotesWhatWasGiven) {
    // The message puts the given text in single quotes.
    EXPECT_NE(kq::tools::RunSecondsProblem("0x10").find("'0x10'"), std::string::npos);
}

}  // namespace
