// Self-registration of the driver: its COM class key and its entry in the
// system's list of ASIO drivers.
//
//   HKCR\CLSID\{class id}                       default = description
//   HKCR\CLSID\{class id}\InprocServer32        default = server path,
//                                               ThreadingModel = Apartment
//   HKLM\SOFTWARE\ASIO\<list entry>             CLSID = {class id},
//                                               Description = description
#pragma once

#include <cstdint>
#include <string>

namespace kq::asio::com {

constexpr char kClassesKey[] = "CLSID";
constexpr char kInprocServerKey[] = "InprocServer32";
constexpr char kThreadingModelValue[] = "ThreadingModel";
constexpr char kThreadingModel[] = "Apartment";
constexpr char kSoftwareKey[] = "SOFTWARE";
constexpr char kAsioListName[] = "ASIO";
constexpr char kAsioListKey[] = "SOFTWARE\\ASIO";
constexpr char kListClassIdValue[] = "CLSID";
constexpr char kListDescriptionValue[] = "Description";
// A stored server path is compared only when it is shorter than this.
constexpr uint32_t kServerPathBytes = 360;

// The system folder (one trailing backslash removed), a backslash and the
// DLL file name. Empty when the folder is empty.
std::string ServerPath(const std::string& systemFolder, const std::string& dllFileName);

// What the class key holds.
enum class ClassKeyState {
    Absent,      // no class key
    Ours,        // it names this server path (compared as the file system
                 // compares paths: short names resolved, letter case ignored)
    Other,       // it names another server path
    Damaged,     // no InprocServer32 key, or no server path in it: nothing can
                 // be loaded through it
    Unreadable,  // a server path that cannot be read (360 bytes or more, or the
                 // query fails)
};
ClassKeyState ClassKeyStateOf(const std::string& classIdText, const std::string& serverPath);


// Writes the class key (anew when it is ours or damaged; left alone when it
// names another server path or its path cannot be read) and replaces the list
// entry. True when everything it set out to write is in place; false when the
// system folder is unknown, a step failed (the other steps still run) or an
// unreadable class key was left.
bool WriteRegistration(const std::string& systemFolder, const std::string& classIdText,
                       const std::string& dllFileName, const std::string& listEntryName,
                       const std::string& description);

// Removes the class key (when it names this server path or is damaged) and
// the list entry; HKLM\SOFTWARE\ASIO itself stays. True when nothing is left:
// false also when a class key of another (or an unreadable) server path stays.
bool RemoveRegistration(const std::string& systemFolder, const std::string& classIdText,
                        const std::string& dllFileName, const std::string& listEntryName);

}  // namespace kq::asio::com
