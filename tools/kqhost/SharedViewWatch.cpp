#include "tools/kqhost/SharedViewWatch.h"

namespace kq::host {

DeviceFigures SharedViewWatch::Figures() const {
    DeviceFigures f = FiguresOfClock(m_view.Clock());
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        if (m_view.Unit(p).present != 0) {
            f.presentUnits |= 1u << p;
        }
    }
    return f;
}

DeviceFigures SharedViewWatch::Signal() const {
    // without the device's lock, which the clock thread takes for every tick
    const sim::SignalStamp::Value signal = m_view.LastSignal();
    DeviceFigures f;
    f.known = true;
    f.lastSignalNs = signal.ns;
    f.signalSequence = signal.sequence;
    return f;
}

}  // namespace kq::host
