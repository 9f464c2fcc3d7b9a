// Loads the driver the way a host does and creates the IASIO object.
//
// Windows: the entry under HKLM\SOFTWARE\ASIO gives the class id, and COM
// creates the object (CoCreateInstance with the class id as interface id).
// Elsewhere: the driver's shared library is loaded and its DllGetClassObject
// and class factory create the object.
#pragma once

#include <string>

#include "asio-driver/asio/IAsio.h"

namespace kq::host {

class DriverLoader {
public:
    DriverLoader() = default;
    ~DriverLoader();
    DriverLoader(const DriverLoader&) = delete;
    DriverLoader& operator=(const DriverLoader&) = delete;

    // entryName: the ASIO list entry (Windows) ; libraryPath: the shared
    // library (elsewhere). Null and a message in error() on failure. May be
    // called again for a new object (a host's answer to a reset request).
    IASIO* Create(const std::string& entryName, const std::string& libraryPath);
    const std::string& error() const { return m_error; }

private:
#if defined(_WIN32)
    bool m_comStarted = false;
#else
    void* m_library = nullptr;
#endif
    std::string m_error;
};

}  // namespace kq::host
