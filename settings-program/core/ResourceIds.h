// The resource ids the core uses, and the two standard button ids that the
// window toolkit defines (IDOK and IDCANCEL are macros of the Windows headers,
// so the core gives them names of its own with the same values).
#pragma once

#include "settings-program/resources/resource.h"
// Ids the program loads that resource.h does not carry yet.
#if __has_include("settings-program/resources/PendingIds.h")
#include "settings-program/resources/PendingIds.h"
#endif

#ifndef IDS_README_NAME
#error "IDS_README_NAME (the README's name in each language) has no id"
#endif

namespace kq::settings {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

}  // namespace kq::settings
