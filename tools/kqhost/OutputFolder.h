// The folder kqhost writes its files into: made when missing, with any
// missing folders above it, as a user who names a new folder expects.
#pragma once

#include <string>

namespace kq::host {

// An existing folder, or one made now with the folders it lies in; false and
// a message when a part of the path cannot be made or is not a folder.
bool MakeOutputFolder(const std::string& path, std::string& error);

}  // namespace kq::host
