// The buffer size line, the two meters and the number labels under the level
// slider of the settings dialog.
#pragma once

#include <cstdint>

#include "kernel-interface/KqwdmInterface.h"
#include "settings-program/core/DevicePaths.h"
#include "settings-program/core/DialogViews.h"
#include "settings-program/core/StringTable.h"

namespace kq::settings {

// The number labels "1" to "11", label i belonging to slider position i.
constexpr int kTickLabelCount = 11;
extern const int kTickLabelIds[kTickLabelCount];
// The marker stands under the default level.
constexpr int kMarkerPosition = 5;

// Writes the text only when it differs from the control's current text, so
// that a refresh with nothing changed does not repaint.
void SetTextIfChanged(IDialogView& view, int id, const WString& text);

// The buffer size for the working record's level and smaller choice, the unit
// count and the rate, written with IDS_FMT_ASIO_BUF_SIZE; the meters from the
// slider's range and position and the dialog's smaller-buffer state. When the
// format does not load, the line stays as it is.
void UpdateBufferSizeDisplay(ISettingsView& view, const IStringTable& strings, const kqwdm::SettingsRecord& record,
                             int32_t smallerState, int32_t unitCount, uint32_t sampleRate);

// QueryUnitSet, then UpdateBufferSizeDisplay when a unit set was found;
// without one nothing changes. Returns whether a set was found.
bool RefreshBufferDisplay(ISettingsView& view, const IStringTable& strings, const DevicePathTable& table,
                          const kqwdm::SettingsRecord& record, int32_t smallerState);

// A tick at every slider position; each label centred under its tick, labels
// beyond the range hidden; the marker under the default level's tick.
void PlaceTickLabels(ISettingsView& view);

}  // namespace kq::settings
