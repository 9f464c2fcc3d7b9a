// The buffer size line, the meters and the tick labels on the fake view.
#include <gtest/gtest.h>

#include "settings-program/core/BufferDisplay.h"
#include "settings-program/core/ResourceIds.h"
#include "support/FakeDevicePort.h"
#include "support/Fakes.h"

namespace kq::settings {
namespace {

// Fixture for the buffer size line, the two meters and the tick labels. They are written to a fake
// view with fake strings, and a fake device port is installed for the fixture's lifetime.
class BufferDisplay : public ::testing::Test {
protected:
    // Starts the slider at range 0..8, position 5, so the meters describe level 5 of an 8-step
    // range before any update.
    BufferDisplay() {
        view.SetSliderRange(0, 8, true);
        view.SetSliderPosition(5, true);
    }
    WString Line() const { return view.ControlText(IDC_ASIO_BUF_SIZE); }
    WString RealTime() const { return view.ControlText(IDC_METER_REAL_TIME); }
    WString Stability() const { return view.ControlText(IDC_METER_STABILITY); }

    test::FakeSettingsView view;
    test::FakeStringTable strings;
    test::FakeDevicePort port;
    // Declared after port, so it is constructed from an existing fake; while installed, the device
    // calls made by RefreshBufferDisplay reach port.
    test::ScopedDevicePort installed{port};
    DevicePathTable table = MakeDevicePathTable();
    kqwdm::SettingsRecord record;  // level 5, normal buffer
};

// At 48000 Hz with one unit and the normal column, base 160 times 3 for level 5 gives 480, printed
// four places wide. The meters are 8 + 1 - 5 = 4 and 5 + 2 = 7 letters.
TEST_F(BufferDisplay, ShowsTheSizeAndTheMeters) {
    UpdateBufferSizeDisplay(view, strings, record, 0, 1, 48000);
    EXPECT_EQ(Line(), WString(KQ_W("ASIO Buffer Size:  480 samples")));
    EXPECT_EQ(RealTime(), WString(KQ_W("OOOO")));
    EXPECT_EQ(Stability(), WString(KQ_W("OOOOOOO")));
}

// The fourth argument is the check box state. At position 0 the normal column gives 0 + 2 = 2
// stability and 9 real-time letters. At position 8 with the box set it gives 8 + 1 = 9 and 8 + 2 -
// 8 = 2.
TEST_F(BufferDisplay, TheMetersFollowTheSliderAndTheCheckBoxState) {
    view.SetSliderPosition(0, true);
    UpdateBufferSizeDisplay(view, strings, record, 0, 1, 48000);
    EXPECT_EQ(Stability().size(), 2u);
    EXPECT_EQ(RealTime().size(), 9u);
    view.SetSliderPosition(8, true);
    UpdateBufferSizeDisplay(view, strings, record, 1, 1, 48000);
    EXPECT_EQ(Stability().size(), 9u);
    EXPECT_EQ(RealTime().size(), 2u);
}

// Refresh takes the rate and unit count from the present unit. Two units at 96000 Hz give 320 x 3
// x 1.5 = 1440; back to one unit, 320 x 3 = 960.
TEST_F(BufferDisplay, RefreshTakesTheUnitSetFromTheDevice) {
    port.units[0].present = true;  // alone it would be one unit at 48000 Hz
    port.units[0].joinSampleRate = 96000;
    port.units[0].joinUnitCount = 2;
    EXPECT_TRUE(RefreshBufferDisplay(view, strings, table, record, 0));
    EXPECT_EQ(Line(), WString(KQ_W("ASIO Buffer Size: 1440 samples")));
    port.units[0].joinUnitCount = 1;
    EXPECT_TRUE(RefreshBufferDisplay(view, strings, table, record, 0));
    EXPECT_EQ(Line(), WString(KQ_W("ASIO Buffer Size:  960 samples")));
}

// Each text is compared before it is written, so a refresh that changes nothing adds no write to
// the three made by the first one.
TEST_F(BufferDisplay, ARefreshWithNothingChangedWritesNoText) {
    port.units[0].present = true;
    ASSERT_TRUE(RefreshBufferDisplay(view, strings, table, record, 0));
    const int writes = view.TotalTextWrites();
    EXPECT_EQ(writes, 3) << "the line and both meters change from the template texts";
    ASSERT_TRUE(RefreshBufferDisplay(view, strings, table, record, 0));
    EXPECT_EQ(view.TotalTextWrites(), writes);
}

// Going from one to two units changes only the size line (480 x 1.5 = 720), so the real-time
// meter's write count stays the same.
TEST_F(BufferDisplay, OnlyTheChangedTextIsWritten) {
    UpdateBufferSizeDisplay(view, strings, record, 0, 1, 48000);
    const int meterWrites = view.Control(IDC_METER_REAL_TIME).textWrites;
    UpdateBufferSizeDisplay(view, strings, record, 0, 2, 48000);
    EXPECT_EQ(Line(), WString(KQ_W("ASIO Buffer Size:  720 samples")));
    EXPECT_EQ(view.Control(IDC_METER_REAL_TIME).textWrites, meterWrites);
}

// With no unit answering, refresh returns false and the fake view's template texts are never
// written.
TEST_F(BufferDisplay, WithoutAUnitSetTheTextsStay) {
    EXPECT_FALSE(RefreshBufferDisplay(view, strings, table, record, 0));
    EXPECT_EQ(Line(), WString(KQ_W("ASIO Buffer Size: --- samples")));
    EXPECT_EQ(RealTime(), WString(KQ_W("OOOOOOOOOOO")));
    EXPECT_EQ(Stability(), WString(KQ_W("O")));
    EXPECT_EQ(view.TotalTextWrites(), 0);
}

// A format that fails to load keeps the old line, but the meters are still drawn.
TEST_F(BufferDisplay, AFormatThatDoesNotLoadLeavesTheLine) {
    strings.Remove(IDS_FMT_ASIO_BUF_SIZE);
    UpdateBufferSizeDisplay(view, strings, record, 0, 1, 48000);
    EXPECT_EQ(Line(), WString(KQ_W("ASIO Buffer Size: --- samples")));
    EXPECT_EQ(Stability(), WString(KQ_W("OOOOOOO")));
}

// ---- tick labels ----------------------------------------------------------------

TEST_F(BufferDisplay, LabelsAreCentredUnderTheirTicksAndBeyondTheRangeHidden) {
    // Width 13 checks that centring halves with integer division: 13 / 2 = 6.
    view.Control(IDC_TICK_3).bounds.width = 13;  // an odd width: left = x - 6
    const int labelTop = view.Control(IDC_TICK_1).bounds.top;
    // Sets a tick for every position in the range, moves each label only horizontally, and hides
    // the labels beyond the range.
    PlaceTickLabels(view);

    EXPECT_EQ(view.ticks, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    for (int i = 0; i <= 8; ++i) {
        const test::FakeControl& label = view.Control(kTickLabelIds[i]);
        EXPECT_EQ(label.bounds.left, view.TickPixel(i) - label.bounds.width / 2) << "label " << i + 1;
        EXPECT_EQ(label.bounds.top, labelTop) << "the vertical position stays";
        EXPECT_TRUE(label.visible);
    }
    // The range 0..8 has nine ticks, so the tenth and eleventh labels are hidden.
    EXPECT_FALSE(view.Control(IDC_TICK_10).visible);
    EXPECT_FALSE(view.Control(IDC_TICK_11).visible);
    const test::FakeControl& marker = view.Control(IDC_TICK_MARK);
    EXPECT_EQ(marker.bounds.left, view.TickPixel(5) - marker.bounds.width / 2) << "the marker stands under \"6\"";
}

// A label missing from the view is skipped without shifting the others. Label 5 still sits under
// tick 4, and with the eleventh label gone the tenth is still hidden.
TEST_F(BufferDisplay, AMissingLabelIsSkipped) {
    view.controls.erase(IDC_TICK_4);
    view.controls.erase(IDC_TICK_11);
    PlaceTickLabels(view);
    EXPECT_EQ(view.Control(IDC_TICK_5).bounds.left,
              view.TickPixel(4) - view.Control(IDC_TICK_5).bounds.width / 2);
    EXPECT_FALSE(view.Control(IDC_TICK_10).visible);
}

// With range 0..3, only labels 1 to 4 stay visible.
TEST_F(BufferDisplay, WithASmallerRangeMoreLabelsAreHidden) {
    view.SetSliderRange(0, 3, true);
    PlaceTickLabels(view);
    for (int i = 0; i < kTickLabelCount; ++i) {
        EXPECT_EQ(view.Control(kTickLabelIds[i]).visible, i <= 3) << "label " << i + 1;
    }
    // No tick at the default level: the marker stays where it was.
    const test::FakeSettingsView untouched;
    // A freshly built fake gives the marker's starting position to compare against.
    EXPECT_EQ(view.Control(IDC_TICK_MARK).bounds.left, untouched.controls.at(IDC_TICK_MARK).bounds.left);
}

}  // namespace
}  // namespace kq::settings
