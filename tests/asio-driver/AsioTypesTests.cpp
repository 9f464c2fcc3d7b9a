// The ASIO declarations: codes as hosts know them and structure layouts
// (also checked at compile time, for both pointer widths).
#include <gtest/gtest.h>

#include <cstddef>

#include "asio-driver/asio/IAsio.h"

namespace {

TEST(AsioTypes, ErrorCodes) {
    EXPECT_EQ(ASE_OK, 0);
    EXPECT_EQ(ASE_SUCCESS, 0x3F4847A0);
    EXPECT_EQ(ASE_NotPresent, -1000);
    EXPECT_EQ(ASE_InvalidParameter, -998);
    EXPECT_EQ(ASE_InvalidMode, -997);
    EXPECT_EQ(ASE_NoClock, -995);
    EXPECT_EQ(ASE_NoMemory, -994);
}

TEST(AsioTypes, SelectorsAndSampleTypes) {
    EXPECT_EQ(kAsioSelectorSupported, 1);
    EXPECT_EQ(kAsioResetRequest, 3);
    EXPECT_EQ(kAsioSetInputMonitor, 3);
    EXPECT_EQ(kAsioCanInputMonitor, 9);
    EXPECT_EQ(kAsioCanOutputMeter, 16);
    EXPECT_EQ(ASIOSTInt16LSB, 16);
    EXPECT_EQ(ASIOSTInt32LSB, 18);
}

TEST(AsioTypes, LayoutsUseFixedWidthIntegers) {
    EXPECT_EQ(sizeof(ASIOChannelInfo), 52u);
    EXPECT_EQ(offsetof(ASIOChannelInfo, name), 20u);
    EXPECT_EQ(sizeof(ASIOClockSource), 48u);
    EXPECT_EQ(offsetof(ASIOBufferInfo, buffers), 8u);
    EXPECT_EQ(sizeof(ASIOSamples), 8u);
    EXPECT_EQ(sizeof(ASIOTime), 148u);
}

}  // namespace
