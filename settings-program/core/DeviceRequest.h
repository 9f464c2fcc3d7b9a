// One request on a fresh handle: the settings program never keeps a unit open
// longer than a single request.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace kq::settings {

// Opens the path and closes it again at once; true when it opened.
bool PathOpens(const WChar* path);

// Opens the path, sends one synchronous request with record as input and
// output, and closes the handle whatever the outcome. False when the open or
// the request failed.
bool RequestOnFreshHandle(const WChar* path, uint32_t code, void* record, uint32_t bytes);

}  // namespace kq::settings
