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

// ASCII letters compared without case; every other byte exactly.
bool SameTextIgnoringCase(const std::string& a, const std::string& b);

// Whether the class key holds this server path. False when the key or its
// stored path is missing or unreadable.
bool ClassKeyNamesServer(const std::string& classIdText, const std::string& serverPath);

// Writes the class key (unless it belongs to another server path) and
// replaces the list entry. True when everything it set out to write is in
// place; false when the system folder is unknown or a step failed (the other
// steps still run).
bool WriteRegistration(const std::string& systemFolder, const std::string& classIdText,
                       const std::string& dllFileName, const std::string& listEntryName,
                       const std::string& description);

// Removes the class key (only when it names this server path) and the list
// entry; HKLM\SOFTWARE\ASIO itself stays. True when nothing that should go
// is left.
bool RemoveRegistration(const std::string& systemFolder, const std::string& classIdText,
                        const std::string& dllFileName, const std::string& listEntryName);

}  // namespace kq::asio::com
