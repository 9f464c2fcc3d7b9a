/*
 * Maps a run's outcome to the exit status, checking failure, then interruption, then unallowed
 * missed halves.
 */
#include "tools/kqhost/ExitStatus.h"

namespace kq::host {

int ExitStatusOf(const RunOutcome& outcome) {
    if (!outcome.sessionRan || outcome.outputLost) {
        return kExitFailed;
    }
    if (outcome.interrupted) {
        return kExitInterrupted;
    }
    if (outcome.missedHalves > 0 && !outcome.allowLoss) {
        return kExitLoss;
    }
    return kExitClean;
}

}  // namespace kq::host
