// The launcher's message boxes, in English (it carries no string tables):
// what happened and what to do. Every text of the launcher is here.
#pragma once

#include <string>
#include <vector>

#include "package/launcher/LaunchPlan.h"

namespace kq::launcher {

// The caption of every box: the product name.
std::wstring MessageCaption();

// The first argument was not Kqsetup.exe: what was given (at most
// kShownArgumentLength characters of it) and how to open the settings.
constexpr std::size_t kShownArgumentLength = 200;
std::wstring RefusedText(const Request& request);

// No Kqsetup.exe in the places looked at, which it names.
std::wstring NotFoundText(const std::vector<Candidate>& lookedAt);

// Kqsetup.exe was found but CreateProcess failed with `error`.
std::wstring StartFailedText(const Candidate& program, unsigned long error);

}  // namespace kq::launcher
