/*
 * Reads the install-information values from the registry and builds the README path from the
 * default value and a localized file name. ReadInstallValue first asks for a value's size, then
 * reads it into a fixed stack buffer and turns the bytes into text. The README helpers all start
 * from ReadInstallFolder. The README command checks that the file exists before handing the path
 * to the shell.
 */
#include "settings-program/core/InstallInfo.h"

#include "platform/Platform.h"
#include "platform/Registry.h"
#include "settings-program/core/ResourceIds.h"

namespace kq::settings {

const WChar kInstallInfoKey[] = KQ_W("CLSID\\{9E3F0B61-47C2-4D85-A1F9-6C2B08D4E7A3}\\KQINFO");
const WChar kVersionValueName[] = KQ_W("version");
const WChar kCopyrightValueName[] = KQ_W("copyright");

namespace {

constexpr WChar kPathSeparator = '\\';
constexpr WChar kDefaultValueName[] = {0};

// UTF-16LE bytes to text, ending at the first zero character; an odd last
// byte is not a character.
WString TextFromBytes(const uint8_t* bytes, uint32_t count) {
    WString text;
    // The condition i + 1 < count keeps each byte pair whole: with count 5, bytes 0-1 and 2-3
    // become characters and byte 4 is dropped.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        const auto c = static_cast<WChar>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

}  // namespace

bool ReadInstallValue(const WChar* valueName, WString& text) {
    text.clear();
    plat::RegKeyOwner key;
    if (plat::RegOpenKeyW(plat::RegClassesRoot(), kInstallInfoKey, plat::kKeyRead, key.Receive()) != 0) {
        return false;
    }
    uint32_t size = 0;
    // The first query only sizes the value, so a value of 360 bytes or more is refused here rather
    // than cut short by the second read.
    if (plat::RegQueryValueW(key.Get(), valueName, nullptr, nullptr, &size) != 0 ||
        size >= kInstallValueBufferBytes) {
        return false;
    }
    uint8_t buffer[kInstallValueBufferBytes] = {};
    uint32_t read = sizeof buffer;
    if (plat::RegQueryValueW(key.Get(), valueName, nullptr, buffer, &read) != 0) {
        return false;
    }
    // The value may be stored without its terminating zero; only the bytes
    // the registry reports count.
    text = TextFromBytes(buffer, read < sizeof buffer ? read : static_cast<uint32_t>(sizeof buffer));
    return true;
}

WString ReadInstallFolder() {
    WString folder;
    // A failed read leaves the folder empty, which the callers treat as no install folder.
    ReadInstallValue(kDefaultValueName, folder);
    return folder;
}

WString ReadmePath(const IStringTable& strings) {
    const WString folder = ReadInstallFolder();
    if (folder.empty()) {
        return WString();
    }
    WString name;
    if (!strings.Load(IDS_README_NAME, name) || name.empty()) {
        return WString();
    }
    return folder + kPathSeparator + name;
}

bool ReadmeExists(const IStringTable& strings) {
    const WString path = ReadmePath(strings);
    return !path.empty() && plat::FileExistsW(path);
}

void OnShowReadme(const IStringTable& strings, IShell& shell) {
    if (!ReadmeExists(strings)) {
        return;
    }
    const WString path = ReadmePath(strings);
    if (!path.empty()) {
        shell.OpenDocument(path);
    }
}

}  // namespace kq::settings
