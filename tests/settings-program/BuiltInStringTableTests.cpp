// The core with the program's own string table: every language gives a title
// with the model name, a buffer size line with the number, and a README name.
#include <gtest/gtest.h>

#include "settings-program/core/ResourceIds.h"
#include "settings-program/core/StringTable.h"
#include "settings-program/core/TextFormat.h"

namespace kq::settings {
namespace {

// The eight languages that each get their own table in these checks.
const Language kLanguages[] = {Language::German, Language::English,  Language::Spanish, Language::French,
                               Language::Italian, Language::Japanese, Language::Dutch,   Language::Portuguese};

// For every language the title must have the model name filled in with no placeholder left. The
// size format must print 480 with a space before it, and the README name must start with the
// Readme folder.
TEST(BuiltInStrings, EveryLanguageServesTheCore) {
    for (Language language : kLanguages) {
        const IStringTable& strings = BuiltInStringTable(static_cast<uint16_t>(language));
        const WString title = WindowTitle(strings);
        EXPECT_NE(title.find(kModelName), WString::npos) << static_cast<int>(language);
        EXPECT_EQ(title.find(kModelPlaceholder), WString::npos);

        WString format;
        ASSERT_TRUE(strings.Load(IDS_FMT_ASIO_BUF_SIZE, format));
        EXPECT_NE(FormatInteger(format, 480).find(KQ_W(" 480")), WString::npos) << static_cast<int>(language);

        WString readme;
        ASSERT_TRUE(strings.Load(IDS_README_NAME, readme));
        EXPECT_EQ(readme.compare(0, 7, KQ_W("Readme\\")), 0);
    }
}

// A language id outside the list, 0x1D here, falls back to the English title. Its IDS_APP_TITLE
// caption is a single space.
TEST(BuiltInStrings, GermanTitleAndEnglishFallback) {
    EXPECT_EQ(WindowTitle(BuiltInStringTable(static_cast<uint16_t>(Language::German))),
              WString(KQ_W("KQ-51 53 Treibereinstellungen")));
    const uint16_t swedish = 0x1D;
    EXPECT_EQ(WindowTitle(BuiltInStringTable(swedish)), WString(KQ_W("KQ-51 53 Driver Settings")));
    WString caption;
    ASSERT_TRUE(BuiltInStringTable(swedish).Load(IDS_APP_TITLE, caption));
    EXPECT_EQ(caption, WString(KQ_W(" ")));
}

}  // namespace
}  // namespace kq::settings
