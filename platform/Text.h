// Wide text as the settings program uses it: UTF-16 on every platform.
//
// On Windows a wide character is wchar_t (16 bits) so that texts go straight to
// the W-suffixed system calls; elsewhere it is char16_t, so that sizes in bytes
// (registry values, fixed buffers) are the same as on Windows.
#pragma once

#include <string>

namespace kq {

#if defined(_WIN32)
using WChar = wchar_t;
#define KQ_W(text) L##text
#else
using WChar = char16_t;
#define KQ_W(text) u##text
#endif

using WString = std::basic_string<WChar>;

// ASCII and Latin-1 widen one to one; UTF-8 input is decoded.
WString Widen(const std::string& utf8);
// Encodes as UTF-8.
std::string Narrow(const WString& text);

}  // namespace kq
