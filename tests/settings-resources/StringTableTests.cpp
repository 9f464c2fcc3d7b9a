// The compiled-in string table of the settings program: every id in every
// language, the fixed texts, the placeholders, and the English fallback.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Text.h"
#include "settings-program/core/StringTable.h"
#include "settings-program/resources/resource.h"

namespace {

using kq::WString;
using kq::settings::BuiltInStringTable;
using kq::settings::IStringTable;
using kq::settings::Language;

// The eight languages that have a table of their own; every loop below goes over this list, so a
// language left out of it is checked by none of the loops.
constexpr Language kLanguages[] = {
    Language::German, Language::English, Language::Spanish, Language::French,
    Language::Italian, Language::Japanese, Language::Dutch, Language::Portuguese,
};

// Every string the program loads.
constexpr uint32_t kIds[] = {
    IDS_STR_TITLE, IDS_CONF_WAVE, IDS_CONF_MIDI, IDS_PROP_VER, IDS_PROP_COPYR,
    IDS_README_NAME, IDS_MSG_NODEV, IDS_GRP_BUF_SIZE, IDS_ABB_MIN, IDS_ABB_MAX,
    IDS_GRP_ASIO, IDS_BN_ASIO_SMALLER, IDS_STATIC_STEINBERG, IDS_GRP_MIDI_IN_TYPE,
    IDS_BN_MIDI_IN_TYPE, IDS_OK, IDS_CANCEL, IDS_APPLY, IDS_README,
    IDS_STATIC_REAL_TIME, IDS_STATIC_STABILITY, IDS_FMT_ASIO_BUF_SIZE,
    IDS_GRP_PERFORMANCE, IDS_APP_TITLE,
};

// Passes the enum's numeric value as the language id. Tests compare the returned references by
// address, so equal addresses mean the same table object was chosen.
const IStringTable& TableOf(Language language) {
    return BuiltInStringTable(static_cast<uint16_t>(language));
}

// A failed Load records a non-fatal failure naming the language and id, then returns the
// default-constructed, empty string. That empty result also makes the emptiness check in
// EveryIdHasATextInEveryLanguage fail.
WString Text(Language language, uint32_t id) {
    WString text;
    EXPECT_TRUE(TableOf(language).Load(id, text)) << "language " << static_cast<int>(language) << ", id " << id;
    return text;
}

// Counts occurrences that do not overlap: after each hit the search resumes past the whole match.
// Counting "aa" in "aaa" gives 1, and counting "%" in "ASIO Buffer Size: %4d samples" gives 1.
std::size_t Count(const WString& text, const WString& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != WString::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(SettingsStrings, EveryIdHasATextInEveryLanguage) {
    for (Language language : kLanguages) {
        for (uint32_t id : kIds) {
            // Load can succeed and still hand back an empty text, so success alone is not enough
            // here; an empty result is reported with its language and id.
            EXPECT_FALSE(Text(language, id).empty()) << "language " << static_cast<int>(language) << ", id " << id;
        }
    }
}

TEST(SettingsStrings, EachLanguageHasATableOfItsOwn) {
    for (Language language : kLanguages) {
        // English is skipped because it would only be compared with itself.
        if (language == Language::English) {
            continue;
        }
        // A table of its own could still hold copied English texts. So besides the address, the
        // Cancel text must differ from the English "Cancel" in each of the other seven languages.
        EXPECT_NE(&TableOf(language), &TableOf(Language::English)) << static_cast<int>(language);
        EXPECT_NE(Text(language, IDS_CANCEL), Text(Language::English, IDS_CANCEL)) << static_cast<int>(language);
    }
}

// One id and the exact wide text expected for it. The text points to a literal, so the array below
// needs no storage of its own.
struct FixedText {
    uint32_t id;
    const kq::WChar* text;
};

TEST(SettingsStrings, EnglishTextsAreExact) {
    const FixedText english[] = {
        {IDS_STR_TITLE, KQ_W("__MODEL__ Driver Settings")},
        {IDS_CONF_WAVE, KQ_W("Device currently used by another application.\nTo have settings take effect, quit all "
                             "such applications, then restart the application.")},
        {IDS_CONF_MIDI, KQ_W("To have settings changes take effect, switch the power off, then on again.")},
        {IDS_PROP_VER, KQ_W("__MODEL__ Driver __VERSION__")},
        {IDS_GRP_BUF_SIZE, KQ_W("Audio Buffer Size")},
        {IDS_ABB_MIN, KQ_W("Min.")},
        {IDS_ABB_MAX, KQ_W("Max.")},
        {IDS_GRP_ASIO, KQ_W("ASIO Setting")},
        {IDS_BN_ASIO_SMALLER, KQ_W("Use Smaller ASIO Buffer Size")},
        {IDS_STATIC_STEINBERG, KQ_W("ASIO Technology by\nSteinberg Media Technologies GmbH")},
        {IDS_GRP_MIDI_IN_TYPE, KQ_W("MIDI IN Setting")},
        {IDS_BN_MIDI_IN_TYPE, KQ_W("Light Load")},
        {IDS_OK, KQ_W("OK")},
        {IDS_CANCEL, KQ_W("Cancel")},
        {IDS_APPLY, KQ_W("Apply")},
        {IDS_README, KQ_W("Show \"README\"")},
        {IDS_STATIC_REAL_TIME, KQ_W("Real Time:")},
        {IDS_STATIC_STABILITY, KQ_W("Stability:")},
        {IDS_FMT_ASIO_BUF_SIZE, KQ_W("ASIO Buffer Size: %4d samples")},
        {IDS_GRP_PERFORMANCE, KQ_W("Audio Streaming Performance")},
        {IDS_MSG_NODEV, KQ_W("To make settings, connect the device and then execute once again.")},
        {IDS_README_NAME, KQ_W("Readme\\Readme_EN.htm")},
        {IDS_APP_TITLE, KQ_W(" ")},
    };
    // The comparison is exact. Line breaks, the backslash in the readme path (written doubled,
    // stored once), the escaped quotes and the single blank of IDS_APP_TITLE all have to match
    // character for character.
    for (const FixedText& expected : english) {
        EXPECT_EQ(Text(Language::English, expected.id), WString(expected.text)) << "id " << expected.id;
    }
}

// The four texts shown when no device is connected, for one language: the message, the readme
// button, the OK button and the readme file path.
struct NoDeviceTexts {
    Language language;
    const kq::WChar* message;
    const kq::WChar* readme;
    const kq::WChar* ok;
    const kq::WChar* readmeName;
};

TEST(SettingsStrings, NoDeviceTextsAreExactInEveryLanguage) {
    const NoDeviceTexts cases[] = {
        {Language::German,
         KQ_W("Um Einstellungen vorzunehmen, schließen Sie das Gerät an und führen das Programm erneut aus."),
         KQ_W("\"README\" anzeigen"), KQ_W("OK"), KQ_W("Readme\\Readme_DE.htm")},
        {Language::Spanish,
         KQ_W("Para configurar las opciones de funcionamiento, conecte el dispositivo y, a continuación, "
              "ejecútelo otra vez."),
         KQ_W("Mostrar \"Léame\""), KQ_W("Aceptar"), KQ_W("Readme\\Readme_ES.htm")},
        {Language::French,
         KQ_W("Pour effectuer les réglages, connectez le périphérique, puis lancez l'exécution une nouvelle fois."),
         KQ_W("Afficher \"Lisezmoi\""), KQ_W("OK"), KQ_W("Readme\\Readme_FR.htm")},
        {Language::Italian, KQ_W("Per effettuare le impostazioni, collegare il dispositivo e rieseguirlo."),
         KQ_W("Mostra \"Leggimi\""), KQ_W("OK"), KQ_W("Readme\\Readme_IT.htm")},
        {Language::Dutch,
         KQ_W("Sluit het apparaat aan en voer vervolgens opnieuw uit om instellingen aan te maken."),
         KQ_W("Toon \"README\""), KQ_W("OK"), KQ_W("Readme\\Readme_NL.htm")},
        {Language::Portuguese, KQ_W("Para fazer ajustes, conecte o dispositivo e execute-o mais uma vez."),
         KQ_W("Mostrar \"Leiame\""), KQ_W("OK"), KQ_W("Readme\\Readme_PT.htm")},
        {Language::English, KQ_W("To make settings, connect the device and then execute once again."),
         KQ_W("Show \"README\""), KQ_W("OK"), KQ_W("Readme\\Readme_EN.htm")},
        {Language::Japanese, KQ_W("設定を行う場合は、機器を接続してから再度実行してください。"),
         KQ_W("READMEを表示"), KQ_W("OK"), KQ_W("Readme\\Readme_JP.htm")},
    };
    for (const NoDeviceTexts& expected : cases) {
        // Tags every failure in this pass with the language's number, since the four checks below
        // do not stream it themselves.
        SCOPED_TRACE(static_cast<int>(expected.language));
        EXPECT_EQ(Text(expected.language, IDS_MSG_NODEV), WString(expected.message));
        EXPECT_EQ(Text(expected.language, IDS_README), WString(expected.readme));
        EXPECT_EQ(Text(expected.language, IDS_OK), WString(expected.ok));
        EXPECT_EQ(Text(expected.language, IDS_README_NAME), WString(expected.readmeName));
    }
}

TEST(SettingsStrings, GermanCaptionNamesTheDriverSettings) {
    // Only the German title is pinned, apart from English; the other titles are checked only for
    // their single __MODEL__ mark.
    EXPECT_EQ(Text(Language::German, IDS_STR_TITLE), WString(KQ_W("__MODEL__ Treibereinstellungen")));
}

TEST(SettingsStrings, ApplicationTitleIsOneBlankInEveryLanguage) {
    for (Language language : kLanguages) {
        // A single space, not an empty string, so this id also passes the emptiness check in every
        // language.
        EXPECT_EQ(Text(language, IDS_APP_TITLE), WString(KQ_W(" "))) << static_cast<int>(language);
    }
}

// English is the reference. For each id and each language, each mark must occur as often as it
// does in English. Counting "%" counts every percent sign, so a literal percent that English lacks
// also fails.
TEST(SettingsStrings, EveryLanguageKeepsThePlaceholdersOfEnglish) {
    const WString marks[] = {KQ_W("__MODEL__"), KQ_W("__VERSION__"), KQ_W("%")};
    for (uint32_t id : kIds) {
        const WString english = Text(Language::English, id);
        for (Language language : kLanguages) {
            const WString text = Text(language, id);
            for (const WString& mark : marks) {
                // kq::Narrow turns the wide mark into narrow text for the failure message.
                EXPECT_EQ(Count(text, mark), Count(english, mark))
                    << "language " << static_cast<int>(language) << ", id " << id << ", " << kq::Narrow(mark);
            }
        }
    }
}

TEST(SettingsStrings, BufferSizeFormatHasOnePaddedNumberAndNoOtherConversion) {
    for (Language language : kLanguages) {
        const WString format = Text(language, IDS_FMT_ASIO_BUF_SIZE);
        // Together the two checks leave "%4d" as the only percent sign in the format. A
        // translation with "%d" or "%s" fails, and so does one that adds a literal "%".
        EXPECT_EQ(Count(format, KQ_W("%4d")), 1u) << static_cast<int>(language);
        EXPECT_EQ(Count(format, KQ_W("%")), 1u) << static_cast<int>(language);
    }
}

TEST(SettingsStrings, TitleAndVersionLineCarryTheirPlaceholders) {
    for (Language language : kLanguages) {
        // Pins exactly one mark in absolute terms, not just as many as English has. A table whose
        // English title also lost the mark would pass the comparison test but fail here.
        EXPECT_EQ(Count(Text(language, IDS_STR_TITLE), KQ_W("__MODEL__")), 1u) << static_cast<int>(language);
        const WString version = Text(language, IDS_PROP_VER);
        EXPECT_EQ(Count(version, KQ_W("__MODEL__")), 1u) << static_cast<int>(language);
        EXPECT_EQ(Count(version, KQ_W("__VERSION__")), 1u) << static_cast<int>(language);
    }
}

// asked is the raw language id passed to BuiltInStringTable; expected is the language whose table
// must come back.
struct LanguageChoice {
    uint16_t asked;
    Language expected;
};

TEST(SettingsStrings, LanguageIdsFindTheirTableAndOthersGetEnglish) {
    const LanguageChoice cases[] = {
        {0x07, Language::German},       {0x0407, Language::German},   {0x0807, Language::German},
        {0x0C07, Language::German},     {0x0A, Language::Spanish},    {0x0C0A, Language::Spanish},
        {0x080A, Language::Spanish},    {0x0C, Language::French},     {0x0C0C, Language::French},
        {0x10, Language::Italian},      {0x0810, Language::Italian},  {0x13, Language::Dutch},
        {0x0813, Language::Dutch},      {0x16, Language::Portuguese}, {0x0416, Language::Portuguese},
        {0x0816, Language::Portuguese}, {0x11, Language::Japanese},   {0x0411, Language::Japanese},
        {0x09, Language::English},      {0x0409, Language::English},  {0x0809, Language::English},
        // Languages without a table of their own, the neutral language and
        // numbers that are no language at all.
        {0x00, Language::English},      {0x19, Language::English},    {0x04, Language::English},
        {0x0419, Language::English},    {0x3FF, Language::English},   {0xFFFF, Language::English},
    };
    // The returned table must be the very object that TableOf(expected) returns. Its title must
    // also equal that language's title; ASSERT_TRUE ends the test at the first table that cannot
    // load a title.
    for (const LanguageChoice& choice : cases) {
        const IStringTable& table = BuiltInStringTable(choice.asked);
        EXPECT_EQ(&table, &TableOf(choice.expected)) << "language id " << choice.asked;
        WString title;
        ASSERT_TRUE(table.Load(IDS_STR_TITLE, title));
        EXPECT_EQ(title, Text(choice.expected, IDS_STR_TITLE)) << "language id " << choice.asked;
    }
}

TEST(SettingsStrings, UnknownIdLoadsNothingAndLeavesTheTextAlone) {
    // The ids include zero, dialog and control ids from the same resource header, and the largest
    // uint32_t. None of them is in the table.
    const uint32_t unknown[] = {0, 1, IDD_DRVPROP_DIALOG, IDC_SLIDER_LEVEL, 33089, 57345, 0xFFFFFFFFu};
    for (Language language : kLanguages) {
        for (uint32_t id : unknown) {
            // The text starts out non-empty, so a Load that cleared or overwrote it before
            // returning false would show up.
            WString text = KQ_W("unchanged");
            EXPECT_FALSE(TableOf(language).Load(id, text)) << "id " << id;
            EXPECT_EQ(text, WString(KQ_W("unchanged")));
        }
    }
}

}  // namespace
