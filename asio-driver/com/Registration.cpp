#include "asio-driver/com/Registration.h"

#include "asio-driver/com/RegistryTree.h"
#include "platform/Registry.h"

namespace kq::asio::com {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ClassKeyPath(const std::string& classIdText) { return JoinKeyPath(kClassesKey, classIdText); }

}  // namespace

std::string ServerPath(const std::string& systemFolder, const std::string& dllFileName) {
    if (systemFolder.empty()) {
        return std::string();
    }
    std::string folder = systemFolder;
    if (folder.back() == '\\') {
        folder.pop_back();
    }
    return folder + "\\" + dllFileName;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool ClassKeyNamesServer(const std::string& classIdText, const std::string& serverPath) {
    std::string stored;
    return ReadStringValue(plat::RegClassesRoot(), JoinKeyPath(ClassKeyPath(classIdText), kInprocServerKey),
                           nullptr, kServerPathBytes, &stored) &&
           SameTextIgnoringCase(stored, serverPath);
}

bool WriteRegistration(const std::string& systemFolder, const std::string& classIdText,
                       const std::string& dllFileName, const std::string& listEntryName,
                       const std::string& description) {
    const std::string serverPath = ServerPath(systemFolder, dllFileName);
    if (serverPath.empty()) {
        return false;
    }
    const plat::RegKey classes = plat::RegClassesRoot();
    const plat::RegKey machine = plat::RegLocalMachine();
    const std::string classKey = ClassKeyPath(classIdText);
    const std::string serverKey = JoinKeyPath(classKey, kInprocServerKey);
    bool ok = true;

    // A class key written for another server path is never touched; ours is
    // written anew.
    bool writeClassKey = true;
    if (KeyExists(classes, classKey)) {
        writeClassKey = ClassKeyNamesServer(classIdText, serverPath);
        if (writeClassKey) {
            ok = (DeleteSubkeyTree(classes, kClassesKey, classIdText) == 1) && ok;
        }
    }
    if (writeClassKey) {
        ok = (CreateSubkeyIfMissing(classes, kClassesKey, classIdText) == 1) && ok;
        ok = (SetStringValue(classes, classKey, nullptr, description) == 1) && ok;
        ok = (CreateSubkeyIfMissing(classes, classKey, kInprocServerKey) == 1) && ok;
        ok = (SetStringValue(classes, serverKey, nullptr, serverPath) == 1) && ok;
        ok = (SetStringValue(classes, serverKey, kThreadingModelValue, kThreadingModel) == 1) && ok;
    }

    // The list entry is replaced as a whole.
    const std::string entryKey = JoinKeyPath(kAsioListKey, listEntryName);
    if (!KeyExists(machine, kAsioListKey)) {
        ok = (CreateSubkeyIfMissing(machine, kSoftwareKey, kAsioListName) == 1) && ok;
    } else if (KeyExists(machine, entryKey)) {
        ok = (DeleteSubkeyTree(machine, kAsioListKey, listEntryName) == 1) && ok;
    }
    ok = (CreateSubkeyIfMissing(machine, kAsioListKey, listEntryName) == 1) && ok;
    ok = (SetStringValue(machine, entryKey, kListClassIdValue, classIdText) == 1) && ok;
    ok = (SetStringValue(machine, entryKey, kListDescriptionValue, description) == 1) && ok;
    return ok;
}

bool RemoveRegistration(const std::string& systemFolder, const std::string& classIdText,
                        const std::string& dllFileName, const std::string& listEntryName) {
    const plat::RegKey classes = plat::RegClassesRoot();
    const plat::RegKey machine = plat::RegLocalMachine();
    bool ok = true;

    const std::string serverPath = ServerPath(systemFolder, dllFileName);
    if (KeyExists(classes, ClassKeyPath(classIdText)) && !serverPath.empty() &&
        ClassKeyNamesServer(classIdText, serverPath)) {
        ok = (DeleteSubkeyTree(classes, kClassesKey, classIdText) == 1) && ok;
    }

    const std::string entryKey = JoinKeyPath(kAsioListKey, listEntryName);
    if (KeyExists(machine, kAsioListKey) && KeyExists(machine, entryKey)) {
        ok = (DeleteSubkeyTree(machine, kAsioListKey, listEntryName) == 1) && ok;
    }
    return ok;
}

}  // namespace kq::asio::com
