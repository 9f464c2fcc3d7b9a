// How a kqhost run ends: the exit status from what happened, so that a run
// that missed halves can never end as a clean one.
#pragma once

#include <cstdint>

namespace kq::host {

constexpr int kExitClean = 0;   // every half delivered (or loss allowed), every file written
constexpr int kExitFailed = 1;  // the session could not run, or its output was lost
constexpr int kExitUsage = 2;
constexpr int kExitLoss = 3;    // halves were missed
constexpr int kExitInterrupted = 4;  // stopped by Ctrl-C or a termination request; the files are complete

struct RunOutcome {
    bool sessionRan = false;   // the session streamed to its end
    bool outputLost = false;   // a WAV file or the plot could not be written
    uint64_t missedHalves = 0;
    bool allowLoss = false;    // --allow-loss
    bool interrupted = false;  // stopped before its time
};

// A failure outranks an interruption, which outranks missed halves: the
// first of them is the one that matters.
int ExitStatusOf(const RunOutcome& outcome);

}  // namespace kq::host
