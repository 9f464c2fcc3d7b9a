/*
 * Implements the registry helpers used by self-registration on top of the platform registry layer.
 * Each key is opened into a RegKeyOwner local, so every handle's lifetime follows that local's
 * scope. The helpers report 1/0 or bool to the registration code. DeleteKeyTree instead passes
 * registry error codes up through its recursion.
 */
#include "asio-driver/com/RegistryTree.h"

#include <cstring>
#include <vector>

namespace kq::asio::com {

using plat::RegKeyOwner;

std::string JoinKeyPath(const std::string& parent, const std::string& name) { return parent + "\\" + name; }

bool KeyExists(plat::RegKey root, const std::string& path) {
    RegKeyOwner key;
    // Existence means "can be opened for reading": a key that exists but refuses read access
    // counts as absent.
    return plat::RegOpenKeyA(root, path.c_str(), plat::kKeyRead, key.Receive()) == plat::kErrorSuccess;
}

int CreateSubkeyIfMissing(plat::RegKey root, const std::string& parent, const std::string& name) {
    // The existence test comes first, so an existing key succeeds without write access to its
    // parent.
    if (KeyExists(root, JoinKeyPath(parent, name))) {
        return 1;
    }
    RegKeyOwner parentKey;
    // The parent must already exist. A missing parent gives 0, which is why the registration code
    // creates SOFTWARE\ASIO before any entry under it.
    if (plat::RegOpenKeyA(root, parent.c_str(), plat::kKeyAllAccess, parentKey.Receive()) != plat::kErrorSuccess) {
        return 0;
    }
    RegKeyOwner created;
    return plat::RegCreateKeyA(parentKey.Get(), name.c_str(), plat::kKeyAllAccess, created.Receive()) ==
                   plat::kErrorSuccess
               ? 1
               : 0;
}

int SetStringValue(plat::RegKey root, const std::string& keyPath, const char* valueName, const std::string& text) {
    RegKeyOwner key;
    if (plat::RegOpenKeyA(root, keyPath.c_str(), plat::kKeyAllAccess, key.Receive()) != plat::kErrorSuccess) {
        return 0;
    }
    // The byte count includes the terminating zero: "Apartment" (9 characters) is stored as 10
    // bytes.
    const auto bytes = static_cast<uint32_t>(text.size() + 1);
    return plat::RegSetValueA(key.Get(), valueName, plat::kRegSz, text.c_str(), bytes) == plat::kErrorSuccess ? 1
                                                                                                              : 0;
}

long DeleteKeyTree(plat::RegKey parent, const std::string& name) {
    {
        RegKeyOwner key;
        const long opened = plat::RegOpenKeyA(parent, name.c_str(), kKeyTreeDeleteAccess, key.Receive());
        if (opened != plat::kErrorSuccess) {
            return opened;
        }
        // Index 0 again each time: the child found before is gone by then.
        for (;;) {
            char child[256] = {};
            // chars goes in as the buffer size and comes back as the length of the name found. A
            // name too long for 256 bytes fails the enumeration and ends the walk.
            uint32_t chars = sizeof child;
            if (plat::RegEnumKeyA(key.Get(), 0, child, &chars) != plat::kErrorSuccess) {
                break;
            }
            // A name with a zero character in it cannot be spelled here: cut
            // short it names another key, and cut to nothing it opens this
            // very key again. It ends the walk like a failed enumeration.
            if (std::strlen(child) != chars) {
                break;
            }
            // The recursion is as deep as the tree. The first child that cannot be deleted returns
            // its error at once, leaving the rest of the tree in place.
            const long deleted = DeleteKeyTree(key.Get(), child);
            if (deleted != plat::kErrorSuccess) {
                return deleted;
            }
        }
    }
    // Whether the loop ran out of children or stopped early, deleting the key is attempted, and
    // its error code is the result.
    return plat::RegDeleteKeyA(parent, name.c_str());
}

int DeleteSubkeyTree(plat::RegKey root, const std::string& parent, const std::string& name) {
    RegKeyOwner parentKey;
    if (plat::RegOpenKeyA(root, parent.c_str(), plat::kKeyAllAccess, parentKey.Receive()) != plat::kErrorSuccess) {
        return 0;
    }
    return DeleteKeyTree(parentKey.Get(), name) == plat::kErrorSuccess ? 1 : 0;
}

bool ValueExists(plat::RegKey root, const std::string& keyPath, const char* valueName) {
    RegKeyOwner key;
    if (plat::RegOpenKeyA(root, keyPath.c_str(), plat::kKeyRead, key.Receive()) != plat::kErrorSuccess) {
        return false;
    }
    uint32_t size = 0;
    // Only the size is asked for, with no buffer. Any answer except "file not found", such as
    // access denied, counts as present. ClassKeyStateOf relies on this to tell Unreadable from
    // Damaged.
    const long result = plat::RegQueryValueA(key.Get(), valueName, nullptr, nullptr, &size);
    return result != plat::kErrorFileNotFound;
}

bool ReadStringValue(plat::RegKey root, const std::string& keyPath, const char* valueName,
                     uint32_t capacityBytes, std::string* text) {
    RegKeyOwner key;
    // A zero capacity is refused here because capacity - 1 below would wrap around.
    if (capacityBytes == 0 || text == nullptr ||
        plat::RegOpenKeyA(root, keyPath.c_str(), plat::kKeyRead, key.Receive()) != plat::kErrorSuccess) {
        return false;
    }
    uint32_t size = 0;
    // With capacity 360, a value of 359 bytes passes and one of 360 is refused.
    if (plat::RegQueryValueA(key.Get(), valueName, nullptr, nullptr, &size) != plat::kErrorSuccess ||
        size >= capacityBytes) {
        return false;
    }
    // One byte stays free for the terminator, even if the value has grown
    // since its size was asked.
    std::vector<char> buffer(capacityBytes, '\0');
    uint32_t read = capacityBytes - 1;
    if (plat::RegQueryValueA(key.Get(), valueName, nullptr, buffer.data(), &read) != plat::kErrorSuccess ||
        read >= capacityBytes) {
        return false;
    }
    // The terminator is placed at the length actually read, and the assignment copies up to the
    // first zero.
    buffer[read] = '\0';
    *text = buffer.data();
    return true;
}

}  // namespace kq::asio::com
