// The driver's self-registration against registry contents from the input:
// WriteRegistration twice, then RemoveRegistration, each checked against
// what the registry held before it.
//
// Checked after every call: no key is left open; the answer is true exactly
// when everything the call set out to do is in place (and no class key that
// cannot be compared, or that unregistration leaves, remains); a class key
// that names another server (or whose server path cannot be read) is left as
// it was, one without a server path is written anew or removed; a second
// registration changes nothing; HKLM\SOFTWARE\ASIO is never removed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asio-driver/com/Guid.h"
#include "asio-driver/com/Registration.h"
#include "asio-driver/com/RegistryTree.h"
#include "asio-driver/driver/DriverConstants.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/FuzzedRegistry.h"
#include "platform/Registry.h"

namespace {

using namespace kq;
using asio::com::kAsioListKey;
using fuzz::FindKey;
using fuzz::RegistrySnapshot;
using fuzz::StoredString;
using fuzz::StoredValue;

// The step limit handed to FillRegistry for this input.
constexpr std::size_t kMaxSteps = 24;
// The registry's REG_EXPAND_SZ type, which StoredServerPath reads as text just as it reads kRegSz.
constexpr uint32_t kRegExpandSz = 2;
// Longer than a key name may be (255 characters).
const std::string kLongName(300, 'k');

// Built once and kept, so every vocabulary entry and path below uses the same class-id text.
const std::string& ClassIdText() {
    static const std::string text = asio::com::GuidText(asio::kAsioClassId);
    return text;
}

// Lowers ASCII letters only and leaves every other byte alone; HasValue looks value names up in
// this lowered form.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

// Main picks from these by index 0 to 4, and from the DLL names by 0 to 1, so those ranges must
// follow any change in length.
const char* const kFolders[] = {"C:\\Windows\\system32", "C:\\WINDOWS\\SYSTEM32\\", "C:\\", "", "D:\\Other"};
const char* const kDllNames[] = {"Kqasio64.dll", "Kqasio32.dll"};

// Mixes case variants of the class id and model name, a name over the key limit, and server paths
// that differ only in case or in folder. ClassKeyOf can therefore meet Ours, Other and Damaged
// (the empty text) from the same vocabulary.
const fuzz::RegistryVocabulary& Vocabulary() {
    static const fuzz::RegistryVocabulary vocabulary = [] {
        fuzz::RegistryVocabulary v;
        v.keyNames = {"CLSID", ClassIdText(), Lower(ClassIdText()), "InprocServer32", "SOFTWARE", "ASIO",
                      asio::kModelName, Lower(asio::kModelName), "Other", kLongName};
        v.valueNames = {"", "ThreadingModel", "CLSID", "Description"};
        v.texts = {"C:\\Windows\\system32\\Kqasio64.dll", "c:\\windows\\SYSTEM32\\kqasio64.DLL",
                   "C:\\Kqasio64.dll",  "C:\\Windows\\system32\\Kqasio32.dll",
                   "C:\\Other\\Kqasio64.dll", ClassIdText(), asio::kModelName, "Apartment", ""};
        return v;
    }();
    return vocabulary;
}

// serverPath is filled in by main; serverKey is built from classKey, so classKey must stay
// declared before it.
struct Paths {
    std::string serverPath;
    std::string classKey = asio::com::JoinKeyPath(asio::com::kClassesKey, ClassIdText());
    std::string serverKey = asio::com::JoinKeyPath(classKey, asio::com::kInprocServerKey);
    std::string entryKey = asio::com::JoinKeyPath(kAsioListKey, asio::kModelName);
};

// Both roots together, so that one equality check can show that a second registration changed
// nothing in either.
struct Registry {
    RegistrySnapshot classes;
    RegistrySnapshot machine;
    bool operator==(const Registry& other) const { return classes == other.classes && machine == other.machine; }
};

// Each root is snapshotted through the same vocabulary that filled it.
Registry Take() {
    return Registry{fuzz::Snapshot(plat::RegClassesRoot(), Vocabulary()),
                    fuzz::Snapshot(plat::RegLocalMachine(), Vocabulary())};
}

// Paths compared as the file system compares them (no short names here):
// letters of code page 1252 without case.
std::string FoldPath(std::string text) {
    // Raises a to z and the accented lower-case letters 0xE0 to 0xFE, but not 0xF7, the division
    // sign. For example "c:\windows\SYSTEM32\kqasio64.DLL" folds to the same text as
    // "C:\Windows\system32\Kqasio64.dll".
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) {
            c = static_cast<char>(u - 0x20);
        }
    }
    return text;
}

// The stored server path as the registration reads it: the A-suffixed query
// (a string value arrives as single-byte text, any other as its bytes), taken
// only below 360 bytes, cut at its first zero.
bool StoredServerPath(const RegistrySnapshot& classes, const fuzz::DeniedKeys& denied, const Paths& paths,
                      std::string& text) {
    // A missing or denied server key, or one with no default value, reads as no path at all.
    const auto* values = FindKey(classes, paths.serverKey);
    if (values == nullptr || !denied.Readable(plat::RegClassesRoot(), paths.serverKey)) {
        return false;
    }
    const auto it = values->find("");
    if (it == values->end()) {
        return false;
    }
    std::string bytes;
    const StoredValue& value = it->second;
    if (value.type == plat::kRegSz || value.type == kRegExpandSz) {
        // Each UTF-16 little-endian unit becomes one byte, and units of 0x100 or more become '?'.
        // A trailing odd byte is dropped.
        for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
            const unsigned unit = value.data[i] | (value.data[i + 1] << 8);
            bytes.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
        }
    } else {
        bytes.assign(value.data.begin(), value.data.end());
    }
    // The limit applies to the converted length, so a 200-character string stored in 400 bytes
    // still counts as 200.
    if (bytes.size() >= asio::com::kServerPathBytes) {
        return false;
    }
    // With no zero in the bytes, find gives npos and substr keeps the whole text.
    text = bytes.substr(0, bytes.find('\0'));
    return true;
}

// What the class key holds, as the registration sees it.
enum class ClassKey { Absent, Ours, Other, Damaged, Unreadable };

// A class key that is missing or denied counts as Absent. An empty stored path counts as Damaged.
// A default value that is present but too long to read counts as Unreadable. A denied or missing
// server key, or no default value, also counts as Damaged.
ClassKey ClassKeyOf(const Registry& registry, const fuzz::DeniedKeys& denied, const Paths& paths) {
    if (FindKey(registry.classes, paths.classKey) == nullptr ||
        !denied.Readable(plat::RegClassesRoot(), paths.classKey)) {
        return ClassKey::Absent;
    }
    std::string stored;
    if (StoredServerPath(registry.classes, denied, paths, stored)) {
        if (stored.empty()) {
            return ClassKey::Damaged;
        }
        return FoldPath(stored) == FoldPath(paths.serverPath) ? ClassKey::Ours : ClassKey::Other;
    }
    const auto* serverValues = FindKey(registry.classes, paths.serverKey);
    const bool serverPathThere = serverValues != nullptr && denied.Readable(plat::RegClassesRoot(), paths.serverKey) &&
                                 serverValues->find("") != serverValues->end();
    return serverPathThere ? ClassKey::Unreadable : ClassKey::Damaged;
}

// Requires type kRegSz and bytes equal to StoredString(text). It does not check whether the key is
// readable.
bool HasValue(const RegistrySnapshot& snapshot, const std::string& key, const std::string& name,
              const std::string& text) {
    const auto* values = FindKey(snapshot, key);
    if (values == nullptr) {
        return false;
    }
    const auto it = values->find(Lower(name));
    return it != values->end() && it->second.type == plat::kRegSz && it->second.data == StoredString(text);
}

// The keys below path (path itself not counted).
std::size_t KeysBelow(const RegistrySnapshot& snapshot, const std::string& path) {
    const std::size_t subtree = fuzz::Subtree(snapshot, path).size();
    return subtree == 0 ? 0 : subtree - 1;
}

// Exactly the two values and no subkeys: any leftover value or key from the input means the entry
// was not written as registration leaves it.
bool ListEntryWritten(const Registry& after, const fuzz::DeniedKeys& denied, const Paths& paths) {
    const auto* values = FindKey(after.machine, paths.entryKey);
    return values != nullptr && denied.Readable(plat::RegLocalMachine(), paths.entryKey) &&
           values->size() == 2 && HasValue(after.machine, paths.entryKey, "CLSID", ClassIdText()) &&
           HasValue(after.machine, paths.entryKey, "Description", asio::kModelName) &&
           KeysBelow(after.machine, paths.entryKey) == 0;
}

// The class key must hold only its default value and exactly one subkey, and the server key
// exactly its path and threading model. Only the server key's readability is checked here.
bool ClassKeyWritten(const Registry& after, const fuzz::DeniedKeys& denied, const Paths& paths) {
    const auto* classValues = FindKey(after.classes, paths.classKey);
    const auto* serverValues = FindKey(after.classes, paths.serverKey);
    return classValues != nullptr && serverValues != nullptr &&
           denied.Readable(plat::RegClassesRoot(), paths.serverKey) && classValues->size() == 1 &&
           serverValues->size() == 2 && HasValue(after.classes, paths.classKey, "", asio::kModelName) &&
           HasValue(after.classes, paths.serverKey, "", paths.serverPath) &&
           HasValue(after.classes, paths.serverKey, "ThreadingModel", "Apartment") &&
           KeysBelow(after.classes, paths.classKey) == 1;
}

// Other and Unreadable class keys must survive untouched, and so must every class key when the
// server path is empty.
void CheckRegistration(const Registry& before, const Registry& after, bool ok, const fuzz::DeniedKeys& denied,
                       const Paths& paths) {
    KQ_FUZZ_CHECK(plat::fake_registry::OpenKeyCount() == 0);
    const ClassKey classKey = ClassKeyOf(before, denied, paths);
    const bool leaveClassKey = classKey == ClassKey::Other || classKey == ClassKey::Unreadable;
    if (leaveClassKey || paths.serverPath.empty()) {
        KQ_FUZZ_CHECK(fuzz::Subtree(before.classes, paths.classKey) == fuzz::Subtree(after.classes, paths.classKey));
    }
    // A foreign class key does not stop success, but an unreadable one always makes the answer
    // false.
    const bool complete = !paths.serverPath.empty() && ListEntryWritten(after, denied, paths) &&
                          (leaveClassKey || ClassKeyWritten(after, denied, paths)) &&
                          classKey != ClassKey::Unreadable;
    KQ_FUZZ_CHECK(ok == complete);
}

// Only class keys that are Ours or Damaged may go; every other kind must come through unchanged.
void CheckUnregistration(const Registry& before, const Registry& after, bool ok, const fuzz::DeniedKeys& denied,
                         const Paths& paths) {
    KQ_FUZZ_CHECK(plat::fake_registry::OpenKeyCount() == 0);
    const ClassKey classKey = ClassKeyOf(before, denied, paths);
    const bool removable = classKey == ClassKey::Ours || classKey == ClassKey::Damaged;
    const bool classKeyGone = FindKey(after.classes, paths.classKey) == nullptr;
    if (!removable) {
        KQ_FUZZ_CHECK(fuzz::Subtree(before.classes, paths.classKey) == fuzz::Subtree(after.classes, paths.classKey));
    }
    // The list entry goes when it can be seen; the list itself stays.
    const bool entryVisible = FindKey(before.machine, paths.entryKey) != nullptr &&
                              denied.Readable(plat::RegLocalMachine(), paths.entryKey);
    const bool entryGone = FindKey(after.machine, paths.entryKey) == nullptr;
    KQ_FUZZ_CHECK((FindKey(before.machine, kAsioListKey) != nullptr) ==
                  (FindKey(after.machine, kAsioListKey) != nullptr));
    // Success means the visible entry is gone, and the class key is gone when it was removable.
    // Otherwise it must have been absent from the start, so Other and Unreadable always give
    // false.
    KQ_FUZZ_CHECK(ok == ((!entryVisible || entryGone) && (removable ? classKeyGone : classKey == ClassKey::Absent)));
}

}  // namespace

// The folder is either up to 300 bytes of input or one of the fixed folders, so ServerPath can
// yield an empty path, which the checks allow for.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string folder = input.ConsumeBool() ? input.ConsumeRandomLengthString(300)
                                                   : kFolders[input.ConsumeIntegralInRange<int>(0, 4)];
    const std::string dllName = kDllNames[input.ConsumeIntegralInRange<int>(0, 1)];
    Paths paths;
    paths.serverPath = asio::com::ServerPath(folder, dllName);
    const plat::RegKey classes = plat::RegClassesRoot();
    const plat::RegKey machine = plat::RegLocalMachine();
    // Each of these six keys may come out denied; the checks read that back through
    // denied.Readable.
    const fuzz::DeniedKeys denied = fuzz::FillRegistry(
        input, Vocabulary(),
        {{classes, asio::com::kClassesKey}, {classes, paths.classKey}, {classes, paths.serverKey},
         {machine, asio::com::kSoftwareKey}, {machine, kAsioListKey}, {machine, paths.entryKey}},
        kMaxSteps);

    const Registry before = Take();
    const bool registered =
        asio::com::WriteRegistration(folder, ClassIdText(), dllName, asio::kModelName, asio::kModelName);
    const Registry once = Take();
    CheckRegistration(before, once, registered, denied, paths);

    // Registering again finds everything in place and changes nothing.
    const bool again = asio::com::WriteRegistration(folder, ClassIdText(), dllName, asio::kModelName, asio::kModelName);
    const Registry twice = Take();
    // The second call is checked against the state after the first, not against the input's state.
    CheckRegistration(once, twice, again, denied, paths);
    if (registered) {
        KQ_FUZZ_CHECK(again && twice == once);
    }

    const bool removed = asio::com::RemoveRegistration(folder, ClassIdText(), dllName, asio::kModelName);
    // Removal is judged against the state after both registrations.
    CheckUnregistration(twice, Take(), removed, denied, paths);
    // The fake registry lives for the whole process, so each input must start from an empty one.
    plat::fake_registry::Clear();
    return 0;
}
