/*
 * Turns a driver's answer into text for kqhost. Known codes get their table name and meaning, and
 * the driver's own message is cleaned before it is added.
 */
#include "tools/kqhost/AsioErrorText.h"

#include <cstring>

#include "asio-driver/asio/AsioErrorNames.h"

namespace kq::host {

namespace {

// Room for the message, with a margin past the 124 characters a driver may write.
constexpr std::size_t kMessageBytes = 256;

}  // namespace

std::string AsioErrorText(ASIOError code) {
    if (const AsioErrorEntry* e = FindAsioError(code)) {
        return std::to_string(code) + " " + e->name + " (" + e->meaning + ")";
    }
    return std::to_string(code) + " (not an ASIO error code)";
}

std::string DriverMessage(IASIO& driver) {
    char text[kMessageBytes] = {};
    driver.getErrorMessage(text);
    // Forces a terminator in case the driver filled all 256 bytes.
    text[kMessageBytes - 1] = '\0';
    std::string message(text, ::strnlen(text, kMessageBytes));
    for (char& c : message) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters and DEL become '?', so one message stays on one printable line.
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return message;
}

// The driver's message is appended only when it is not empty after cleaning.
std::string CallFailed(IASIO& driver, const char* call, ASIOError code) {
    const std::string message = DriverMessage(driver);
    return std::string(call) + " failed: " + AsioErrorText(code) + (message.empty() ? "" : ": " + message);
}

}  // namespace kq::host
