/*
 * Points $HOME at this test's own temporary folder for the object's lifetime, then restores or
 * unsets it, and makes the driver look at the log switch afresh on both sides. The other helpers
 * name the log and rotated files in that folder, create the switch file, and read a log back as
 * lines or as events without their prefix.
 */
#include "diagnostics/LogHome.h"

#include <cstdlib>
#include <fstream>

#include "asio-driver/diagnostics/Log.h"
#include "asio-driver/diagnostics/LogConstants.h"

namespace kq::asio::test {

LogHome::LogHome() {
    const char* home = std::getenv("HOME");
    // Whether HOME was set decides, in the destructor, between putting the old value back and
    // removing the variable.
    m_hadHome = home != nullptr;
    m_savedHome = m_hadHome ? home : "";
    ::setenv("HOME", m_folder.Path().c_str(), 1);
    diag::ForgetSwitchForTesting();
}

LogHome::~LogHome() {
    if (m_hadHome) {
        ::setenv("HOME", m_savedHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    diag::ForgetSwitchForTesting();
    // Also undoes any rotation size a test set, so the next test does not inherit it.
    diag::SetRotationBytesForTesting(0);
}

std::string LogHome::LogPath() const { return m_folder.Path() + "/" + diag::kLogFileName; }

std::string LogHome::RotatedPath() const { return LogPath() + diag::kRotatedSuffix; }

// The temporary stream creates an empty file and closes it at the end of the statement.
void LogHome::SwitchOn() const { std::ofstream(LogPath()).flush(); }

std::vector<std::string> LogHome::Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogHome::Events(const std::string& path) {
    std::vector<std::string> events;
    for (const std::string& line : Lines(path)) {
        const std::size_t bar = line.find(" | ");
        // A line without " | " is kept whole rather than dropped.
        events.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    return events;
}

}  // namespace kq::asio::test
