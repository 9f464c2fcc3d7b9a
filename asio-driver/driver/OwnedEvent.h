// An event handle that closes its event when it is destroyed or closed.
#pragma once

#include "platform/Platform.h"

namespace kq::asio {

class OwnedEvent {
public:
    OwnedEvent() = default;
    ~OwnedEvent() { Close(); }
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;

    // Unnamed, not signalled. False when the event cannot be created.
    bool Create(bool manualReset) {
        Close();
        m_handle = plat::NewEvent(manualReset);
        return m_handle != nullptr;
    }
    void Close() {
        if (m_handle != nullptr) {
            plat::CloseHandle(m_handle);
            m_handle = nullptr;
        }
    }
    plat::Handle Get() const { return m_handle; }
    bool Exists() const { return m_handle != nullptr; }

private:
    plat::Handle m_handle = nullptr;
};

}  // namespace kq::asio
