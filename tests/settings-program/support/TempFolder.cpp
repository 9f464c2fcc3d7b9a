/*
 * Creates a folder with a random name below the system's temporary folder, trying new names until
 * create_directory makes a new one, and removes it with everything in it on destruction, ignoring
 * errors. CreateFile writes a small HTML body to a named file inside it, and CreateFolder makes a
 * subfolder there.
 */
#include "support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace kq::settings::test {

TempFolder::TempFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path candidate = base / ("kq-settings-" + std::to_string(random()));
        // create_directory returns false when the name already exists, so the loop draws another
        // random number and tries again.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate.string();
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void TempFolder::CreateFile(const std::string& name) const {
    // A file that already exists is overwritten.
    std::ofstream(std::filesystem::path(m_path) / name) << "<html></html>\n";
}

void TempFolder::CreateFolder(const std::string& name) const {
    std::filesystem::create_directory(std::filesystem::path(m_path) / name);
}

}  // namespace kq::settings::test
