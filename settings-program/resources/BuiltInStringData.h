// The string table compiled into the program: one list of (id, UTF-8 text) per
// language. The lists are generated from strings/*.txt at build time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings-program/core/StringTable.h"

namespace kq::settings::builtin {

struct StringEntry {
    uint32_t id;
    const char* utf8;
};

struct LanguageStrings {
    Language language;
    const StringEntry* entries;
    std::size_t count;
};

// Every language of the table; English (United States) is always among them.
extern const LanguageStrings kLanguageStrings[];
extern const std::size_t kLanguageStringsCount;

}  // namespace kq::settings::builtin
