// The simulated device's figures as any process sees them.
#pragma once

#include "simulated-device/SharedDeviceView.h"
#include "tools/kqhost/HostSession.h"

namespace kq::host {

class SharedViewWatch final : public DeviceWatch {
public:
    explicit SharedViewWatch(const sim::SharedDeviceView& view) : m_view(view) {}
    DeviceFigures Figures() const override;
    DeviceFigures Signal() const override;

private:
    const sim::SharedDeviceView& m_view;
};

}  // namespace kq::host
