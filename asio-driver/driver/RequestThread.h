// CRequestThread: a thread of the driver that sends the requests which must
// outlive the thread that asked for them.
//
// The kernel driver's handles have no completion port, so the system
// cancels a pending request when the thread that issued it ends. A mapping
// request stays pending for as long as its buffers exist, and the host's
// thread that called createBuffers may end long before: the driver issues
// the request from this thread instead, which lives as long as the device
// set. It runs at normal priority and waits for work (the user event).
#pragma once

#include <cstdint>

#include "asio-driver/driver/OwnedEvent.h"
#include "asio-driver/driver/ThreadBase.h"
#include "platform/Platform.h"

namespace kq::asio {

class CRequestThread final : public CUsrThread {
public:
    using Job = void (*)(void* context);

    CRequestThread() = default;
    ~CRequestThread() override;

    // Starts the thread unless it runs. False when it cannot be started.
    bool Start();
    // Ends the thread. Requests it issued that are still pending are then
    // cancelled by the system: the driver ends them first.
    void Stop();
    // Runs the job on this thread and returns once it is done. False (the
    // job not run) when the thread does not run. One job at a time.
    bool Run(Job job, void* context);

    int32_t ThreadMain() override;
    int32_t OnUserEvent() override;

private:
    plat::CriticalSection m_runLock;
    OwnedEvent m_doneEvent;
    Job m_job = nullptr;
    void* m_context = nullptr;
};

}  // namespace kq::asio
