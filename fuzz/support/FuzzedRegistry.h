// Registry contents from the fuzz input, in the in-memory registry of the
// POSIX build: keys built from names that matter (and any others), values of
// any type and size, with or without a terminator, keys that refuse access.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace kq::fuzz {

// Names the input picks key path parts and value names from; it can always
// choose a name of its own instead.
struct RegistryVocabulary {
    std::vector<std::string> keyNames;
    std::vector<std::string> valueNames;
    // Texts worth storing as string values (stored with and without their
    // terminator, in either case).
    std::vector<std::string> texts;
};

// The keys that refuse access (a refusing key makes every key below it
// unreachable too).
class DeniedKeys {
public:
    void Set(plat::RegKey root, const std::string& path, bool denied);
    // False when the key or one above it refuses access.
    bool Readable(plat::RegKey root, const std::string& path) const;

private:
    std::map<std::pair<plat::RegKey, std::string>, bool> m_denied;  // by normalised path
};

// A key path as the registry resolves it: no empty parts, letters folded.
std::string NormalisedPath(const std::string& path);

// A key that matters to the code under test.
struct Place {
    plat::RegKey root;
    std::string path;
};

// Empties the registry, then applies up to maxSteps steps from the input:
// store a value (any type, any bytes), create a key, refuse access to a key.
// A step works on one of the places, a key below one, or a path of one to
// four names of its own. Returns the keys left refusing access.
DeniedKeys FillRegistry(FuzzedDataProvider& input, const RegistryVocabulary& vocabulary,
                        const std::vector<Place>& places, std::size_t maxSteps);

// One value as stored.
struct StoredValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool operator==(const StoredValue& other) const { return type == other.type && data == other.data; }
};

// Every key below root, each with the values of the vocabulary's names that
// it holds: enough to tell whether an operation changed a tree.
using RegistrySnapshot = std::map<std::string, std::map<std::string, StoredValue>>;
RegistrySnapshot Snapshot(plat::RegKey root, const RegistryVocabulary& vocabulary);
// The snapshot's keys at and below path (case as stored).
RegistrySnapshot Subtree(const RegistrySnapshot& snapshot, const std::string& path);
// The values of the key at path; null when the snapshot has no such key.
const std::map<std::string, StoredValue>* FindKey(const RegistrySnapshot& snapshot, const std::string& path);

// UTF-16LE bytes of text and its terminator, as a REG_SZ value is stored.
std::vector<uint8_t> StoredString(const std::string& text);

}  // namespace kq::fuzz
