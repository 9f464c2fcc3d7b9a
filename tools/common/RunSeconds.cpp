/*
 * Reads the length one character at a time, so only digits and a single point are taken. The whole
 * part stops growing once it passes the limit, which keeps the value finite for the range check at
 * the end.
 */
#include "tools/common/RunSeconds.h"

namespace kq::tools {

bool ParseRunSeconds(const char* text, double& seconds) {
    if (text == nullptr) {
        return false;
    }
    double whole = 0.0;
    double fraction = 0.0;
    double scale = 1.0;
    bool digits = false;
    bool point = false;
    for (const char* c = text; *c != '\0'; ++c) {
        // A second point falls to the refusal branch, so "1.2.3" is refused.
        if (*c == '.' && !point) {
            point = true;
        } else if (*c >= '0' && *c <= '9') {
            digits = true;
            if (point) {
                scale /= 10.0;
                fraction += (*c - '0') * scale;
            } else if (whole <= kLongestRunSeconds) {  // stays small: the limit below refuses it
                whole = whole * 10.0 + (*c - '0');
            }
        } else {
            return false;
        }
    }
    const double value = whole + fraction;
    // "." has no digits, and "0" or "0.00" are not above 0.
    if (!digits || !(value > 0.0) || value > kLongestRunSeconds) {
        return false;
    }
    seconds = value;
    return true;
}

}  // namespace kq::tools
