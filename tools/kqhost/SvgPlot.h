// Draws a session's figures as an SVG picture: the wake-to-callback
// histogram (switch counts on a log scale, so that a tail of a few late
// wakes shows beside thousands of prompt ones), and the switch intervals over
// time with the switches that came after missed halves marked. Axis labels
// are plain numbers, and the left margin is as wide as the widest of them.
#pragma once

#include <string>

#include "tools/kqhost/HostSession.h"

namespace kq::host {

// False and a message when the file cannot be written.
bool WriteSvgPlot(const std::string& path, const SessionReport& report, std::string& error);

}  // namespace kq::host
