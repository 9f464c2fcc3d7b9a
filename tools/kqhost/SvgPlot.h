// Draws a session's figures as an SVG picture: the wake-to-callback
// histogram, and the switch intervals over time with the switches that came
// after missed halves marked.
#pragma once

#include <string>

#include "tools/kqhost/HostSession.h"

namespace kq::host {

// False and a message when the file cannot be written.
bool WriteSvgPlot(const std::string& path, const SessionReport& report, std::string& error);

}  // namespace kq::host
