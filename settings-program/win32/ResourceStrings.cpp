#include "settings-program/win32/ResourceStrings.h"

#include "settings-program/core/ResourceIds.h"
#include "settings-program/win32/Framework.h"

namespace kq::win {

namespace {

// More languages than the table will ever have; the list never grows inside
// the enumeration's callback.
constexpr std::size_t kMostLanguages = 64;

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
    auto& languages = *reinterpret_cast<std::vector<LANGID>*>(list);
    if (languages.size() == languages.capacity()) {
        return FALSE;
    }
    languages.push_back(language);
    return TRUE;
}

// The languages the program's string table exists in: those of the block
// that holds the window title.
std::vector<LANGID> TableLanguages() {
    std::vector<LANGID> languages;
    languages.reserve(kMostLanguages);
    ::EnumResourceLanguagesW(Instance(), RT_STRING, MAKEINTRESOURCEW(StringBlockOf(IDS_STR_TITLE)), CollectLanguage,
                             reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

}  // namespace

LANGID ChooseTableLanguage(LANGID userInterface, const std::vector<LANGID>& tables) {
    for (LANGID table : tables) {
        if (table == userInterface) {
            return table;
        }
    }
    for (LANGID table : tables) {
        if (PRIMARYLANGID(table) == PRIMARYLANGID(userInterface)) {
            return table;
        }
    }
    return kFallbackLanguage;
}

CResourceStringTable::CResourceStringTable() : CResourceStringTable(::GetUserDefaultUILanguage()) {}

CResourceStringTable::CResourceStringTable(LANGID userInterface)
    : m_language(ChooseTableLanguage(userInterface, TableLanguages())) {}

bool CResourceStringTable::Load(uint32_t id, WString& text) const {
    return LoadStringInLanguage(id, m_language, text) ||
           (m_language != kFallbackLanguage && LoadStringInLanguage(id, kFallbackLanguage, text));
}

}  // namespace kq::win
