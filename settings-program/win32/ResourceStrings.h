// The program's string table from its resources, in the language of the user
// interface; English (United States) for a language without a table.
#pragma once

#include <windows.h>

#include <vector>

#include "settings-program/core/StringTable.h"

namespace kq::win {

constexpr LANGID kFallbackLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The table for a user interface language among the tables there are: the
// same language, else one of the same primary language (German for German
// (Austria)), else English (United States).
LANGID ChooseTableLanguage(LANGID userInterface, const std::vector<LANGID>& tables);

class CResourceStringTable final : public settings::IStringTable {
public:
    // The table for the user interface language (GetUserDefaultUILanguage).
    CResourceStringTable();
    explicit CResourceStringTable(LANGID userInterface);

    LANGID Language() const { return m_language; }
    // A string missing from the chosen table is taken from English.
    bool Load(uint32_t id, WString& text) const override;

private:
    LANGID m_language;
};

}  // namespace kq::win
