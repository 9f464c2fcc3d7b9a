// kqclock: runs the simulated device's hardware clock the way a driver uses
// it and reports what happened.
//
//   kqclock [--scenario FILE] [--seconds N] [--watch]
//   kqclock [--scenario FILE] --unplug P | --replug P
//
// It joins the units of the scenario (the file, or the one KQ_SIMULATED_DEVICE
// names), registers them with their events, hands each a shared block, starts
// them, and for N seconds (default 2) waits on the buffer event, polls the
// buffer state and processes each half as a host would (it plays back what
// the units record). Then it stops, takes the blocks back and lets go of the
// units, and prints the ticks, the period it expected and measured, and the
// halves the device had to skip.
//
// Like a driver on a machine, it shares the device's state with every other
// process that uses the same scenario file: when another process streams, it
// says so and starts nothing. With --watch it only looks on: for N seconds it
// prints, twice a second, the clock figures and unit states of whichever
// process streams. With --unplug P (--replug P) it unplugs the unit at
// position P (0 to 3) of the device that running processes share, or plugs
// it in again, as a hand at the USB socket does: every process that
// registered the unit hears of the unplug through its unit event, and every
// master's process of the replug through its reset event.
//
// Exit status: 0 done; 1 no unit could be used, the units are in use by
// another process, they did not start, no running process shares the device,
// or the unit is already gone (present); 2 a bad command line, or a scenario
// (the file given or the one KQ_SIMULATED_DEVICE names) that cannot be read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#include "platform/Platform.h"
#include "platform/SharedMemory.h"
#include "simulated-device/SharedDeviceView.h"
#include "simulated-device/SharedStateName.h"
#include "simulated-device/SimulatedDevice.h"
#include "tools/common/RunSeconds.h"
#include "tools/kqclock/UnitPlug.h"

namespace {

using namespace kq;
using namespace kq::kqwdm;
using SteadyClock = std::chrono::steady_clock;

constexpr double kDefaultSeconds = 2.0;
// How long Finish waits for each cancelled mapping request to complete before it leaves that
// unit's block unfreed.
constexpr uint32_t kCompletionWaitMs = 5000;
// Frames per half used when the master reports neither a positive preferred size nor a positive
// granularity.
constexpr int32_t kFallbackFrames = 256;
// The pause between Watch lines, which gives two lines a second.
constexpr uint32_t kWatchIntervalMs = 500;

// Filled by ParseOptions. plug and watch never both end up true, and position stays -1 unless
// --unplug or --replug parsed one.
struct Options {
    std::string scenarioPath;
    double seconds = kDefaultSeconds;
    bool watch = false;
    bool plug = false;  // --unplug or --replug
    tools::PlugAction action = tools::PlugAction::Unplug;
    int position = -1;
};

// Prints the problem and both command forms to stderr, and returns kExitUsage so callers can
// return it directly.
int Usage(const char* problem) {
    std::fprintf(stderr,
                 "kqclock: %s\nusage: kqclock [--scenario FILE] [--seconds N] [--watch]\n"
                 "       kqclock [--scenario FILE] --unplug P | --replug P   (P: unit position 0 to 3)\n",
                 problem);
    return tools::kExitUsage;
}

// Casts to the type %llu expects, because uint64_t may be unsigned long on some platforms.
unsigned long long Count(uint64_t value) { return static_cast<unsigned long long>(value); }

// Another process that streams the units, if any: its process id, else 0.
uint32_t OtherStreamer(sim::SimulatedDevice& device) {
    for (int p = 0; p < kUnitPositions; ++p) {
        const sim::UnitPersistentState state = device.PersistentState(p);
        const uint32_t owner = device.OwnerProcessId(state.streamingOwner);
        // A position counts only if it streams, its owner slot resolves to a nonzero process id,
        // and that id is not this process's. A streaming flag whose owner id comes back 0 is
        // ignored.
        if (state.streaming != 0 && owner != 0 && owner != plat::CurrentProcessId()) {
            return owner;
        }
    }
    return 0;
}

int Watch(const std::string& scenarioPath, double seconds) {
    // Opens the existing shared state by scenario path without creating a device, so watching
    // starts nothing.
    const auto view = sim::SharedDeviceView::Open(scenarioPath);
    if (!view) {
        std::printf("kqclock: no process shares the device of %s now\n", scenarioPath.c_str());
        return tools::kExitFailed;
    }
    std::printf("kqclock: watching %s\n", view->Name().c_str());
    const auto end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(seconds));
    while (SteadyClock::now() < end) {
        const sim::SharedClockFigures clock = view->Clock();
        // Steady-clock nanoseconds since its epoch, the scale the age subtraction below assumes
        // for lastSignalNs.
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                SteadyClock::now().time_since_epoch()).count();
        std::string units;
        for (int p = 0; p < kUnitPositions; ++p) {
            const sim::UnitPersistentState unit = view->Unit(p);
            // Absent units are left out. A present unit shows "streams" before "registered" before
            // "idle", e.g. " 0:streams 2:idle".
            if (unit.present != 0) {
                units += " " + std::to_string(p) + (unit.streaming != 0 ? ":streams" : unit.registered != 0 ? ":registered" : ":idle");
            }
        }
        std::printf("  %s, process %u: %llu ticks, %llu missed, signal %llu %.3f ms ago; units%s\n",
                    clock.running != 0 ? "running" : "stopped", clock.ownerProcessId, Count(clock.ticks),
                    Count(clock.missedHalves), Count(clock.signalSequence),
                    clock.signalSequence != 0 ? static_cast<double>(now - clock.lastSignalNs) / 1.0e6 : 0.0,
                    units.c_str());
        plat::Sleep(kWatchIntervalMs);
    }
    // Returns 0 even when nothing streamed during the whole watch.
    return 0;
}

// Sends a synchronous request with the same record as input and output, so whatever the driver
// writes back replaces what was sent. Returns only whether Control succeeded.
template <typename Record>
bool Send(plat::DevicePort& port, plat::Handle device, uint32_t code, Record& record) {
    uint32_t returned = 0;
    return port.Control(device, code, &record, sizeof record, &record, sizeof record, &returned, nullptr);
}

// One joined position. device is invalid when the position is unused. block is the allocated
// handle, and aligned is the 64-byte-aligned start inside its locked memory. mapped stays true
// while the overlapped map request is outstanding.
struct Unit {
    plat::Handle device = plat::kInvalidHandle;
    plat::Handle block = nullptr;
    uint8_t* aligned = nullptr;
    plat::Overlapped overlapped{};
    bool mapped = false;
};

// The device as the tool drives it.
class Run {
public:
    // Creates one unit event per position plus the reset and buffer events; the destructor closes
    // them all. The calls must come in order: Join, then MapAndStart, then Stream, then Finish.
    // Finish must run even after a failed start.
    explicit Run(plat::DevicePort& port) : m_port(port) {
        for (auto& event : m_unitEvents) {
            event = plat::NewEvent(false);
        }
        m_resetEvent = plat::NewEvent(false);
        m_bufferEvent = plat::NewEvent(false);
    }
    ~Run() {
        for (auto& event : m_unitEvents) {
            plat::CloseHandle(event);
        }
        plat::CloseHandle(m_resetEvent);
        plat::CloseHandle(m_bufferEvent);
    }

    // Walks the positions in order. The first unit that describes itself and registers becomes the
    // master, and each later one must report the master's identity and sample rate.
    bool Join() {
        KQWDM_UNIT_IDENTITY masterIdentity{};
        for (int p = 0; p < kUnitPositions; ++p) {
            // QueryFlag uses its own short-lived handle. A flag of 0, or a failed query, skips the
            // position before it is opened for use.
            if (QueryFlag(p) == 0) {
                continue;
            }
            Unit& unit = m_units[p];
            unit.device = m_port.Open(DevicePathA(p).c_str());
            if (unit.device == plat::kInvalidHandle) {
                continue;
            }
            KQWDM_UNIT_IDENTITY identity{};
            KQWDM_SAMPLE_RATE rate{};
            // 44100 goes out in the request, and the rate kept is whatever the driver writes into
            // the same record.
            rate.sampleRate = 44100;
            const bool described = Send(m_port, unit.device, IOCTL_KQWDM_GET_UNIT_IDENTITY, identity) &&
                                   IdentityValid(identity) &&
                                   Send(m_port, unit.device, IOCTL_KQWDM_GET_SAMPLE_RATE, rate);
            const bool master = m_master < 0;
            // A follower that differs is closed and not counted. For example, with a 48000 Hz
            // master at position 0, a unit at position 2 reporting 44100 is dropped.
            if (!described || (!master && (!SameIdentity(identity, masterIdentity) || rate.sampleRate != m_rate))) {
                CloseUnit(p);
                continue;
            }
            KQWDM_REGISTRATION registration{};
            registration.masterFlag = master ? 1 : 0;
            // Only the master's registration carries the reset event. Each unit gets its own unit
            // event, so Stream can tell which position was unplugged.
            registration.resetEvent = master ? EncodeHandle(m_resetEvent) : 0;
            registration.unitEvent = EncodeHandle(m_unitEvents[p]);
            if (!Send(m_port, unit.device, IOCTL_KQWDM_REGISTER_UNIT, registration)) {
                CloseUnit(p);
                continue;
            }
            // m_master must be set before DescribeMaster, which reads m_units[m_master].
            if (master) {
                m_master = p;
                masterIdentity = identity;
                m_rate = rate.sampleRate;
                DescribeMaster();
            }
            ++m_joined;
        }
        // Succeeds once a master joined; m_joined counts the master and its followers.
        return m_master >= 0;
    }

    bool MapAndStart() {
        const std::size_t halfBytes = static_cast<std::size_t>(m_frames) * static_cast<std::size_t>(m_width);
        // Each input and output channel holds two halves. For example, 256 frames × 2 bytes gives
        // halfBytes 512, and 2 in + 2 out gives channelBytes 2×512×4 = 4096.
        const std::size_t channelBytes = 2 * halfBytes * static_cast<std::size_t>(m_inputs + m_outputs);
        // Rounds up to 64 and adds 64 spare bytes so the start can be moved to a 64-byte boundary.
        // For example, 4096 becomes 4160.
        const std::size_t size = (channelBytes + 63) / 64 * 64 + 64;
        for (int p = 0; p < kUnitPositions; ++p) {
            Unit& unit = m_units[p];
            if (unit.device == plat::kInvalidHandle) {
                continue;
            }
            unit.block = plat::GlobalAllocZeroed(size);
            auto* locked = static_cast<uint8_t*>(unit.block != nullptr ? plat::GlobalLock(unit.block) : nullptr);
            if (locked == nullptr) {
                std::fprintf(stderr, "kqclock: no memory for unit %d\n", p);
                return false;
            }
            // Moves the start to the next 64-byte boundary. An address ending at 16 mod 64 moves
            // by 48, and one already aligned moves by (64−0)%64 = 0.
            unit.aligned = locked + (64 - reinterpret_cast<uintptr_t>(locked) % 64) % 64;
            unit.overlapped = plat::Overlapped{};
            unit.overlapped.hEvent = plat::NewEvent(true);
            KQWDM_MAP_BUFFER request{};
            request.bufferFrames = m_frames;
            uint32_t returned = 0;
            // The map request stays pending while the device uses the block. Its output buffer is
            // the aligned block, and its length runs from the aligned start to the end of the
            // allocation.
            const bool done = m_port.Control(unit.device, IOCTL_KQWDM_MAP_BUFFER, &request, sizeof request,
                                             unit.aligned, static_cast<uint32_t>(locked + size - unit.aligned),
                                             &returned, &unit.overlapped);
            const uint32_t error = plat::GetLastError();
            // A pending request, or a false return with error 0, counts as accepted. Units mapped
            // before a refusal stay mapped for Finish to cancel.
            if (!done && error != plat::kErrorIoPending && error != 0) {
                std::fprintf(stderr, "kqclock: unit %d refused the shared block (error %u)\n", p, error);
                plat::CloseHandle(unit.overlapped.hEvent);
                unit.overlapped.hEvent = nullptr;
                return false;
            }
            unit.mapped = true;
        }
        // Every joined unit, the master included, first gets a plain start. After that, the master
        // alone gets a second start with the master flag and the buffer event.
        for (const Unit& unit : m_units) {
            if (unit.device != plat::kInvalidHandle) {
                KQWDM_START_STREAM start{};
                if (!Send(m_port, unit.device, IOCTL_KQWDM_START_STREAM, start)) {
                    return false;
                }
            }
        }
        KQWDM_START_STREAM master{};
        master.masterFlag = 1;
        master.bufferEvent = EncodeHandle(m_bufferEvent);
        // m_index holds the half last seen as current. Starting at 1 makes the first poll that
        // reports half 0 count as a switch, which processes half 1.
        m_index = 1;
        return Send(m_port, m_units[m_master].device, IOCTL_KQWDM_START_STREAM, master);
    }

    void Stream(double seconds) {
        plat::Handle waits[kUnitPositions + 2];
        waits[0] = m_bufferEvent;
        waits[1] = m_resetEvent;
        for (int p = 0; p < kUnitPositions; ++p) {
            waits[2 + p] = m_unitEvents[p];
        }
        const auto start = SteadyClock::now();
        const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
        SteadyClock::time_point firstEvent{};
        SteadyClock::time_point lastEvent{};
        while (SteadyClock::now() < end) {
            // Wait slot 0 is the buffer event, slot 1 the reset event, and slot 2+p unit p's
            // event. The 1 s timeout lets the deadline be checked when nothing is signalled.
            const uint32_t woke = plat::WaitForAny(kUnitPositions + 2, waits, 1000);
            if (woke == plat::kWaitObject0 + 1) {
                std::printf("  the device asked for a reset\n");
                continue;
            }
            if (woke >= plat::kWaitObject0 + 2 && woke < plat::kWaitObject0 + 2 + kUnitPositions) {
                // Subtracting kWaitObject0 + 2 turns the wait result back into a unit position;
                // for example, kWaitObject0 + 4 is unit 2.
                std::printf("  unit %u was unplugged\n", woke - plat::kWaitObject0 - 2);
                continue;
            }
            // Timeouts and any other wait result are ignored.
            if (woke != plat::kWaitObject0) {
                continue;
            }
            const auto now = SteadyClock::now();
            if (m_events == 0) {
                firstEvent = now;
            }
            lastEvent = now;
            ++m_events;
            KQWDM_BUFFER_STATE state{};
            state.requestTime = plat::TimeMs();
            // A failed poll still counts the buffer event but cannot cause a switch.
            if (!Send(m_port, m_units[m_master].device, IOCTL_KQWDM_GET_BUFFER_STATE, state)) {
                continue;
            }
            const int current = state.currentHalf != 0 ? 1 : 0;
            // Only a change of half processes the half the device left, then follows the device to
            // the other half.
            if (current != m_index) {
                PlayBackRecording(m_index);
                ++m_switches;
                m_index = 1 - m_index;
            }
        }
        if (m_events >= 2) {
            // Averages the spacing over events−1 intervals; for example, 5 events spanning 20 ms
            // give 5 ms. With fewer than 2 events the value stays 0.
            m_hostPeriodMs = std::chrono::duration<double, std::milli>(lastEvent - firstEvent).count() /
                             static_cast<double>(m_events - 1);
        }
    }

    // Stops, takes every block back and lets go of the units.
    void Finish() {
        // Plain stops go to every unit first, then the master gets its flagged stop.
        for (const Unit& unit : m_units) {
            if (unit.device != plat::kInvalidHandle) {
                KQWDM_STOP_STREAM stop{};
                Send(m_port, unit.device, IOCTL_KQWDM_STOP_STREAM, stop);
            }
        }
        if (m_master >= 0) {
            KQWDM_STOP_STREAM stop{};
            stop.masterFlag = 1;
            Send(m_port, m_units[m_master].device, IOCTL_KQWDM_STOP_STREAM, stop);
        }
        for (int p = 0; p < kUnitPositions; ++p) {
            Unit& unit = m_units[p];
            if (unit.mapped) {
                uint32_t returned = 0;
                // Cancelling the map should complete the pending overlapped request. The block is
                // freed only after that completion is seen.
                m_port.Control(unit.device, IOCTL_KQWDM_CANCEL_BUFFER_MAP, nullptr, 0, nullptr, 0, &returned, nullptr);
                if (plat::WaitForOne(unit.overlapped.hEvent, kCompletionWaitMs) == plat::kWaitObject0) {
                    ++m_completed;
                    unit.mapped = false;
                } else {
                    std::printf("  unit %d did not complete its mapping request; its block is left alone\n", p);
                    unit.block = nullptr;  // still lent to the device: never freed
                }
                // The request's event is closed whether the request completed or not.
                plat::CloseHandle(unit.overlapped.hEvent);
            }
            if (unit.block != nullptr) {
                plat::GlobalUnlock(unit.block);
                plat::GlobalFree(unit.block);
                unit.block = nullptr;
            }
            if (unit.device != plat::kInvalidHandle) {
                KQWDM_REGISTRATION registration{};
                // Each open unit is unregistered before its handle is closed.
                Send(m_port, unit.device, IOCTL_KQWDM_UNREGISTER_UNIT, registration);
                CloseUnit(p);
            }
        }
    }

    // These accessors give meaningful values only after Join found a master; before that they hold
    // the field defaults.
    int Joined() const { return m_joined; }
    int Master() const { return m_master; }
    uint32_t Rate() const { return m_rate; }
    int32_t Frames() const { return m_frames; }
    int32_t Width() const { return m_width; }
    int Inputs() const { return m_inputs; }
    int Outputs() const { return m_outputs; }
    uint64_t Events() const { return m_events; }
    uint64_t Switches() const { return m_switches; }
    double HostPeriodMs() const { return m_hostPeriodMs; }
    int Completed() const { return m_completed; }

private:
    uint32_t QueryFlag(int position) {
        plat::Handle h = m_port.Open(DevicePathA(position).c_str());
        if (h == plat::kInvalidHandle) {
            return 0;
        }
        KQWDM_UNIT_FLAG flag{};
        const bool ok = Send(m_port, h, IOCTL_KQWDM_GET_UNIT_FLAG, flag);
        m_port.Close(h);
        return ok ? flag.flag : 0;
    }

    // Marking the handle invalid makes MapAndStart, Stream and Finish skip the position.
    void CloseUnit(int position) {
        m_port.Close(m_units[position].device);
        m_units[position].device = plat::kInvalidHandle;
    }

    // Failed queries keep the earlier values. Frames take the preferred size if it is positive,
    // else the granularity; for example, 0 and 64 give 64. Anything still at or below 0 falls back
    // to kFallbackFrames, and a width outside 1 to 4 becomes 2.
    void DescribeMaster() {
        plat::Handle h = m_units[m_master].device;
        KQWDM_SAMPLE_WIDTH width{};
        width.sampleWidth = 2;
        if (Send(m_port, h, IOCTL_KQWDM_GET_SAMPLE_WIDTH, width)) {
            m_width = width.sampleWidth;
        }
        KQWDM_CHANNEL_COUNTS counts{};
        if (Send(m_port, h, IOCTL_KQWDM_GET_CHANNEL_COUNTS, counts)) {
            m_inputs = counts.inputs;
            m_outputs = counts.outputs;
        }
        KQWDM_BUFFER_SIZES sizes{};
        if (Send(m_port, h, IOCTL_KQWDM_GET_BUFFER_SIZES, sizes)) {
            m_frames = sizes.preferredSize > 0 ? sizes.preferredSize : sizes.granularity;
        }
        if (m_frames <= 0) {
            m_frames = kFallbackFrames;
        }
        if (m_width < 1 || m_width > 4) {
            m_width = 2;
        }
    }

    // What a host monitoring its inputs does: each output plays an input.
    void PlayBackRecording(int half) {
        // Channel k (inputs first, then outputs) starts at (2k + half) × halfBytes. For example,
        // with 2 inputs, output 1 in half 1 starts at (2×3+1)×512 = 3584.
        const std::size_t halfBytes = static_cast<std::size_t>(m_frames) * static_cast<std::size_t>(m_width);
        for (const Unit& unit : m_units) {
            if (!unit.mapped) {
                continue;
            }
            for (int c = 0; c < m_outputs; ++c) {
                uint8_t* out = unit.aligned + (2 * static_cast<std::size_t>(m_inputs + c) + half) * halfBytes;
                if (m_inputs > 0) {
                    // Output c plays input c % m_inputs, so with 2 in and 4 out, outputs 2 and 3
                    // repeat inputs 0 and 1. With no inputs, outputs are silenced.
                    const uint8_t* in = unit.aligned + (2 * static_cast<std::size_t>(c % m_inputs) + half) * halfBytes;
                    std::memcpy(out, in, halfBytes);
                } else {
                    std::memset(out, 0, halfBytes);
                }
            }
        }
    }

    plat::DevicePort& m_port;
    Unit m_units[kUnitPositions];
    plat::Handle m_unitEvents[kUnitPositions] = {};
    plat::Handle m_resetEvent = nullptr;
    plat::Handle m_bufferEvent = nullptr;
    // -1 until Join registers a master.
    int m_master = -1;
    int m_joined = 0;
    uint32_t m_rate = 0;
    int32_t m_frames = 0;
    // 2 bytes until DescribeMaster reads the master's width.
    int32_t m_width = 2;
    int m_inputs = 0;
    int m_outputs = 0;
    int m_index = 0;
    uint64_t m_events = 0;
    uint64_t m_switches = 0;
    double m_hostPeriodMs = 0.0;
    int m_completed = 0;
};

bool ParseOptions(int argc, char** argv, Options& options, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool plug = arg == "--unplug" || arg == "--replug";
        // A flag that takes a value is rejected before argv[i + 1] is read when it is the last
        // argument.
        if ((arg == "--scenario" || arg == "--seconds" || plug) && i + 1 >= argc) {
            problem = arg + " needs a value";
            return false;
        }
        if (plug) {
            if (options.plug) {
                problem = "one --unplug or --replug at a time";
                return false;
            }
            const char* given = argv[++i];
            if (!tools::ParseUnitPosition(given, options.position)) {
                problem = arg + " takes a unit position from 0 to 3, not '" + given + "'";
                return false;
            }
            options.plug = true;
            options.action = arg == "--unplug" ? tools::PlugAction::Unplug : tools::PlugAction::Replug;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--scenario") {
            // A repeated --scenario replaces the earlier one.
            options.scenarioPath = argv[++i];
        } else if (arg == "--seconds") {
            const char* given = argv[++i];
            if (!tools::ParseRunSeconds(given, options.seconds)) {
                problem = tools::RunSecondsProblem(given);
                return false;
            }
        } else {
            problem = "unknown argument '" + arg + "'";
            return false;
        }
    }
    // The conflict is checked after the loop, so the flags may appear in either order.
    if (options.plug && options.watch) {
        problem = "--watch only looks on: it takes no --unplug or --replug";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // each line as it happens, also into a pipe or a file that someone watches
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    Options options;
    std::string problem;
    if (!ParseOptions(argc, argv, options, problem)) {
        return Usage(problem.c_str());
    }
    // Without --scenario, the path comes from DefaultScenarioPath and may be empty.
    const std::string path = options.scenarioPath.empty() ? sim::DefaultScenarioPath() : options.scenarioPath;
    if (options.watch) {
        // Watch needs only the path, so it runs before any scenario is loaded.
        return path.empty() ? Usage("--watch needs --scenario FILE or KQ_SIMULATED_DEVICE") : Watch(path, options.seconds);
    }
    sim::Scenario scenario;
    // An empty path skips loading, leaving a default-constructed scenario.
    if (!path.empty() && !sim::LoadScenarioFile(path, scenario, problem)) {
        // When the path came from the environment, the message names the variable instead of a
        // file the user never typed.
        if (options.scenarioPath.empty()) {
            problem =
                std::string("the file ") + sim::kScenarioEnvironmentVariable + " names could not be read: " + problem;
        }
        return Usage(problem.c_str());
    }
    if (options.plug) {
        return path.empty() ? Usage("--unplug and --replug need --scenario FILE or KQ_SIMULATED_DEVICE")
                            : tools::PlugUnit(path, scenario, options.action, options.position);
    }
    // State is shared only when the scenario has units present.
    if (scenario.PresentUnits() > 0) {
        sim::ShareStateByFile(scenario, path);
    }
    sim::SimulatedDevice device(scenario);
    plat::DevicePort& port = device;
    const std::string source = options.scenarioPath.empty() ? "the default scenario" : options.scenarioPath;
    std::printf("kqclock: %s, %d unit(s) present\n", source.c_str(), scenario.PresentUnits());
    if (device.SharesState()) {
        std::printf("  state shared as %s\n", device.SharedStateName().c_str());
    }
    // Refuses before joining anything, so another process's stream is never disturbed.
    if (const uint32_t other = OtherStreamer(device)) {
        std::printf("  the units are in use: process %u streams them (watch it with --watch)\n", other);
        return tools::kExitFailed;
    }

    Run run(port);
    if (!run.Join()) {
        std::printf("  no unit could be used (pass --scenario FILE or set %s)\n", sim::kScenarioEnvironmentVariable);
        return tools::kExitFailed;
    }
    std::printf("  %d unit(s) joined, master at position %d: %u Hz, %d-byte samples, %d in / %d out per unit\n",
                run.Joined(), run.Master(), run.Rate(), run.Width(), run.Inputs(), run.Outputs());
    std::printf("  %d frames per half, clock speed %g\n", run.Frames(), scenario.clockSpeed);
    bool ok = run.MapAndStart();
    if (ok) {
        run.Stream(options.seconds);
    } else {
        std::printf("  the units did not start\n");
    }
    // Runs whether or not the start succeeded, releasing whatever Join and MapAndStart took.
    run.Finish();

    // Read after Finish, so the figures cover the whole run.
    const sim::ClockStats stats = device.Clock();
    std::printf("  streamed %.1f s: %llu ticks, %llu buffer events, %llu switches, %llu polls\n", options.seconds,
                static_cast<unsigned long long>(stats.ticks), static_cast<unsigned long long>(run.Events()),
                static_cast<unsigned long long>(run.Switches()), static_cast<unsigned long long>(stats.polls));
    std::printf("  period: expected %.3f ms, device %.3f ms, host %.3f ms\n", stats.expectedPeriodMs,
                stats.measuredPeriodMs, run.HostPeriodMs());
    std::printf("  halves: %llu processed, %llu missed, %llu schedule slips\n", Count(stats.processedHalves),
                Count(stats.missedHalves), Count(stats.scheduleSlips));
    std::printf("  buffer event signalled %llu time(s)\n", Count(stats.signalSequence));
    std::printf("  stopped; %d mapping request(s) completed; units unregistered and closed\n", run.Completed());
    // A run that started exits done even if no buffer event arrived.
    return ok ? tools::kExitDone : tools::kExitFailed;
}
