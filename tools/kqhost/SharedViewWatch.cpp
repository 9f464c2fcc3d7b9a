#include "tools/kqhost/SharedViewWatch.h"

#include "platform/SharedMemory.h"

namespace kq::host {

SharedViewWatch::SharedViewWatch(const sim::SharedDeviceView& view)
    : m_view(view), m_self(plat::CurrentProcessId()) {
    m_own.known = true;
    m_own.owner = m_self;
}

DeviceFigures SharedViewWatch::Figures() const {
    const sim::SharedClockFigures clock = m_view.Clock();
    DeviceFigures f;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (clock.ownerProcessId == m_self) {
            m_own = FiguresOfClock(clock);
            m_own.owner = m_self;
        }
        f = m_own;
    }
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if (m_view.Unit(p).present != 0) {
            f.presentUnits |= 1u << p;
        }
    }
    return f;
}

DeviceFigures SharedViewWatch::Signal() const {
    // without the device's lock, which the clock thread takes for every tick;
    // the session takes only signals stamped after its own start
    const sim::SignalStamp::Value signal = m_view.LastSignal();
    DeviceFigures f;
    f.known = true;
    f.lastSignalNs = signal.ns;
    f.signalSequence = signal.sequence;
    return f;
}

}  // namespace kq::host
