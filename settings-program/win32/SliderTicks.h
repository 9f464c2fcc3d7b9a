// Where a trackbar draws the tick of a position.
#pragma once

#include <windows.h>

namespace kq::win {

// The horizontal pixel position of the slider's tick for position, in the
// slider's client coordinates. Ticks set with TBM_SETTIC are asked with
// TBM_GETTICPOS; the two ticks the slider draws by itself at the ends of its
// range have no index there and are computed from the channel and the thumb
// as the slider lays them out. False for a position outside the range.
bool SliderTickClientX(HWND slider, int position, int& x);

}  // namespace kq::win
