// Placeholder substitution, the window title and the number format.
#include <gtest/gtest.h>

#include "settings-program/core/ResourceIds.h"
#include "settings-program/core/TextFormat.h"
#include "support/Fakes.h"

namespace kq::settings {
namespace {

// One row of the substitution table: the text to scan, the placeholder to look for, the value put
// in its place, and the exact string ReplacePlaceholder must return.
struct ReplaceCase {
    const WChar* text;
    const WChar* placeholder;
    const WChar* value;
    const WChar* expected;
};

// Each ReplaceCase row in the instantiation below becomes its own test, reached through GetParam.
class PlaceholderSubstitution : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(PlaceholderSubstitution, ReplacesLeftToRightWithoutLookingAtInsertedText) {
    const ReplaceCase& c = GetParam();
    // The expected text is wrapped in WString so the check compares string contents rather than
    // the addresses of two wide literals.
    EXPECT_EQ(ReplacePlaceholder(c.text, c.placeholder, c.value), WString(c.expected));
}

// Overlap case traced: in "____MODEL__MODEL__" the first full match starts at index 2 and ends at
// index 10. The second candidate, which starts at index 9, shares its first two underscores, so it
// is consumed and never matched. The rows also fix the edge cases: empty text, a truncated
// placeholder, and an empty placeholder all come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceholderSubstitution,
    ::testing::Values(
        ReplaceCase{KQ_W("__MODEL__ Driver Settings"), KQ_W("__MODEL__"), KQ_W("KQ-51 53"),
                    KQ_W("KQ-51 53 Driver Settings")},
        ReplaceCase{KQ_W("__MODEL__/__MODEL__"), KQ_W("__MODEL__"), KQ_W("M"), KQ_W("M/M")},
        // The inserted text holds the placeholder again: it stays.
        ReplaceCase{KQ_W("a__MODEL__b"), KQ_W("__MODEL__"), KQ_W("<__MODEL__>"), KQ_W("a<__MODEL__>b")},
        // Overlapping candidates: the leftmost occurrence wins, scanning goes on after it.
        ReplaceCase{KQ_W("____MODEL__MODEL__"), KQ_W("__MODEL__"), KQ_W("X"), KQ_W("__XMODEL__")},
        ReplaceCase{KQ_W("no placeholder"), KQ_W("__MODEL__"), KQ_W("X"), KQ_W("no placeholder")},
        ReplaceCase{KQ_W(""), KQ_W("__MODEL__"), KQ_W("X"), KQ_W("")},
        ReplaceCase{KQ_W("__MODEL_"), KQ_W("__MODEL__"), KQ_W("X"), KQ_W("__MODEL_")},
        ReplaceCase{KQ_W("text"), KQ_W(""), KQ_W("X"), KQ_W("text")}));

// The fake table's title entry holds the placeholder, and WindowTitle returns it with "KQ-51 53"
// in its place.
TEST(WindowTitle, IsTheTitleStringWithTheModelName) {
    test::FakeStringTable strings;
    EXPECT_EQ(WindowTitle(strings), WString(KQ_W("KQ-51 53 Driver Settings")));
    // After the entry is replaced, the title follows the new text, so the title is read from the
    // table on every call.
    strings.Set(IDS_STR_TITLE, KQ_W("__MODEL__ Treibereinstellungen"));
    EXPECT_EQ(WindowTitle(strings), WString(KQ_W("KQ-51 53 Treibereinstellungen")));
    // With no title entry the result is an empty string, not a failure.
    strings.Remove(IDS_STR_TITLE);
    EXPECT_EQ(WindowTitle(strings), WString());
}

// One row for FormatInteger: a format text, a value, and the exact output.
struct FormatCase {
    const WChar* format;
    int32_t value;
    const WChar* expected;
};

class IntegerFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(IntegerFormat, FillsTheFirstConversionOnly) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatInteger(c.format, c.value), WString(c.expected));
}

// Width traces: "%4d" with 480 pads to " 480", which gives two spaces after "Size:". 14400 is
// wider than 4 and is printed whole, not cut. "%04d" with -12 zero-fills after the sign to "-012".
// Only the first %d or %i is filled, and "%%" becomes a single percent sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerFormat,
    ::testing::Values(FormatCase{KQ_W("ASIO Buffer Size: %4d samples"), 480, KQ_W("ASIO Buffer Size:  480 samples")},
                      FormatCase{KQ_W("ASIO Buffer Size: %4d samples"), 6720, KQ_W("ASIO Buffer Size: 6720 samples")},
                      FormatCase{KQ_W("%4d"), 14400, KQ_W("14400")}, FormatCase{KQ_W("%4d"), 96, KQ_W("  96")},
                      FormatCase{KQ_W("%4d"), -5, KQ_W("  -5")}, FormatCase{KQ_W("%d"), 0, KQ_W("0")},
                      FormatCase{KQ_W("%i!"), 7, KQ_W("7!")}, FormatCase{KQ_W("%-4d|"), 12, KQ_W("12  |")},
                      FormatCase{KQ_W("%04d"), -12, KQ_W("-012")}, FormatCase{KQ_W("%+d"), 3, KQ_W("+3")},
                      FormatCase{KQ_W("100%% %d"), 1, KQ_W("100% 1")},
                      // Conversions this formatter does not fill stay as written.
                      FormatCase{KQ_W("%s %d"), 1, KQ_W("%s 1")}, FormatCase{KQ_W("%d %d"), 1, KQ_W("1 %d")},
                      FormatCase{KQ_W("%4"), 1, KQ_W("%4")}, FormatCase{KQ_W("end %"), 1, KQ_W("end %")},
                      FormatCase{KQ_W("no number"), 1, KQ_W("no number")},
                      FormatCase{KQ_W("%d"), -2147483647 - 1, KQ_W("-2147483648")}));

// The width cannot fit in an int. The result is exactly 32 characters ending in '1', so the
// padding is capped and the digit stays right-aligned.
TEST(IntegerFormat, AnAbsurdWidthIsLimited) {
    const WString text = FormatInteger(KQ_W("%999999999999d"), 1);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.back(), static_cast<WChar>('1'));
}

}  // namespace
}  // namespace kq::settings
