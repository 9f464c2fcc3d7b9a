// A profile folder of its own for one diagnostic-log test: $HOME points at a
// temporary folder while the object lives, and the driver looks at the
// log's switch afresh.
#pragma once

#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace kq::asio::test {

class LogHome {
public:
    LogHome();
    ~LogHome();
    LogHome(const LogHome&) = delete;
    LogHome& operator=(const LogHome&) = delete;

    // The switch file's path, and the rotated file's.
    std::string LogPath() const;
    std::string RotatedPath() const;
    // Creates the switch file (empty): the log is on for the next driver object.
    void SwitchOn() const;
    const std::string& Folder() const { return m_folder.Path(); }

    // The lines of a file (without their newlines); none when it is absent.
    static std::vector<std::string> Lines(const std::string& path);
    // What follows " | " in each line: the event without the prefix.
    static std::vector<std::string> Events(const std::string& path);

private:
    TempFolder m_folder;
    std::string m_savedHome;
    bool m_hadHome;
};

}  // namespace kq::asio::test
