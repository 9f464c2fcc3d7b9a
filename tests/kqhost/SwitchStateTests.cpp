// What the host reads when it asks for a stop: the device's figures and its
// own count of switches, as one moment even while the device ticks on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tools/kqhost/SwitchState.h"

namespace kq::host {
namespace {

// A device at tick 10 whose switch has come; `during(read)` runs inside the
// figures read number `read` (from 1), after the figures it returns were taken.
class ScriptedWatch final : public DeviceWatch {
public:
    // Starts the device at tick 10 and signal sequence 10, with the shared switch state already
    // answering signal 10 once. A read with no ticks therefore gives 10 ticks and one switch that
    // has arrived.
    explicit ScriptedWatch(std::atomic<uint64_t>& switches) : m_switches(switches) {
        m_now.known = true;
        m_now.ticks = 10;
        m_now.signalSequence = 10;
        m_switches = NextSwitchState(0, 10);
    }
    // The returned figures are copied before "during" runs, so whatever "during" changes shows
    // only in the next read. This puts a tick between the figures ReadAtStop gets and its own look
    // at the switches.
    DeviceFigures Figures() const override {
        const DeviceFigures taken = m_now;
        ++m_reads;
        if (during) {
            during(m_reads);
        }
        return taken;
    }
    // The device ticks; the host's switch for it comes, or not yet.
    void Tick(bool switchComes) const {
        // Tick is const and changes mutable members, because the cases' lambdas reach the watch
        // through a const reference.
        ++m_now.ticks;
        ++m_now.signalSequence;
        if (switchComes) {
            // The new switch state answers the new signal sequence and counts one switch more.
            m_switches = NextSwitchState(m_switches, m_now.signalSequence);
        }
    }
    std::function<void(int read)> during;
    int Reads() const { return m_reads; }

private:
    std::atomic<uint64_t>& m_switches;
    mutable DeviceFigures m_now;
    mutable int m_reads = 0;
};

// Start figures that carry only a signal sequence; the checks compare it with the watch's sequence
// of 10.
DeviceFigures AtStart(uint64_t signalSequence) {
    DeviceFigures f;
    f.known = true;
    f.signalSequence = signalSequence;
    return f;
}

TEST(SwitchState, TheStopReadsFiguresAndSwitchesOfOneMoment) {
    struct Case {
        const char* what;
        std::function<void(const ScriptedWatch&, int read)> during;
        uint64_t ticks, switches;
        bool lastSwitchArrived;
    };
    // In the last row the first read returns tick 10, then ticks to 11 without a switch. The
    // second read returns 11, then ticks to 12 with one. The expected figures therefore come from
    // a third read: 12 ticks and two switches.
    const Case cases[] = {
        {"the device stands still", {}, 10, 1, true},
        {"a tick and its switch between the figures and the count",
         [](const ScriptedWatch& w, int read) {
             if (read == 1) {
                 w.Tick(true);
             }
         },
         11, 2, true},
        {"a tick whose switch is on its way",
         [](const ScriptedWatch& w, int read) {
             if (read == 1) {
                 w.Tick(false);
             }
         },
         11, 1, false},
        {"the switch comes while the figures are read again",
         [](const ScriptedWatch& w, int read) {
             if (read == 1) {
                 w.Tick(false);
             }
             if (read == 2) {
                 w.Tick(true);
             }
         },
         12, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<uint64_t> switches{0};
        ScriptedWatch watch(switches);
        if (c.during) {
            watch.during = [&](int read) { c.during(watch, read); };
        }
        const StopFigures stop = ReadAtStop(&watch, switches, AtStart(5));
        EXPECT_EQ(stop.device.ticks, c.ticks);
        EXPECT_EQ(stop.switches, c.switches);
        EXPECT_EQ(stop.lastSwitchArrived, c.lastSwitchArrived);
    }
}

TEST(SwitchState, ADeviceThatTicksAtEveryReadIsTakenAsItIsAfterBoundedTries) {
    std::atomic<uint64_t> switches{0};
    ScriptedWatch watch(switches);
    // Every read ticks and switches, so no two reads agree. The stop must still end with known
    // figures after more than two and fewer than 1000 reads.
    watch.during = [&](int) { watch.Tick(true); };
    const StopFigures stop = ReadAtStop(&watch, switches, AtStart(5));
    EXPECT_GT(watch.Reads(), 2);
    EXPECT_LT(watch.Reads(), 1000);
    EXPECT_TRUE(stop.device.known);
}

TEST(SwitchState, NoTickSinceTheStartNeedsNoSwitchAndNoWatchKnowsNothing) {
    std::atomic<uint64_t> switches{NextSwitchState(0, 3)};
    ScriptedWatch watch(switches);
    // The count is two and the last switch answered signal 7, while the watch stands at 10.
    switches = NextSwitchState(NextSwitchState(0, 3), 7);  // answered an older signal
    EXPECT_TRUE(ReadAtStop(&watch, switches, AtStart(10)).lastSwitchArrived) << "no tick since the start";
    EXPECT_FALSE(ReadAtStop(&watch, switches, AtStart(9)).lastSwitchArrived);
    // Without a watch the figures are unknown, yet the switch count still comes from the state.
    const StopFigures blind = ReadAtStop(nullptr, switches, AtStart(9));
    EXPECT_FALSE(blind.device.known);
    EXPECT_EQ(blind.switches, 2u);
}

}  // namespace
}  // namespace kq::host
