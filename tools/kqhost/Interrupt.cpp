#include "tools/kqhost/Interrupt.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace kq::host {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

#if defined(_WIN32)
std::atomic<bool> g_handled{false};
// A console that is being closed ends the process when the handler returns;
// the handler holds it this long at most, so that the files are closed first.
constexpr DWORD kCloseGraceMs = 4000;
constexpr DWORD kCloseStepMs = 10;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_interrupted.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (DWORD waited = 0; !g_handled.load() && waited < kCloseGraceMs; waited += kCloseStepMs) {
            ::Sleep(kCloseStepMs);
        }
    }
    return TRUE;
}
#else
void OnSignal(int) { g_interrupted.store(true); }
#endif

}  // namespace

const std::atomic<bool>& InstallInterruptHandlers() {
#if defined(_WIN32)
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
    return g_interrupted;
}

void InterruptHandled() {
#if defined(_WIN32)
    g_handled.store(true);
#endif
}

}  // namespace kq::host
