// One run of a settings-program device operation against the simulated
// device, for the fault sweep: what the operation answered and what the
// units hold afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "settings-program/core/DevicePaths.h"
#include "settings-program/core/DeviceTransfer.h"
#include "settings-program/core/UnitSet.h"
#include "simulated-device/SimulatedDevice.h"
#include "tests/support/FaultSweep.h"

namespace kq::settings::reliability {

enum class Operation { AnyUnitPresent, ReadSettings, WriteSettings, ApplySettings, ProbeUnitSet, QueryUnitSet };

struct Outcome {
    bool present = false;
    bool read = false;
    kqwdm::SettingsRecord record;
    WriteResult write;
    ApplyOutcome apply = ApplyOutcome::NoUnit;
    UnitSet set;
    int retryWaits = 0;
    // The record every unit keeps after the operation.
    std::array<kqwdm::SettingsRecord, kqwdm::kUnitPositions> stored{};
};
bool operator==(const Outcome& a, const Outcome& b);
inline bool operator!=(const Outcome& a, const Outcome& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

// The part of the outcome that the operation itself answers, in words:
// "present", "read level 2", "write status 0", "Accepted after 1 wait(s)",
// "3 unit(s) at 48000 Hz"...
std::string Summary(Operation operation, const Outcome& outcome);

// Runs one operation on its own simulated device.
class SettingsSubject final : public testsupport::SweepSubject {
public:
    static constexpr std::size_t kNoRetry = static_cast<std::size_t>(-1);
    using RetryHook = std::function<void(sim::SimulatedDevice&)>;

    SettingsSubject(const sim::Scenario& scenario, Operation operation, const kqwdm::SettingsRecord& toWrite);

    sim::SimulatedDevice& Device() override { return m_device; }
    void Run() override;

    // Called while ApplySettings waits before its second attempt.
    void OnRetryWait(RetryHook hook) { m_onRetry = std::move(hook); }
    const Outcome& Result() const { return m_outcome; }
    // The size of the request log when ApplySettings began to wait (the first
    // request of the second attempt stands there); kNoRetry without a wait.
    std::size_t RetryLogIndex() const { return m_retryLogIndex; }

private:
    sim::SimulatedDevice m_device;
    const Operation m_operation;
    const kqwdm::SettingsRecord m_toWrite;
    const DevicePathTable m_table = MakeDevicePathTable();
    RetryHook m_onRetry;
    Outcome m_outcome;
    std::size_t m_retryLogIndex = kNoRetry;
};

}  // namespace kq::settings::reliability
