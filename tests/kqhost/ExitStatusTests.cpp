// The exit status of a kqhost run from its outcome: missed halves end in 3
// unless allowed, and a failure outranks them. The statuses are written out
// as the usage text and docs/kqhost.md give them, so that a constant changed
// to another value fails here too.
#include <gtest/gtest.h>

#include "tools/kqhost/ExitStatus.h"

namespace kq::host {
namespace {

struct StatusCase {
    const char* what;
    RunOutcome outcome;  // sessionRan, outputLost, missedHalves, allowLoss, interrupted
    int status;
};

TEST(ExitStatus, MissedHalvesEndInThreeUnlessAllowedAndAFailureOutranksThem) {
    const StatusCase cases[] = {
        {"clean run", {true, false, 0, false, false}, 0},
        {"one missed half", {true, false, 1, false, false}, 3},
        {"many missed halves", {true, false, uint64_t{1} << 40, false, false}, 3},
        {"missed halves allowed", {true, false, 7, true, false}, 0},
        {"loss allowed on a clean run", {true, false, 0, true, false}, 0},
        {"the session could not run", {false, false, 0, false, false}, 1},
        {"the session ended early after missing halves", {false, false, 9, false, false}, 1},
        {"output lost", {true, true, 0, false, false}, 1},
        {"output lost and halves missed", {true, true, 9, false, false}, 1},
        {"output lost with loss allowed", {true, true, 9, true, false}, 1},
        {"interrupted", {true, false, 0, false, true}, 4},
        {"interrupted after missing halves", {true, false, 9, false, true}, 4},
        {"interrupted with loss allowed", {true, false, 9, true, true}, 4},
        {"interrupted and output lost", {true, true, 0, false, true}, 1},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(ExitStatusOf(c.outcome), c.status) << c.what;
    }
    EXPECT_EQ(kExitUsage, 2);
}

}  // namespace
}  // namespace kq::host
