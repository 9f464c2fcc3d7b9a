/*
 * Runs one settings-program operation against its own simulated device and turns what it answered,
 * plus what every unit holds afterwards, into an Outcome the fault sweep can compare and print.
 * Run points the device port at the subject's device, calls the operation chosen at construction,
 * clears the port again and then copies each unit position's persistent settings into stored.
 * operator== checks every field the operations fill; operator<< gives the full picture for failure
 * messages, Summary only the part the operation itself answers. During ApplySettings, the wait
 * callback counts waits, notes the request log size and runs the hook set by OnRetryWait.
 */
#include "tests/reliability/SettingsOutcome.h"

#include <cstring>
#include <sstream>

#include "platform/DeviceIo.h"

namespace kq::settings::reliability {

namespace {

// Bytewise comparison: two records match only when all sizeof bytes are the same.
bool SameRecord(const kqwdm::SettingsRecord& a, const kqwdm::SettingsRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const char* ApplyName(ApplyOutcome outcome) {
    switch (outcome) {
    case ApplyOutcome::Accepted:
        return "Accepted";
    case ApplyOutcome::NoUnit:
        return "NoUnit";
    case ApplyOutcome::InUse:
        return "InUse";
    case ApplyOutcome::PowerCycleNeeded:
        return "PowerCycleNeeded";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

std::string SetText(const UnitSet& set) {
    if (!set.found) {
        return "no set";
    }
    return std::to_string(set.unitCount) + " unit(s) at " + std::to_string(set.sampleRate) + " Hz";
}

}  // namespace

bool operator==(const Outcome& a, const Outcome& b) {
    // write is compared by its reached and status fields and set by found, unitCount and
    // sampleRate, so any other member these types have does not affect equality.
    if (a.present != b.present || a.read != b.read || !SameRecord(a.record, b.record) ||
        a.write.reached != b.write.reached || a.write.status != b.write.status || a.apply != b.apply ||
        a.set.found != b.set.found || a.set.unitCount != b.set.unitCount || a.set.sampleRate != b.set.sampleRate ||
        a.retryWaits != b.retryWaits) {
        return false;
    }
    // stored is a std::array of kUnitPositions records, so both sides always have the same length.
    for (std::size_t p = 0; p < a.stored.size(); ++p) {
        if (!SameRecord(a.stored[p], b.stored[p])) {
            return false;
        }
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "{present " << o.present << ", read " << o.read << " (level " << o.record.bufferLevel << ", status "
        << o.record.replyStatus << "), write " << o.write.reached << '/' << o.write.status << ", apply "
        << ApplyName(o.apply) << ", " << SetText(o.set) << ", " << o.retryWaits << " wait(s), stored";
    for (const kqwdm::SettingsRecord& record : o.stored) {
        out << " [level " << record.bufferLevel << " light " << record.lightLoadMidiIn << ']';
    }
    return out << '}';
}

std::string Summary(Operation operation, const Outcome& o) {
    switch (operation) {
    case Operation::AnyUnitPresent:
        return o.present ? "present" : "absent";
    case Operation::ReadSettings:
        return o.read ? "read level " + std::to_string(o.record.bufferLevel) : "no read";
    case Operation::WriteSettings:
        return o.write.reached ? "write status " + std::to_string(o.write.status) : "write reached no unit";
    case Operation::ApplySettings:
        // For example, apply Accepted with retryWaits 1 gives "Accepted after 1 wait(s)", the form
        // the sweep table's healthy column uses.
        return std::string(ApplyName(o.apply)) + " after " + std::to_string(o.retryWaits) + " wait(s)";
    case Operation::ProbeUnitSet:
    // Both operations fill set, so they share one text, such as "3 unit(s) at 48000 Hz" or "no
    // set".
    case Operation::QueryUnitSet:
        return SetText(o.set);
    }
    return "?";
}

SettingsSubject::SettingsSubject(const sim::Scenario& scenario, Operation operation,
                                 const kqwdm::SettingsRecord& toWrite)
    : m_device(scenario), m_operation(operation), m_toWrite(toWrite) {}

void SettingsSubject::Run() {
    // The operation's requests only reach m_device while the port points at it; resetting it
    // afterwards keeps later code from reaching a device this subject owns.
    plat::SetDevicePort(&m_device);
    Outcome& o = m_outcome;
    switch (m_operation) {
    case Operation::AnyUnitPresent:
        o.present = AnyUnitPresent(m_table);
        break;
    case Operation::ReadSettings:
        o.read = ReadSettings(m_table, o.record);
        break;
    case Operation::WriteSettings:
        o.write = WriteSettingsToUnits(m_table, m_toWrite);
        break;
    case Operation::ApplySettings:
        // The log size is noted before the hook runs, so it is the index the first request of the
        // second attempt will get, and any fault the hook adds can only reach requests of that
        // second attempt.
        o.apply = ApplySettings(m_table, m_toWrite, [this](uint32_t) {
            ++m_outcome.retryWaits;
            m_retryLogIndex = m_device.RequestLog().size();
            if (m_onRetry) {
                m_onRetry(m_device);
            }
        });
        break;
    case Operation::ProbeUnitSet:
        o.set = ProbeUnitSet(m_table);
        break;
    case Operation::QueryUnitSet:
        o.set = QueryUnitSet(m_table);
        break;
    }
    plat::SetDevicePort(nullptr);
    // Read straight from the simulated device after the port is cleared, for every position and
    // every operation, so a write that reached a unit shows here even when the answer says
    // otherwise.
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        o.stored[static_cast<std::size_t>(p)] = m_device.PersistentState(p).settings;
    }
}

}  // namespace kq::settings::reliability
