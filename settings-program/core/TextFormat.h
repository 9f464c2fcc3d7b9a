// Text helpers of the settings program: the placeholder substitution of
// "__MODEL__" and "__VERSION__", the window title, and the printf-style
// formatting of the one number the program shows.
#pragma once

#include <cstdint>

#include "platform/Text.h"
#include "settings-program/core/StringTable.h"

namespace kq::settings {

// The model name, which replaces "__MODEL__" in every text that holds it.
extern const WChar kModelName[];
extern const WChar kModelPlaceholder[];
extern const WChar kVersionPlaceholder[];

// Replaces every occurrence of placeholder, left to right; the inserted text
// is never looked at again. An empty placeholder leaves the text unchanged.
WString ReplacePlaceholder(const WString& text, const WString& placeholder, const WString& value);
// ReplacePlaceholder with "__MODEL__" and the model name.
WString SubstituteModel(const WString& text);

// IDS_STR_TITLE with the model name; empty when the string does not load.
WString WindowTitle(const IStringTable& strings);

// Formats one integer into a format text from the string table. The first
// conversion %d or %i (with the flags '-', '0', '+', ' ' and a width) takes the
// value; "%%" is a percent sign; any other '%' sequence, and any conversion
// after the first, stays as it is. Never reads past the text, whatever the
// table holds.
WString FormatInteger(const WString& format, int32_t value);

}  // namespace kq::settings
