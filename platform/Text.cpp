/*
 * Converts between UTF-8 byte strings and UTF-16 WString. Widen decodes each well-formed sequence
 * of two to four bytes into one code point and takes any other byte alone as Latin-1. Narrow joins
 * surrogate pairs and writes each code point as one to four UTF-8 bytes, an unpaired surrogate
 * included.
 */
#include "platform/Text.h"

namespace kq {

WString Widen(const std::string& utf8) {
    WString out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        // The lead byte sets how many continuation bytes follow: F0 to F7 three, E0 to EF two, C0
        // to DF one; ASCII, a stray continuation byte and F8 to FF get none.
        std::size_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
        // Every continuation byte must lie inside the text: a lone 0xC3 at the end fails here and
        // becomes U+00C3.
        bool valid = extra != 0 && i + extra < utf8.size();
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            valid = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        }
        if (valid) {
            // Keeps the lead byte's payload bits; for C3 A9 the mask is 0x1F, giving (0x03 << 6) |
            // 0x29 = U+00E9.
            cp = c & (0x3F >> extra);
            for (std::size_t k = 1; k <= extra; ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            }
            i += extra + 1;
        } else {
            ++i;  // ASCII, or not UTF-8: the byte is taken as Latin-1
        }
        // Past the 16-bit range a surrogate pair is written: U+1F600 less 0x10000 is 0xF600,
        // giving 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<WChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<WChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<WChar>(cp));
        }
    }
    return out;
}

std::string Narrow(const WString& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
            char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace kq
