// The in-memory registry of the POSIX build. Keys are case-insensitive like
// Windows keys; strings are kept as UTF-16LE bytes, as Windows keeps them, and
// the A-suffixed calls convert on the way in and out.
#include "platform/Platform.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace kq::plat {

namespace {

// Lowers each byte with std::tolower under the current C locale; the result is the map key, which
// makes lookups case-insensitive while names keep their written spelling.
std::string Fold(const std::string& name) {
    std::string out = name;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// data holds the stored bytes; string types hold UTF-16LE units, including whatever terminator was
// stored.
struct Value {
    std::string name;  // as written
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

// A key owns its children; parent is null only for the three roots. denied is inherited: IsDenied
// checks every ancestor.
struct Key {
    std::string name;  // as written
    Key* parent = nullptr;
    bool denied = false;
    std::map<std::string, std::unique_ptr<Key>> children;  // by folded name
    std::map<std::string, Value> values;                   // by folded name
};

// key becomes null when the key is deleted while the handle stays open; Resolve then returns null
// for it.
struct Open {
    Key* key;
    uint32_t access;
};

// Guards the roots, every key below them, g_open and g_nextHandle.
std::mutex g_mutex;
// Index 0 is the classes root, 1 the local machine, 2 the current user, matching kRootValues and
// the Reg*Root functions.
Key g_roots[3];
std::map<RegKey, Open> g_open;  // open handles
// Handles grow by 4 from here and are never reused, not even after Clear, so a closed handle
// cannot name a later key.
uintptr_t g_nextHandle = 0x1000;

// Predefined roots carry their Win32 values.
const uintptr_t kRootValues[3] = {0x80000000u, 0x80000002u, 0x80000001u};

// A predefined root is recognised by its pointer value alone; it is never in g_open.
Key* RootOf(RegKey key) {
    for (int i = 0; i < 3; ++i) {
        if (reinterpret_cast<uintptr_t>(key) == kRootValues[i]) {
            return &g_roots[i];
        }
    }
    return nullptr;
}

// Resolves an open or predefined key. access receives what it was opened with.
Key* Resolve(RegKey key, uint32_t* access) {
    // A root always grants full access, whatever the caller asked for.
    if (Key* root = RootOf(key)) {
        *access = kKeyAllAccess;
        return root;
    }
    auto it = g_open.find(key);
    if (it == g_open.end()) {
        return nullptr;
    }
    *access = it->second.access;
    return it->second.key;
}

// Empty segments are dropped, so "a\\\\b\\" gives {"a", "b"} and an empty path gives no parts,
// which makes Walk return the key it started from.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '\\') {
            if (!current.empty()) {
                parts.push_back(current);
            }
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        parts.push_back(current);
    }
    return parts;
}

// With create, every missing level is made with the spelling given; a key that already exists
// keeps its first spelling. Without create, the walk stops with null at the first missing part.
Key* Walk(Key* from, const std::string& path, bool create) {
    Key* key = from;
    for (const auto& part : SplitPath(path)) {
        auto it = key->children.find(Fold(part));
        if (it == key->children.end()) {
            if (!create) {
                return nullptr;
            }
            auto child = std::make_unique<Key>();
            child->name = part;
            child->parent = key;
            it = key->children.emplace(Fold(part), std::move(child)).first;
        }
        key = it->second.get();
    }
    return key;
}

bool IsDenied(const Key* key) {
    for (const Key* k = key; k != nullptr; k = k->parent) {
        if (k->denied) {
            return true;
        }
    }
    return false;
}

RegKey NewHandle(Key* key, uint32_t access) {
    RegKey handle = reinterpret_cast<RegKey>(g_nextHandle);
    g_nextHandle += 4;
    g_open[handle] = Open{key, access};
    return handle;
}

// Low byte first for each unit; no terminator is added here.
std::vector<uint8_t> Utf16Bytes(const WString& text) {
    std::vector<uint8_t> out;
    for (WChar c : text) {
        auto u = static_cast<uint16_t>(c);
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

bool IsString(uint32_t type) { return type == kRegSz || type == 2 /* REG_EXPAND_SZ */; }

// An existing key opens without any create right on the parent. Only a missing key needs the
// create-subkey right and a parent that is not denied, and then all of its missing levels are made
// at once. The new handle carries the requested access, not the parent's.
long OpenImpl(RegKey parent, const std::string& subKey, uint32_t access, RegKey* result, bool create) {
    if (result == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t parentAccess = 0;
    Key* base = Resolve(parent, &parentAccess);
    if (base == nullptr) {
        return kErrorInvalidHandle;
    }
    Key* existing = Walk(base, subKey, false);
    if (existing == nullptr) {
        if (!create) {
            return kErrorFileNotFound;
        }
        if (IsDenied(base) || (parentAccess & kKeyCreateSubKey) == 0) {
            return kErrorAccessDenied;
        }
        existing = Walk(base, subKey, true);
    }
    if (IsDenied(existing)) {
        return kErrorAccessDenied;
    }
    *result = NewHandle(existing, access);
    return kErrorSuccess;
}

// Reading runs in this order: handle, then query right, then name. Only the narrow call converts
// strings; wide calls and non-string types get the stored bytes unchanged.
long QueryImpl(RegKey key, const std::string& name, uint32_t* type, void* data, uint32_t* bytes, bool wide) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t access = 0;
    Key* k = Resolve(key, &access);
    if (k == nullptr) {
        return kErrorInvalidHandle;
    }
    if ((access & kKeyQueryValue) == 0) {
        return kErrorAccessDenied;
    }
    auto it = k->values.find(Fold(name));
    if (it == k->values.end()) {
        return kErrorFileNotFound;
    }
    std::vector<uint8_t> out = it->second.data;
    if (!wide && IsString(it->second.type)) {
        // UTF-16 to single-byte text, one unit per byte (an odd byte is dropped)
        std::vector<uint8_t> narrow;
        // Each UTF-16 unit becomes one byte, and a unit above 0xFF becomes '?'. For example 41 00
        // 3A 26 00 00 gives 'A', '?', 0: three bytes.
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            uint16_t u = static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
            narrow.push_back(u < 0x100 ? static_cast<uint8_t>(u) : static_cast<uint8_t>('?'));
        }
        out.swap(narrow);
    }
    if (type != nullptr) {
        *type = it->second.type;
    }
    // With no size pointer, only the type can be asked for; a data buffer without a size is
    // refused.
    if (bytes == nullptr) {
        return data == nullptr ? kErrorSuccess : kErrorInvalidParameter;
    }
    const auto size = static_cast<uint32_t>(out.size());
    if (data == nullptr) {
        *bytes = size;
        return kErrorSuccess;
    }
    // When the buffer is too small, the needed size is written back and nothing is copied.
    if (*bytes < size) {
        *bytes = size;
        return kErrorMoreData;
    }
    if (size != 0) {
        std::memcpy(data, out.data(), size);
    }
    *bytes = size;
    return kErrorSuccess;
}

}  // namespace

RegKey RegClassesRoot() { return reinterpret_cast<RegKey>(kRootValues[0]); }
RegKey RegLocalMachine() { return reinterpret_cast<RegKey>(kRootValues[1]); }
RegKey RegCurrentUser() { return reinterpret_cast<RegKey>(kRootValues[2]); }

long RegOpenKeyA(RegKey parent, const char* subKey, uint32_t access, RegKey* result) {
    return OpenImpl(parent, subKey != nullptr ? subKey : "", access, result, false);
}

long RegOpenKeyW(RegKey parent, const WChar* subKey, uint32_t access, RegKey* result) {
    return OpenImpl(parent, subKey != nullptr ? Narrow(subKey) : "", access, result, false);
}

long RegCreateKeyA(RegKey parent, const char* subKey, uint32_t access, RegKey* result) {
    return OpenImpl(parent, subKey != nullptr ? subKey : "", access, result, true);
}

// The value replaces any value whose name folds the same, and the stored name takes the new
// spelling. A null name means the unnamed value.
long RegSetValueA(RegKey key, const char* name, uint32_t type, const void* data, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t access = 0;
    Key* k = Resolve(key, &access);
    if (k == nullptr) {
        return kErrorInvalidHandle;
    }
    if ((access & kKeySetValue) == 0) {
        return kErrorAccessDenied;
    }
    // A null buffer is allowed only with zero bytes, which stores an empty value.
    if (data == nullptr && bytes != 0) {
        return kErrorInvalidParameter;
    }
    Value value;
    value.name = name != nullptr ? name : "";
    value.type = type;
    const auto* p = static_cast<const uint8_t*>(data);
    if (IsString(type)) {
        // Each byte becomes one unit with a zero high byte, so bytes counts characters, including
        // any terminator the caller passes.
        for (uint32_t i = 0; i < bytes; ++i) {  // single-byte text widened as Latin-1
            value.data.push_back(p[i]);
            value.data.push_back(0);
        }
    } else if (bytes != 0) {
        value.data.assign(p, p + bytes);
    }
    k->values[Fold(value.name)] = value;
    return kErrorSuccess;
}

long RegQueryValueA(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* bytes) {
    return QueryImpl(key, name != nullptr ? name : "", type, data, bytes, false);
}

long RegQueryValueW(RegKey key, const WChar* name, uint32_t* type, void* data, uint32_t* bytes) {
    return QueryImpl(key, name != nullptr ? Narrow(name) : "", type, data, bytes, true);
}

// Indexes follow the folded-name order of the map, not creation order.
long RegEnumKeyA(RegKey key, uint32_t index, char* name, uint32_t* nameChars) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t access = 0;
    Key* k = Resolve(key, &access);
    if (k == nullptr) {
        return kErrorInvalidHandle;
    }
    if ((access & kKeyEnumerateSubKeys) == 0) {
        return kErrorAccessDenied;
    }
    if (name == nullptr || nameChars == nullptr) {
        return kErrorInvalidParameter;
    }
    if (index >= k->children.size()) {
        return kErrorNoMoreItems;
    }
    auto it = k->children.begin();
    std::advance(it, index);
    const std::string& childName = it->second->name;
    // nameChars is the buffer size including the terminator on entry and the name length without
    // it on success. "Abc" needs 4, and a size of 3 returns more-data with nameChars unchanged.
    if (childName.size() + 1 > *nameChars) {
        return kErrorMoreData;
    }
    std::memcpy(name, childName.c_str(), childName.size() + 1);
    *nameChars = static_cast<uint32_t>(childName.size());
    return kErrorSuccess;
}

long RegDeleteKeyA(RegKey parent, const char* subKey) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t access = 0;
    Key* base = Resolve(parent, &access);
    if (base == nullptr) {
        return kErrorInvalidHandle;
    }
    Key* target = Walk(base, subKey != nullptr ? subKey : "", false);
    if (target == nullptr) {
        return kErrorFileNotFound;
    }
    // target == base refuses an empty or all-separator subKey, so a key cannot delete itself and a
    // root is never deleted.
    if (target == base || target->parent == nullptr || IsDenied(target) || !target->children.empty()) {
        return kErrorAccessDenied;  // Windows refuses a key that still has subkeys
    }
    // Handles still open on the key go stale, as on Windows: they must still
    // be closed, and every other use of them fails.
    for (auto& entry : g_open) {
        if (entry.second.key == target) {
            entry.second.key = nullptr;
        }
    }
    // Erasing the owning pointer destroys the key; the handles above already point to null, not to
    // freed memory.
    target->parent->children.erase(Fold(target->name));
    return kErrorSuccess;
}

long RegCloseKey(RegKey key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Closing a root always succeeds and changes nothing.
    if (RootOf(key) != nullptr) {
        return kErrorSuccess;
    }
    // A stale handle still closes; a second close of the same handle fails.
    return g_open.erase(key) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

namespace fake_registry {

// Roots stay, but lose their keys, values and denial; every open handle is forgotten.
void Clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& root : g_roots) {
        root.children.clear();
        root.values.clear();
        root.denied = false;
    }
    g_open.clear();
}

// Walks from a root only and ignores denial and access rights.
bool KeyExists(RegKey root, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Key* base = RootOf(root);
    return base != nullptr && Walk(base, path, false) != nullptr;
}

namespace {
// Depth first, each path made of the written names joined by backslashes.
void Collect(const Key& key, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& child : key.children) {
        std::string path = prefix.empty() ? child.second->name : prefix + "\\" + child.second->name;
        out.push_back(path);
        Collect(*child.second, path, out);
    }
}
}  // namespace

std::vector<std::string> ListKeys(RegKey root) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    if (Key* base = RootOf(root)) {
        Collect(*base, "", out);
    }
    // Sorted by raw bytes of the written names, so capitals come before small letters.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the stored bytes as they are, with no string conversion, regardless of denial.
bool GetValue(RegKey root, const std::string& path, const std::string& name, uint32_t* type,
              std::vector<uint8_t>* data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Key* base = RootOf(root);
    Key* key = base != nullptr ? Walk(base, path, false) : nullptr;
    if (key == nullptr) {
        return false;
    }
    auto it = key->values.find(Fold(name));
    if (it == key->values.end()) {
        return false;
    }
    if (type != nullptr) {
        *type = it->second.type;
    }
    if (data != nullptr) {
        *data = it->second.data;
    }
    return true;
}

// Creates the whole path if needed; an unknown root does nothing.
void PutValue(RegKey root, const std::string& path, const std::string& name, uint32_t type,
              const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Key* base = RootOf(root);
    if (base == nullptr) {
        return;
    }
    Key* key = Walk(base, path, true);
    Value value;
    value.name = name;
    value.type = type;
    value.data = data;
    key->values[Fold(name)] = value;
}

void PutStringA(RegKey root, const std::string& path, const std::string& name, const std::string& text) {
    // Goes through Widen and then stores as a wide string.
    PutStringW(root, path, name, Widen(text));
}

void PutStringW(RegKey root, const std::string& path, const std::string& name, const WString& text) {
    WString withZero = text;
    // The stored data includes the zero unit: "ab" becomes 61 00 62 00 00 00, six bytes.
    withZero.push_back(0);
    PutValue(root, path, name, kRegSz, Utf16Bytes(withZero));
}

void SetDenied(RegKey root, const std::string& path, bool denied) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Key* base = RootOf(root);
    if (base == nullptr) {
        return;
    }
    // Creates the key if missing; the flag then also covers every key below it.
    Walk(base, path, true)->denied = denied;
}

int OpenKeyCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Stale handles to deleted keys are counted until closed.
    return static_cast<int>(g_open.size());
}

}  // namespace fake_registry

}  // namespace kq::plat
