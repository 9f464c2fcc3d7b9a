// The compiled-in string table: the texts of strings/*.txt, looked up by id in
// the language asked for, English (United States) for any other language.
#include <vector>

#include "settings-program/core/StringTable.h"
#include "settings-program/resources/BuiltInStringData.h"

namespace kq::settings {

namespace {

// A Windows language id keeps its primary language in the low ten bits.
constexpr uint16_t kPrimaryLanguageMask = 0x3FF;

class CompiledStringTable final : public IStringTable {
public:
    explicit CompiledStringTable(const builtin::LanguageStrings& strings) : m_strings(strings) {}

    Language language() const { return m_strings.language; }

    bool Load(uint32_t id, WString& text) const override {
        for (std::size_t i = 0; i < m_strings.count; ++i) {
            if (m_strings.entries[i].id == id) {
                text = Widen(m_strings.entries[i].utf8);
                return true;
            }
        }
        return false;
    }

private:
    const builtin::LanguageStrings& m_strings;
};

const std::vector<CompiledStringTable>& Tables() {
    static const std::vector<CompiledStringTable> tables = [] {
        std::vector<CompiledStringTable> all;
        for (std::size_t i = 0; i < builtin::kLanguageStringsCount; ++i) {
            all.emplace_back(builtin::kLanguageStrings[i]);
        }
        return all;
    }();
    return tables;
}

}  // namespace

const IStringTable& BuiltInStringTable(uint16_t primaryLanguage) {
    // A full language id (primary language and sublanguage) is taken as its
    // primary language, so that every regional variant finds its table.
    const auto primary = static_cast<uint16_t>(primaryLanguage & kPrimaryLanguageMask);
    const CompiledStringTable* english = nullptr;
    for (const CompiledStringTable& table : Tables()) {
        if (static_cast<uint16_t>(table.language()) == primary) {
            return table;
        }
        if (table.language() == Language::English) {
            english = &table;
        }
    }
    // The generator refuses to build a table without English.
    return english != nullptr ? *english : Tables().front();
}

}  // namespace kq::settings
