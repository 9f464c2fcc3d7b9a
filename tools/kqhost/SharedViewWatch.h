// The simulated device's figures as any process sees them. The shared clock
// figures are those of whichever process ran the clock last; this host only
// ever takes its own process's, so that another owner's counters (a host
// that ran before while the settings program kept the device's state alive)
// never enter its sums.
#pragma once

#include <mutex>

#include "simulated-device/SharedDeviceView.h"
#include "tools/kqhost/HostSession.h"

namespace kq::host {

class SharedViewWatch final : public DeviceWatch {
public:
    explicit SharedViewWatch(const sim::SharedDeviceView& view);
    // The clock's counters while this process owns them, else the last ones
    // it owned (zero before its clock first ran); the units as they are.
    DeviceFigures Figures() const override;
    DeviceFigures Signal() const override;

private:
    const sim::SharedDeviceView& m_view;
    const uint32_t m_self;
    mutable std::mutex m_mutex;
    mutable DeviceFigures m_own;  // this process's counters as last seen
};

}  // namespace kq::host
