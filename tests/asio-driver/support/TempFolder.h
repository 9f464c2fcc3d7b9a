// A folder of its own for one test, removed with everything in it.
#pragma once

#include <string>

namespace kq::asio::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Creates a subfolder (and returns its path).
    std::string MakeFolder(const std::string& name) const;
    // Creates a small file at folder/name.
    static void MakeFile(const std::string& folder, const std::string& name);

private:
    std::string m_path;
};

}  // namespace kq::asio::test
