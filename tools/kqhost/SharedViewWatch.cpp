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

}  // namespace kq::host
