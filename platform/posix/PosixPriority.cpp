// What a time-critical thread gets on POSIX: real-time round-robin
// scheduling where the process may have it (root, CAP_SYS_NICE or an
// RLIMIT_RTPRIO above zero), else the highest nice level RLIMIT_NICE allows.
// When neither raises the thread, a note goes to stderr once per process.
#include "platform/posix/PosixPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace kq::plat::posix_priority {

namespace {

std::atomic<bool> g_noted{false};

void NoteOnce(const char* what) {
    if (!g_noted.exchange(true)) {
        std::fprintf(stderr, "note: %s\n", what);
    }
}

// The most negative nice value this process may take (Linux: 20 - RLIMIT_NICE).
int LowestNice() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0) {
        return 0;
    }
    const auto allowed = static_cast<long long>(limit.rlim_cur == RLIM_INFINITY ? 40 : limit.rlim_cur);
    return static_cast<int>(std::clamp(20 - allowed, -20LL, 19LL));
}

}  // namespace

Outcome RaiseCurrentThread() {
    sched_param param{};
    // Near the top of the real-time range, leaving the top for the system.
    param.sched_priority = std::max(sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR) - 9);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) {
        return Outcome::RealTime;
    }
#if defined(__linux__)
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));  // nice is per thread on Linux
#else
    const id_t thread = 0;
#endif
    const int current = ::getpriority(PRIO_PROCESS, thread);
    const int lowest = LowestNice();
    if (lowest < current && ::setpriority(PRIO_PROCESS, thread, lowest) == 0) {
        NoteOnce("no real-time scheduling for time-critical threads here; they run at the highest nice level allowed");
        return Outcome::Nice;
    }
    NoteOnce("time-critical threads run at normal priority here (no real-time scheduling, no higher nice level allowed)");
    return Outcome::Unchanged;
}

}  // namespace kq::plat::posix_priority
