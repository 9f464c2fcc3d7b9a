/*
 * Checks that MakeOutputFolder, run inside a temporary folder, makes a folder with any missing
 * parents and takes an existing one or doubled and trailing separators as they are. It must fail
 * with the blocking file's path in the error when a file stands on the way, and fail on an empty
 * path.
 */
#include "tools/kqhost/OutputFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/TempFolder.h"

namespace kq::host {
namespace {

// True only when stat succeeds and the path is a directory, so a missing path or a plain file
// gives false.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(OutputFolder, MakesTheFolderAndTheMissingOnesAboveIt) {
    asio::test::TempFolder root;
    struct Case {
        const char* path;
        const char* folder;  // what must be a folder afterwards
    } cases[] = {
        {"/out", "/out"},                // one new folder
        {"/a/b/c", "/a/b/c"},            // parents made too
        {"/a/b", "/a/b"},                // existing: taken as it is
        {"/d//e/", "/d/e"},              // doubled and trailing separators
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(MakeOutputFolder(root.Path() + c.path, error)) << c.path << ": " << error;
        EXPECT_TRUE(IsFolder(root.Path() + c.folder)) << c.path;
    }
}

TEST(OutputFolder, RefusesAFileOnTheWayWithItsName) {
    asio::test::TempFolder root;
    // A plain file, so that making it, or any folder below it, must fail.
    std::ofstream(root.Path() + "/file") << "x";
    for (const char* path : {"/file", "/file/below"}) {
        std::string error;
        EXPECT_FALSE(MakeOutputFolder(root.Path() + path, error)) << path;
        // For "/file/below" the error names the file in the way, not only the path that was asked
        // for.
        EXPECT_NE(error.find(root.Path() + "/file"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(MakeOutputFolder("", error));
}

}  // namespace
}  // namespace kq::host
