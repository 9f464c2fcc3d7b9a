// The install information the driver package's installer leaves in the
// registry (install folder, version, copyright), and the README below the
// install folder.
#pragma once

#include <cstdint>

#include "platform/Text.h"
#include "settings-program/core/DialogViews.h"
#include "settings-program/core/StringTable.h"

namespace kq::settings {

// HKEY_CLASSES_ROOT\<this>, opened for reading only.
extern const WChar kInstallInfoKey[];
extern const WChar kVersionValueName[];
extern const WChar kCopyrightValueName[];

// A value is taken only when the registry reports it below this many bytes;
// it is read into a buffer of this size.
constexpr uint32_t kInstallValueBufferBytes = 360;

// Reads one value of the install-information key (empty name: the default
// value). The text ends at the first zero character or at the end of the
// stored bytes, whichever comes first. False when the key or the value is
// missing, unreadable or 360 bytes or more.
bool ReadInstallValue(const WChar* valueName, WString& text);

// The install folder, or empty.
WString ReadInstallFolder();
// The install folder, a backslash and IDS_README_NAME; empty when either is
// missing or empty.
WString ReadmePath(const IStringTable& strings);
// True when ReadmePath names an existing file that is not a folder.
bool ReadmeExists(const IStringTable& strings);
// The README button of either dialog: opens the README with the shell when it
// exists (asking again now), else does nothing.
void OnShowReadme(const IStringTable& strings, IShell& shell);

}  // namespace kq::settings
