/*
 * Fills the settings dialog's buffer-size line and meters, and lays out the number labels under
 * the level slider. RefreshBufferDisplay reads the unit count and sample rate from the unit set
 * found through the device path table and passes them to UpdateBufferSizeDisplay. That function
 * writes every text through SetTextIfChanged. PlaceTickLabels rebuilds the slider's ticks before
 * moving any label, because each label's position is read from its tick.
 */
#include "settings-program/core/BufferDisplay.h"

#include "settings-program/core/BufferSize.h"
#include "settings-program/core/ResourceIds.h"
#include "settings-program/core/TextFormat.h"
#include "settings-program/core/UnitSet.h"

namespace kq::settings {

// Entry i is the control id of the label for slider position i, so the order must follow the
// positions.
const int kTickLabelIds[kTickLabelCount] = {IDC_TICK_1, IDC_TICK_2, IDC_TICK_3, IDC_TICK_4,  IDC_TICK_5, IDC_TICK_6,
                                            IDC_TICK_7, IDC_TICK_8, IDC_TICK_9, IDC_TICK_10, IDC_TICK_11};

void SetTextIfChanged(IDialogView& view, int id, const WString& text) {
    if (view.ControlText(id) != text) {
        view.SetControlText(id, text);
    }
}

void UpdateBufferSizeDisplay(ISettingsView& view, const IStringTable& strings, const kqwdm::SettingsRecord& record,
                             int32_t smallerState, int32_t unitCount, uint32_t sampleRate) {
    // The smaller-buffer choice here comes from the record, while the meters below use the
    // dialog's smallerState, so the two inputs are separate.
    const int32_t size = AsioBufferSize(sampleRate, record.smallerAsioBuffer != 0, record.bufferLevel, unitCount);
    WString format;
    if (strings.Load(IDS_FMT_ASIO_BUF_SIZE, format)) {
        SetTextIfChanged(view, IDC_ASIO_BUF_SIZE, FormatInteger(format, size));
    }

    // The meters read the slider's live range and position, not record.bufferLevel.
    const MeterCounts meters = ComputeMeters(view.SliderRangeMax(), view.SliderPosition(), smallerState != 0);
    SetTextIfChanged(view, IDC_METER_REAL_TIME, MeterText(meters.realTime));
    SetTextIfChanged(view, IDC_METER_STABILITY, MeterText(meters.stability));
}

bool RefreshBufferDisplay(ISettingsView& view, const IStringTable& strings, const DevicePathTable& table,
                          const kqwdm::SettingsRecord& record, int32_t smallerState) {
    const UnitSet set = QueryUnitSet(table);
    if (!set.found) {
        return false;
    }
    UpdateBufferSizeDisplay(view, strings, record, smallerState, set.unitCount, set.sampleRate);
    return true;
}

namespace {

// Centres a control under the slider's tick for position; skipped when the
// control or the tick is missing.
void CentreUnderTick(ISettingsView& view, int id, int position) {
    ControlBounds bounds;
    int x = 0;
    if (!view.GetControlBounds(id, bounds) || !view.SliderTickX(position, x)) {
        return;
    }
    // x is the tick's centre; the control keeps its top and shifts left by half its width, e.g. a
    // control 20 wide under a tick at 100 moves to x 90.
    view.MoveControl(id, x - bounds.width / 2, bounds.top);
}

}  // namespace

void PlaceTickLabels(ISettingsView& view) {
    const int rangeMax = view.SliderRangeMax();
    // Ticks are cleared and re-added first, since CentreUnderTick reads each tick's x from the
    // slider.
    view.ClearSliderTicks(false);
    for (int position = 0; position <= rangeMax; ++position) {
        view.AddSliderTick(position);
    }
    for (int i = 0; i < kTickLabelCount; ++i) {
        const int id = kTickLabelIds[i];
        if (!view.HasControl(id)) {
            continue;
        }
        // With rangeMax 7, indices 8 to 10 (IDC_TICK_9 to IDC_TICK_11) are hidden.
        if (i > rangeMax) {
            view.ShowControl(id, false);
            continue;
        }
        CentreUnderTick(view, id, i);
    }
    // The marker's position is not checked against the range; CentreUnderTick leaves it where it
    // is when SliderTickX reports no tick there.
    if (view.HasControl(IDC_TICK_MARK)) {
        CentreUnderTick(view, IDC_TICK_MARK, kMarkerPosition);
    }
}

}  // namespace kq::settings
