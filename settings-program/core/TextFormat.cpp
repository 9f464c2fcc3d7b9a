/*
 * Replaces placeholders in string-table texts and formats one integer into a printf-like format
 * text. ReplacePlaceholder copies the text between matches and appends the value in their place.
 * WindowTitle chains a table lookup with the model substitution. FormatInteger scans the format
 * once, copying plain characters; at the first %d or %i it builds the number with Digits and
 * widens it with Pad.
 */
#include "settings-program/core/TextFormat.h"

#include "settings-program/core/ResourceIds.h"

namespace kq::settings {

const WChar kModelName[] = KQ_W("KQ-51 53");
const WChar kModelPlaceholder[] = KQ_W("__MODEL__");
const WChar kVersionPlaceholder[] = KQ_W("__VERSION__");

WString ReplacePlaceholder(const WString& text, const WString& placeholder, const WString& value) {
    if (placeholder.empty()) {
        return text;
    }
    WString out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(placeholder, from);
        if (at == WString::npos) {
            out.append(text, from, WString::npos);
            return out;
        }
        out.append(text, from, at - from);
        out.append(value);
        // Searching resumes after the placeholder, so the inserted value is never scanned:
        // replacing "ab" by "xab" in "abab" gives "xabxab".
        from = at + placeholder.size();
    }
}

WString SubstituteModel(const WString& text) { return ReplacePlaceholder(text, kModelPlaceholder, kModelName); }

WString WindowTitle(const IStringTable& strings) {
    WString title;
    // A missing title string gives an empty title rather than the raw placeholder text.
    if (!strings.Load(IDS_STR_TITLE, title)) {
        return WString();
    }
    return SubstituteModel(title);
}

namespace {

// A field width beyond this is taken as this: no table text needs more, and a
// broken one cannot make the program build an enormous text.
constexpr std::size_t kMaxFieldWidth = 32;

WString Digits(int32_t value, bool plus, bool space) {
    // Widening to 64 bits lets the magnitude of the lowest int32 value, 2147483648, be formed
    // without overflow.
    const int64_t wide = value;
    uint64_t magnitude = static_cast<uint64_t>(wide < 0 ? -wide : wide);
    WString digits;
    // A do/while loop, so that zero still yields the digit "0".
    do {
        digits.insert(digits.begin(), static_cast<WChar>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        digits.insert(digits.begin(), static_cast<WChar>('-'));
    } else if (plus) {
        digits.insert(digits.begin(), static_cast<WChar>('+'));
    } else if (space) {
        digits.insert(digits.begin(), static_cast<WChar>(' '));
    }
    return digits;
}

WString Pad(const WString& number, std::size_t width, bool left, bool zero) {
    if (number.size() >= width) {
        return number;
    }
    const std::size_t fill = width - number.size();
    if (left) {
        return number + WString(fill, static_cast<WChar>(' '));
    }
    if (zero) {
        // Zero padding goes after a leading sign, so "-42" at width 6 becomes "-00042", not
        // "000-42".
        const bool signed_ = !number.empty() && (number[0] == '-' || number[0] == '+' || number[0] == ' ');
        const std::size_t signLength = signed_ ? 1 : 0;
        return number.substr(0, signLength) + WString(fill, static_cast<WChar>('0')) + number.substr(signLength);
    }
    return WString(fill, static_cast<WChar>(' ')) + number;
}

}  // namespace

WString FormatInteger(const WString& format, int32_t value) {
    WString out;
    bool used = false;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out.push_back(format[i++]);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back(static_cast<WChar>('%'));
            i += 2;
            continue;
        }
        // Parse %[flags][width](d|i).
        std::size_t j = i + 1;
        bool left = false;
        bool zero = false;
        bool plus = false;
        bool space = false;
        for (; j < format.size(); ++j) {
            const WChar c = format[j];
            if (c == '-') {
                left = true;
            } else if (c == '0') {
                zero = true;
            } else if (c == '+') {
                plus = true;
            } else if (c == ' ') {
                space = true;
            } else {
                break;
            }
        }
        std::size_t width = 0;
        for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) {
            width = width * 10 + static_cast<std::size_t>(format[j] - '0');
            // The width is capped while it is parsed, so even a long run of digits cannot
            // overflow: "%999d" pads to 32 characters.
            if (width > kMaxFieldWidth) {
                width = kMaxFieldWidth;
            }
        }
        const bool conversion = j < format.size() && (format[j] == 'd' || format[j] == 'i');
        if (!conversion || used) {
            // Not a conversion this formatter fills: keep the percent sign and
            // go on with the text after it.
            out.push_back(format[i++]);
            continue;
        }
        // For example, "%+05d" with 7 gives Digits "+7" and Pad "+0007", and "%-4d" with 7 gives
        // "7" followed by three spaces.
        out.append(Pad(Digits(value, plus, space), width, left, zero));
        used = true;
        // Resumes after the conversion letter, which j points at.
        i = j + 1;
    }
    return out;
}

}  // namespace kq::settings
