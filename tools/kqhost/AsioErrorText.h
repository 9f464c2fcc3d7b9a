// How kqhost names what a driver call answered: the number, the code's name
// and what it means, and the driver's own message where it has one.
#pragma once

#include <string>

#include "asio-driver/asio/IAsio.h"

namespace kq::host {

// "-994 ASE_NoMemory (not enough memory)"; an unknown code is named as such.
std::string AsioErrorText(ASIOError code);

// "<call> failed: <AsioErrorText>", then ": <getErrorMessage>" when the
// driver has a message (printable text only).
std::string CallFailed(IASIO& driver, const char* call, ASIOError code);

// The driver's getErrorMessage, cut at its terminator and with anything
// unprintable shown as '?'; empty when it has none.
std::string DriverMessage(IASIO& driver);

}  // namespace kq::host
