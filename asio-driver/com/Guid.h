// Interface ids and GUID helpers of the COM server.
#pragma once

#include <string>

#include "asio-driver/com/ComTypes.h"

namespace kq::asio::com {

// {00000000-0000-0000-C000-000000000046}
constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
constexpr GUID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Compares the 16 bytes of the in-memory layout.
bool SameGuid(const GUID& a, const GUID& b);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal, as the
// registry holds a class id.
std::string GuidText(const GUID& guid);

}  // namespace kq::asio::com
