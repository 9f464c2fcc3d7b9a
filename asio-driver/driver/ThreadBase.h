// The thread classes: CThreadBase holds a running thread, CUsrThread adds the
// start-up handshake and the quit and user events, and its ThreadMain is the
// body of a thread that waits on those two events only. CAsioTh (AsioTh.h)
// derives from CUsrThread.
#pragma once

#include <cstdint>

#include "asio-driver/driver/OwnedEvent.h"
#include "platform/Platform.h"

namespace kq::asio {

class CThreadBase {
public:
    CThreadBase() = default;
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    bool IsRunning() const { return m_hThread != nullptr; }
    uint32_t ThreadId() const { return m_threadId; }

protected:
    ~CThreadBase() = default;

    plat::Handle m_hThread = nullptr;
    uint32_t m_threadId = 0;
    plat::Handle m_hStartEvent = nullptr;  // only while StartThread runs
};

class CUsrThread : public CThreadBase {
public:
    CUsrThread() = default;
    virtual ~CUsrThread();

    // The thread body. This one raises the thread to time-critical priority
    // and waits on the quit and user events only.
    virtual int32_t ThreadMain();
    // The quit event fired; nonzero ends the thread.
    virtual int32_t OnQuit();
    // The user event fired (CUsrThread's body only).
    virtual int32_t OnUserEvent();

    // Starts the thread and returns once it runs. False when an event or the
    // thread cannot be created.
    bool StartThread();
    // Ends the thread (waiting for it) and closes the quit and user events.
    void StopThread();

    plat::Handle QuitEvent() const { return m_hQuitEvent.Get(); }
    plat::Handle UserEvent() const { return m_hUserEvent.Get(); }

protected:
    // Waits on the quit and user events only, calling OnQuit and OnUserEvent.
    int32_t WaitForQuitOrUser();

    OwnedEvent m_hQuitEvent;
    OwnedEvent m_hUserEvent;

private:
    static uint32_t ThreadEntry(void* self);
};

}  // namespace kq::asio
