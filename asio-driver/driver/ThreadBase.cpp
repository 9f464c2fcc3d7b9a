/*
 * Gives the driver's threads a shared life cycle. StartThread creates the auto-reset quit and user
 * events, starts the thread at ThreadEntry and waits until the thread signals it has begun.
 * ThreadEntry calls the virtual ThreadMain, whose default loop dispatches to OnQuit and
 * OnUserEvent. StopThread signals quit, waits for the thread without a time limit and closes the
 * events.
 */
#include "asio-driver/driver/ThreadBase.h"

namespace kq::asio {

CUsrThread::~CUsrThread() { StopThread(); }

uint32_t CUsrThread::ThreadEntry(void* self) {
    auto* thread = static_cast<CUsrThread*>(self);
    // Signalled before ThreadMain, so StartThread returns only once the new thread is executing.
    plat::SetEvent(thread->m_hStartEvent);
    return static_cast<uint32_t>(thread->ThreadMain());
}

int32_t CUsrThread::ThreadMain() {
    plat::SetCurrentThreadTimeCritical();
    return WaitForQuitOrUser();
}

// Returns only when OnQuit gives a nonzero result. OnUserEvent's result is ignored, and any other
// wait result simply loops.
int32_t CUsrThread::WaitForQuitOrUser() {
    for (;;) {
        const plat::Handle waitHandles[2] = {m_hQuitEvent.Get(), m_hUserEvent.Get()};
        const uint32_t result = plat::WaitForAny(2, waitHandles, plat::kInfinite);
        if (result == plat::kWaitObject0) {
            if (OnQuit() != 0) {
                return 1;
            }
        } else if (result == plat::kWaitObject0 + 1) {
            OnUserEvent();
        }
    }
}

int32_t CUsrThread::OnQuit() { return 1; }

int32_t CUsrThread::OnUserEvent() { return 1; }

// Does nothing when a thread handle already exists. Events that already exist are reused.
bool CUsrThread::StartThread() {
    if (m_hThread != nullptr) {
        return true;
    }
    // If either event cannot be created, both are closed, so the next start begins with neither.
    if ((!m_hQuitEvent.Exists() && !m_hQuitEvent.Create(false)) ||
        (!m_hUserEvent.Exists() && !m_hUserEvent.Create(false))) {
        m_hQuitEvent.Close();
        m_hUserEvent.Close();
        return false;
    }
    m_hStartEvent = plat::NewEvent(false);
    if (m_hStartEvent == nullptr) {
        return false;
    }
    m_hThread = plat::CreateThread(&CUsrThread::ThreadEntry, this, &m_threadId);
    if (m_hThread != nullptr) {
        plat::WaitForOne(m_hStartEvent, plat::kInfinite);
    } else {
        m_threadId = 0;
    }
    plat::CloseHandle(m_hStartEvent);
    m_hStartEvent = nullptr;
    return m_hThread != nullptr;
}

// Can run when no thread exists: it then only closes the events. The unbounded wait requires
// OnQuit to end ThreadMain.
void CUsrThread::StopThread() {
    if (m_hQuitEvent.Exists()) {
        plat::SetEvent(m_hQuitEvent.Get());
    }
    if (m_hThread != nullptr) {
        plat::WaitForOne(m_hThread, plat::kInfinite);
        plat::CloseHandle(m_hThread);
    }
    m_hThread = nullptr;
    m_threadId = 0;
    m_hQuitEvent.Close();
    m_hUserEvent.Close();
}

}  // namespace kq::asio
