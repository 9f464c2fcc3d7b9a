/*
 * Writes and removes the driver's registration: the COM class key under the classes root and the
 * entry in the machine's ASIO driver list. ClassKeyStateOf classifies an existing class key by the
 * server path it stores. Both WriteRegistration and RemoveRegistration use that state to decide
 * whether the key is deleted, rewritten or left alone. Each step's result is folded in as `(step
 * == 1) && ok`, with the step first, so a failed step never keeps the later steps from running.
 */
#include "asio-driver/com/Registration.h"

#include "asio-driver/com/RegistryTree.h"
#include "platform/Platform.h"
#include "platform/Registry.h"

namespace kq::asio::com {

namespace {

std::string ClassKeyPath(const std::string& classIdText) { return JoinKeyPath(kClassesKey, classIdText); }

}  // namespace

// Example: "C:\Windows\System32\" and "d.dll" give "C:\Windows\System32\d.dll". Only one trailing
// backslash is removed. An empty folder gives an empty path, which the callers treat as an unknown
// folder.
std::string ServerPath(const std::string& systemFolder, const std::string& dllFileName) {
    if (systemFolder.empty()) {
        return std::string();
    }
    std::string folder = systemFolder;
    // The folder is known to be non-empty here, so back() has a character to read.
    if (folder.back() == '\\') {
        folder.pop_back();
    }
    return folder + "\\" + dllFileName;
}

ClassKeyState ClassKeyStateOf(const std::string& classIdText, const std::string& serverPath) {
    const plat::RegKey classes = plat::RegClassesRoot();
    // A missing class key is reported before anything below it is read.
    if (!KeyExists(classes, ClassKeyPath(classIdText))) {
        return ClassKeyState::Absent;
    }
    const std::string serverKey = JoinKeyPath(ClassKeyPath(classIdText), kInprocServerKey);
    std::string stored;
    // A null value name reads the default value of InprocServer32. kServerPathBytes (360) accepts
    // stored paths of up to 359 bytes plus the terminator.
    if (ReadStringValue(classes, serverKey, nullptr, kServerPathBytes, &stored)) {
        // An empty path could load nothing, so it counts as damage rather than as another server's
        // path.
        if (stored.empty()) {
            return ClassKeyState::Damaged;
        }
        // SameFilePath does the comparison, so two spellings of the same file count as ours.
        return plat::SameFilePath(stored, serverPath) ? ClassKeyState::Ours : ClassKeyState::Other;
    }
    // Not readable: a missing key or value is damage; anything else is a path
    // that cannot be compared.
    return KeyExists(classes, serverKey) && ValueExists(classes, serverKey, nullptr) ? ClassKeyState::Unreadable
                                                                                      : ClassKeyState::Damaged;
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

    // A class key written for another server path is never touched; ours,
    // and one left damaged (by an earlier registration that failed half-way),
    // is written anew. One whose path cannot be read is left, and reported.
    bool writeClassKey = true;
    switch (ClassKeyStateOf(classIdText, serverPath)) {
    case ClassKeyState::Absent:
        break;
    case ClassKeyState::Ours:
    case ClassKeyState::Damaged:
        // The whole class key is deleted before it is written again, so no value from the earlier
        // registration survives.
        ok = (DeleteSubkeyTree(classes, kClassesKey, classIdText) == 1) && ok;
        break;
    case ClassKeyState::Other:
        writeClassKey = false;
        break;
    case ClassKeyState::Unreadable:
        writeClassKey = false;
        ok = false;
        break;
    }
    // The order matters: each key is created before the values set in it, and InprocServer32 is
    // created under the class key before the server path and threading model are stored there.
    if (writeClassKey) {
        ok = (CreateSubkeyIfMissing(classes, kClassesKey, classIdText) == 1) && ok;
        ok = (SetStringValue(classes, classKey, nullptr, description) == 1) && ok;
        ok = (CreateSubkeyIfMissing(classes, classKey, kInprocServerKey) == 1) && ok;
        ok = (SetStringValue(classes, serverKey, nullptr, serverPath) == 1) && ok;
        ok = (SetStringValue(classes, serverKey, kThreadingModelValue, kThreadingModel) == 1) && ok;
    }

    // The list entry is replaced as a whole.
    const std::string entryKey = JoinKeyPath(kAsioListKey, listEntryName);
    // With no SOFTWARE\ASIO key, it is created first, since CreateSubkeyIfMissing needs the parent
    // to exist. An existing entry is deleted so that only the two values written below remain.
    if (!KeyExists(machine, kAsioListKey)) {
        ok = (CreateSubkeyIfMissing(machine, kSoftwareKey, kAsioListName) == 1) && ok;
    } else if (KeyExists(machine, entryKey)) {
        ok = (DeleteSubkeyTree(machine, kAsioListKey, listEntryName) == 1) && ok;
    }
    // If the delete above failed, this still reports success for an entry that already exists,
    // while ok already carries the failure.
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

    // (An unknown system folder gives an empty server path, which names no
    // class key: only a damaged one goes then.)
    const std::string serverPath = ServerPath(systemFolder, dllFileName);
    const ClassKeyState classKey = ClassKeyStateOf(classIdText, serverPath);
    if (classKey == ClassKeyState::Ours || classKey == ClassKeyState::Damaged) {
        ok = (DeleteSubkeyTree(classes, kClassesKey, classIdText) == 1) && ok;
    } else if (classKey != ClassKeyState::Absent) {
        // This covers Other and Unreadable: the key is left in place, and the result is false.
        ok = false;  // the class id stays registered: reported
    }

    const std::string entryKey = JoinKeyPath(kAsioListKey, listEntryName);
    // The list key is tested before the entry under it, so a missing list counts as nothing to
    // remove, not as a failure.
    if (KeyExists(machine, kAsioListKey) && KeyExists(machine, entryKey)) {
        ok = (DeleteSubkeyTree(machine, kAsioListKey, listEntryName) == 1) && ok;
    }
    return ok;
}

}  // namespace kq::asio::com
