// The length of a run as the tools take it on their command line: a plain
// decimal number of seconds ("2", "0.5", "10."), above 0 and at most an hour.
// Signs, exponents, hexadecimal, spaces, trailing characters and empty text
// are refused, so that "1x" or "0x10" never run for a length nobody asked for.
#pragma once
#include <string>

namespace kq::tools {

constexpr double kLongestRunSeconds = 3600.0;

// What a refused value is told: the same sentence in every tool.
inline std::string RunSecondsProblem(const char* given) {
    return std::string("--seconds takes a decimal number of seconds above 0 and up to 3600, not '") + given + "'";
}

// True and the value for a valid length; false otherwise (seconds untouched).
bool ParseRunSeconds(const char* text, double& seconds);

}  // namespace kq::tools
