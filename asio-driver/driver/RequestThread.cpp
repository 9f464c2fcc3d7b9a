/*
 * Runs one job at a time on its own thread. Run stores the job under m_runLock, signals the user
 * event and blocks on m_doneEvent. The thread's OnUserEvent then runs the job, forgets it and
 * signals done. Start must succeed before Run does anything, and Stop ends the thread and closes
 * the done event.
 */
#include "asio-driver/driver/RequestThread.h"

namespace kq::asio {

CRequestThread::~CRequestThread() { Stop(); }

bool CRequestThread::Start() {
    plat::Lock lock(m_runLock);
    if (IsRunning()) {
        return true;
    }
    if (!m_doneEvent.Exists() && !m_doneEvent.Create(false)) {
        return false;
    }
    return StartThread();
}

void CRequestThread::Stop() {
    plat::Lock lock(m_runLock);
    StopThread();
    m_doneEvent.Close();
}

// The lock stays held through the wait, so a second caller waits until the first job is done.
bool CRequestThread::Run(Job job, void* context) {
    plat::Lock lock(m_runLock);
    if (!IsRunning()) {
        return false;
    }
    m_job = job;
    m_context = context;
    plat::SetEvent(m_hUserEvent.Get());
    plat::WaitForOne(m_doneEvent.Get(), plat::kInfinite);
    return true;
}

int32_t CRequestThread::ThreadMain() { return WaitForQuitOrUser(); }

int32_t CRequestThread::OnUserEvent() {
    if (m_job != nullptr) {
        m_job(m_context);
        m_job = nullptr;
        m_context = nullptr;
    }
    // Signalled even when no job was stored, so a waiting Run does not block forever.
    plat::SetEvent(m_doneEvent.Get());
    return 1;
}

}  // namespace kq::asio
