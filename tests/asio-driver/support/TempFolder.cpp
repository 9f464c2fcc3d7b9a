/*
 * Makes a unique folder under the system temporary directory with mkdtemp, which replaces the
 * XXXXXX, and throws if that fails. The destructor deletes the folder and all its contents,
 * ignoring errors. Folders and one-byte files are created on request.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kq::asio::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kqasio-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::MakeFolder(const std::string& name) const {
    const std::string path = m_path + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

void TempFolder::MakeFile(const std::string& folder, const std::string& name) {
    // The folder may be any path, not only one under m_path, and the file always gets the single
    // byte "x".
    std::ofstream(folder + "/" + name) << "x";
}

}  // namespace kq::asio::test
