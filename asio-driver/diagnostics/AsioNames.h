// Names of the ASIO error codes and message selectors, for log lines.
#pragma once

#include <cstdint>

namespace kq::asio::diag {

// "ASE_OK", "ASE_NotPresent", ...; "ASE_SUCCESS"; "error" for other values.
const char* AsioErrorName(int64_t error);
// "kAsioResetRequest", ...; "selector" for other values.
const char* AsioMessageName(int64_t selector);

}  // namespace kq::asio::diag
