// A private folder below the system's temporary folder, removed with its
// contents when the object goes.
#pragma once

#include <string>

namespace kq::settings::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Creates a file or a folder whose name is taken literally: on POSIX a
    // backslash is an ordinary character of a file name, so a Windows-style
    // path built below this folder names exactly one entry in it.
    void CreateFile(const std::string& name) const;
    void CreateFolder(const std::string& name) const;

private:
    std::string m_path;
};

}  // namespace kq::settings::test
