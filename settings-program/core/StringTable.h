// Loading the program's texts by numeric id, in the user interface language.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace kq::settings {

// The eight languages of the string table. Primary language ids as Windows
// numbers them (LANG_*), so that a user interface language maps directly.
enum class Language : uint16_t {
    German = 0x07,
    English = 0x09,
    Spanish = 0x0A,
    French = 0x0C,
    Italian = 0x10,
    Japanese = 0x11,
    Dutch = 0x13,
    Portuguese = 0x16,
};

class IStringTable {
public:
    virtual ~IStringTable() = default;
    // False when the table has no string with that id.
    virtual bool Load(uint32_t id, WString& text) const = 0;
};

// The program's own table, compiled in, for a primary language id; any
// language without a table of its own gets English (United States).
const IStringTable& BuiltInStringTable(uint16_t primaryLanguage);

}  // namespace kq::settings
