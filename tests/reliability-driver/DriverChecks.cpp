/*
 * Implements the shared reliability checks. Each check walks every unit position or channel and
 * reports mismatches through gtest, so one call reports every faulty unit. HalvesInsideBlocks
 * first finds the sample size from channel 0, then checks every buffer half of each entry against
 * the block of the unit that holds its channel.
 */
#include "tests/reliability-driver/DriverChecks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kq::asio::reliability {

namespace {

bool Contains(const std::vector<int>& positions, int p) {
    return std::find(positions.begin(), positions.end(), p) != positions.end();
}

}  // namespace

// Walks the device's kqwdm::kUnitPositions positions. A kept position is excused only from the
// pending-mapping check; every other check applies to it as well.
void ExpectDeviceReleased(const sim::SimulatedDevice& device, const std::vector<int>& keptMappings) {
    EXPECT_FALSE(device.Clock().running) << "the hardware clock still runs";
    for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
        const sim::UnitStats unit = device.Unit(p);
        const sim::UnitPersistentState state = device.PersistentState(p);
        EXPECT_EQ(unit.openHandles, 0) << "unit " << p << ": a device handle is open";
        if (!Contains(keptMappings, p)) {
            EXPECT_FALSE(unit.mappingPending) << "unit " << p << ": a mapping request is pending";
        }
        EXPECT_EQ(state.registered, 0u) << "unit " << p << ": still registered";
        EXPECT_EQ(state.streaming, 0u) << "unit " << p << ": still streaming";
        EXPECT_EQ(unit.unitEvent, nullptr) << "unit " << p;
        EXPECT_EQ(unit.resetEvent, nullptr) << "unit " << p;
    }
}

// Walks the driver's kUnitCount unit records, then every channel in both directions.
void ExpectNoBuffers(AsioOurs& driver) {
    EXPECT_EQ(driver.m_bufferSize, 0);
    EXPECT_EQ(driver.m_callbacks.load(), nullptr);
    EXPECT_EQ(driver.m_running.load(), 0);
    for (int p = 0; p < kUnitCount; ++p) {
        UnitRecord& unit = driver.m_thread.m_units[p];
        EXPECT_FALSE(unit.HoldsSharedBlock()) << "unit " << p;
        EXPECT_EQ(unit.m_pSharedBlock, nullptr) << "unit " << p;
        EXPECT_FALSE(unit.MappingOutstanding()) << "unit " << p;
    }
    for (int c = 0; c < kMaxChannelsPerDirection; ++c) {
        EXPECT_FALSE(driver.m_thread.InUse(true, c) || driver.m_thread.InUse(false, c)) << "channel " << c;
    }
}

// The unit's joined flag decides all three checks: the held block, the outstanding mapping and the
// device's pending mapping must each equal it.
void ExpectBuffersHeld(AsioOurs& driver, const sim::SimulatedDevice& device) {
    EXPECT_NE(driver.m_bufferSize, 0);
    EXPECT_NE(driver.m_callbacks.load(), nullptr);
    for (int p = 0; p < kUnitCount; ++p) {
        UnitRecord& unit = driver.m_thread.m_units[p];
        const bool joined = driver.m_thread.m_joined[p] != 0;
        EXPECT_EQ(unit.HoldsSharedBlock(), joined) << "unit " << p;
        EXPECT_EQ(unit.MappingOutstanding(), joined) << "unit " << p;
        EXPECT_EQ(device.Unit(p).mappingPending, joined) << "unit " << p;
    }
}

// Int32LSB takes 4 bytes and packed Int24LSB takes 3; any other type is counted as 2.
std::size_t BytesPerSample(ASIOSampleType type) {
    switch (type) {
    case ASIOSTInt32LSB:
        return 4;
    case ASIOSTInt24LSB:
        return 3;
    default:
        return 2;
    }
}

bool HalvesInsideBlocks(AsioOurs& driver, const ASIOBufferInfo* infos, int count, int32_t frames) {
    // The sample type is read from output channel 0, or from input channel 0 if that query fails,
    // and is used for every entry.
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOFalse;
    if (driver.getChannelInfo(&info) != ASE_OK) {
        info.isInput = ASIOTrue;
        driver.getChannelInfo(&info);
    }
    // For example, Int32LSB with 256 frames gives half = 4 × 256 = 1024 bytes.
    const std::size_t half = BytesPerSample(info.type) * static_cast<std::size_t>(frames);
    for (int i = 0; i < count; ++i) {
        // Maps direction and channel number to the unit position holding the channel; a negative
        // position means no unit holds it.
        const ChannelPlace place = driver.m_thread.ResolveChannel(infos[i].isInput != ASIOFalse, infos[i].channelNum);
        if (place.position < 0) {
            ADD_FAILURE() << "entry " << i << " names no channel";
            return false;
        }
        const UnitRecord& unit = driver.m_thread.m_units[place.position];
        const auto* start = static_cast<const unsigned char*>(unit.m_pSharedBlock);
        const unsigned char* end = start + plat::GlobalSize(unit.m_hSharedBlock);
        for (int h = 0; h < 2; ++h) {
            const auto* buffer = static_cast<const unsigned char*>(infos[i].buffers[h]);
            // A half must start within the range from start to end, where end is start plus
            // GlobalSize of the block, and must still leave half bytes before end.
            if (start == nullptr || buffer == nullptr || buffer < start || buffer > end ||
                static_cast<std::size_t>(end - buffer) < half) {
                ADD_FAILURE() << "entry " << i << " half " << h << " does not lie inside unit " << place.position
                              << "'s block";
                return false;
            }
        }
    }
    return true;
}

}  // namespace kq::asio::reliability
