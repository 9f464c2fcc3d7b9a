#include "tools/kqhost/AsioErrorText.h"

#include <cstring>

namespace kq::host {

namespace {

struct ErrorName {
    ASIOError code;
    const char* name;
    const char* meaning;
};

constexpr ErrorName kErrorNames[] = {
    {ASE_OK, "ASE_OK", "success"},
    {ASE_SUCCESS, "ASE_SUCCESS", "success"},
    {ASE_NotPresent, "ASE_NotPresent", "no hardware present"},
    {ASE_HWMalfunction, "ASE_HWMalfunction", "the hardware is malfunctioning"},
    {ASE_InvalidParameter, "ASE_InvalidParameter", "an invalid parameter"},
    {ASE_InvalidMode, "ASE_InvalidMode", "not allowed in the driver's present state"},
    {ASE_SPNotAdvancing, "ASE_SPNotAdvancing", "the sample position does not advance"},
    {ASE_NoClock, "ASE_NoClock", "no clock"},
    {ASE_NoMemory, "ASE_NoMemory", "not enough memory"},
};

// Room for the message, with a margin past the 124 characters a driver may write.
constexpr std::size_t kMessageBytes = 256;

}  // namespace

std::string AsioErrorText(ASIOError code) {
    for (const ErrorName& e : kErrorNames) {
        if (e.code == code) {
            return std::to_string(code) + " " + e.name + " (" + e.meaning + ")";
        }
    }
    return std::to_string(code) + " (not an ASIO error code)";
}

std::string DriverMessage(IASIO& driver) {
    char text[kMessageBytes] = {};
    driver.getErrorMessage(text);
    text[kMessageBytes - 1] = '\0';
    std::string message(text, ::strnlen(text, kMessageBytes));
    for (char& c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return message;
}

std::string CallFailed(IASIO& driver, const char* call, ASIOError code) {
    const std::string message = DriverMessage(driver);
    return std::string(call) + " failed: " + AsioErrorText(code) + (message.empty() ? "" : ": " + message);
}

}  // namespace kq::host
