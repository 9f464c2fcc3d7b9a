#include "settings-program/win32/SliderTicks.h"

#include <commctrl.h>

namespace kq::win {

namespace {

// The tick's index among the ticks set with TBM_SETTIC, or -1. The slider
// counts its two end ticks in TBM_GETNUMTICS but not in the array.
LRESULT SetTickIndex(HWND slider, int position) {
    const LRESULT count = ::SendMessageW(slider, TBM_GETNUMTICS, 0, 0) - 2;
    const auto* ticks = reinterpret_cast<const DWORD*>(::SendMessageW(slider, TBM_GETPTICS, 0, 0));
    if (ticks == nullptr) {
        return -1;
    }
    for (LRESULT i = 0; i < count; ++i) {
        if (static_cast<LONG>(ticks[i]) == position) {
            return i;
        }
    }
    return -1;
}

// The slider spreads its range over the channel less half a thumb at either
// end, so that the thumb's centre stands on the tick.
bool ComputedTickX(HWND slider, LONG minimum, LONG maximum, int position, int& x) {
    RECT channel = {};
    RECT thumb = {};
    ::SendMessageW(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    ::SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const LONG halfThumb = (thumb.right - thumb.left) / 2;
    const LONG width = channel.right - channel.left - 2 * halfThumb;
    const LONG range = maximum > minimum ? maximum - minimum : 1;
    if (width <= 0) {
        return false;
    }
    x = static_cast<int>(channel.left + halfThumb + width * (position - minimum) / range);
    return true;
}

}  // namespace

bool SliderTickClientX(HWND slider, int position, int& x) {
    if (slider == nullptr) {
        return false;
    }
    const auto minimum = static_cast<LONG>(::SendMessageW(slider, TBM_GETRANGEMIN, 0, 0));
    const auto maximum = static_cast<LONG>(::SendMessageW(slider, TBM_GETRANGEMAX, 0, 0));
    if (position < minimum || position > maximum) {
        return false;
    }
    const LRESULT index = SetTickIndex(slider, position);
    if (index >= 0) {
        const LRESULT tickX = ::SendMessageW(slider, TBM_GETTICPOS, static_cast<WPARAM>(index), 0);
        if (tickX != -1) {
            x = static_cast<int>(tickX);
            return true;
        }
    }
    return ComputedTickX(slider, minimum, maximum, position, x);
}

}  // namespace kq::win
