/*
 * Fills the in-memory registry from the fuzz input and lets a test compare registry trees before
 * and after an operation. FillRegistry empties the registry, then draws each step's place, path
 * form and action from the input in a fixed order. It writes through the fake registry and records
 * each access refusal in a DeniedKeys, so the test can tell which keys were readable. Snapshot
 * reads a tree back; FindKey and Subtree match paths through NormalisedPath, so case and stray
 * separators never decide a comparison.
 */
#include "fuzz/support/FuzzedRegistry.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace kq::fuzz {

namespace {

namespace reg = plat::fake_registry;

constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegMultiSz = 7;
// Type codes a value write draws from half the time; the other half takes any 32-bit value.
constexpr uint32_t kTypes[] = {plat::kRegSz, kRegExpandSz, kRegBinary, plat::kRegDword, kRegMultiSz, plat::kRegNone};

constexpr std::size_t kMaxPathDepth = 4;
constexpr std::size_t kMaxOwnName = 24;
constexpr std::size_t kMaxRawBytes = 800;
// Long texts straddle the 360-byte limits of the readers.
constexpr std::size_t kLongTextMin = 150;
constexpr std::size_t kLongTextMax = 400;

// Goes through unsigned char because std::tolower on a negative char is undefined.
std::string Fold(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Returns a vocabulary entry or a name of up to 24 characters held in own, so the reference lasts
// only as long as own. An empty vocabulary always yields an own name, which may itself be empty.
const std::string& PickName(FuzzedDataProvider& input, const std::vector<std::string>& names, std::string& own) {
    if (names.empty() || input.ConsumeBool()) {
        own = input.ConsumeRandomLengthString(kMaxOwnName);
        return own;
    }
    return names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
}

std::string PathFromInput(FuzzedDataProvider& input, const RegistryVocabulary& vocabulary) {
    // An empty own name leaves an empty part between separators, which NormalisedPath later drops.
    const auto depth = input.ConsumeIntegralInRange<std::size_t>(1, kMaxPathDepth);
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) {
        std::string own;
        if (i != 0) {
            path += '\\';
        }
        path += PickName(input, vocabulary.keyNames, own);
    }
    return path;
}

// Each byte becomes a 16-bit little-endian unit with a zero high byte: "ab" gives 61 00 62 00.
std::vector<uint8_t> Utf16(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (unsigned char c : text) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    return bytes;
}

std::vector<uint8_t> DataFromInput(FuzzedDataProvider& input, const RegistryVocabulary& vocabulary) {
    std::string own;
    // The text is drawn before the shape, so even the raw-bytes shape consumes a name choice
    // first.
    const std::string& text = PickName(input, vocabulary.texts, own);
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kMaxRawBytes));
    case 1:
        return StoredString(text);
    case 2:
        return Utf16(text);  // no terminator
    case 3: {
        std::vector<uint8_t> odd = StoredString(text);
        odd.push_back(input.ConsumeIntegral<uint8_t>());  // half a character at the end
        return odd;
    }
    case 4:
        return StoredString(Upper(text));
    default: {
        std::string longText;
        // Repeats the text, or "x" when it is empty, past the length and then cuts it. "abc" at
        // 200 is 67 copies cut to 200 characters: 402 bytes with the terminator, 400 without.
        const auto length = input.ConsumeIntegralInRange<std::size_t>(kLongTextMin, kLongTextMax);
        while (longText.size() < length) {
            longText += text.empty() ? std::string("x") : text;
        }
        longText.resize(length);
        return input.ConsumeBool() ? StoredString(longText) : Utf16(longText);
    }
    }
}

}  // namespace

// Appends one zero unit: "ab" gives six bytes, an empty text two.
std::vector<uint8_t> StoredString(const std::string& text) {
    std::vector<uint8_t> bytes = Utf16(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::string NormalisedPath(const std::string& path) {
    std::string normal;
    std::string part;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            if (!part.empty()) {
                normal += (normal.empty() ? "" : "\\") + Fold(part);
            }
            part.clear();
        } else {
            part += path[i];
        }
    }
    return normal;
}

void DeniedKeys::Set(plat::RegKey root, const std::string& path, bool denied) {
    // A later Set of the same key replaces the earlier one; a false entry counts the same as no
    // entry.
    m_denied[{root, NormalisedPath(path)}] = denied;
}

bool DeniedKeys::Readable(plat::RegKey root, const std::string& path) const {
    const std::string normal = NormalisedPath(path);
    auto denied = [&](std::size_t length) {
        const auto it = m_denied.find({root, normal.substr(0, length)});
        return it != m_denied.end() && it->second;
    };
    // the root itself, then every key on the way down
    if (denied(0)) {
        return false;
    }
    // Tries only prefixes ending at a separator or the end: for a\b\c it tries a, a\b, a\b\c, so a
    // refusal on ab never blocks abc.
    for (std::size_t end = 1; end <= normal.size(); ++end) {
        if ((end == normal.size() || normal[end] == '\\') && denied(end)) {
            return false;
        }
    }
    return true;
}

DeniedKeys FillRegistry(FuzzedDataProvider& input, const RegistryVocabulary& vocabulary,
                        const std::vector<Place>& places, std::size_t maxSteps) {
    reg::Clear();
    DeniedKeys denied;
    const auto steps = input.ConsumeIntegralInRange<std::size_t>(0, maxSteps);
    // Stops once the input is used up instead of spending the remaining count on default draws.
    for (std::size_t step = 0; step < steps && input.remaining_bytes() != 0; ++step) {
        const Place& place = places[input.ConsumeIntegralInRange<std::size_t>(0, places.size() - 1)];
        const plat::RegKey root = place.root;
        std::string path;
        // Cases 0 and 1 both take the place itself, giving it twice the weight of each other form.
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
        case 1:
            path = place.path;
            break;
        case 2:
            path = place.path + '\\' + PathFromInput(input, vocabulary);
            break;
        default:
            path = PathFromInput(input, vocabulary);
            break;
        }
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        case 1:
        case 2: {
            std::string own;
            const std::string name = PickName(input, vocabulary.valueNames, own);
            const uint32_t type = input.ConsumeBool()
                                      ? kTypes[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)]
                                      : input.ConsumeIntegral<uint32_t>();
            reg::PutValue(root, path, name, type, DataFromInput(input, vocabulary));
            break;
        }
        // The fake registry and denied change together, so Readable agrees with what the registry
        // refuses.
        case 3:
            reg::SetDenied(root, path, false);  // makes the key
            denied.Set(root, path, false);
            break;
        default:
            reg::SetDenied(root, path, true);
            denied.Set(root, path, true);
            break;
        }
    }
    return denied;
}

RegistrySnapshot Snapshot(plat::RegKey root, const RegistryVocabulary& vocabulary) {
    RegistrySnapshot snapshot;
    // Every listed key gets an entry even without matching values, so an added empty key still
    // shows as a difference.
    for (const std::string& key : reg::ListKeys(root)) {
        std::map<std::string, StoredValue>& values = snapshot[key];
        // Only vocabulary names are read, so values under the input's own names never appear.
        for (const std::string& name : vocabulary.valueNames) {
            StoredValue value;
            if (reg::GetValue(root, key, name, &value.type, &value.data)) {
                values[Fold(name)] = value;
            }
        }
    }
    return snapshot;
}

const std::map<std::string, StoredValue>* FindKey(const RegistrySnapshot& snapshot, const std::string& path) {
    const std::string normal = NormalisedPath(path);
    for (const auto& entry : snapshot) {
        if (NormalisedPath(entry.first) == normal) {
            return &entry.second;
        }
    }
    return nullptr;
}

RegistrySnapshot Subtree(const RegistrySnapshot& snapshot, const std::string& path) {
    const std::string folded = NormalisedPath(path);
    RegistrySnapshot subtree;
    for (const auto& entry : snapshot) {
        const std::string key = NormalisedPath(entry.first);
        // The key itself, or keys starting with the path plus a separator, so a\bc is not taken as
        // below a\b.
        if (key == folded || key.compare(0, folded.size() + 1, folded + '\\') == 0) {
            subtree.insert(entry);
        }
    }
    return subtree;
}

}  // namespace kq::fuzz
