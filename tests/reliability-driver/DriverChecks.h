// Checks shared by the driver's reliability tests: what the driver and the
// device look like when everything has been let go, or while buffers exist.
#pragma once

#include <cstddef>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::asio::reliability {

// Nothing of a driver is left in the device: no handle open, no mapping
// request pending (held ones included), nothing registered or streaming,
// the clock stopped. Positions in `keptMappings` may keep a mapping request
// that the device itself never completes.
void ExpectDeviceReleased(const sim::SimulatedDevice& device, const std::vector<int>& keptMappings = {});

// The driver holds no buffers: no size, no callbacks, no block, no mapping
// request outstanding, no channel marked in use.
void ExpectNoBuffers(AsioOurs& driver);

// Every joined unit holds a block with a mapping request outstanding, and
// the device holds one pending mapping per joined unit.
void ExpectBuffersHeld(AsioOurs& driver, const sim::SimulatedDevice& device);

// Bytes per sample of the type the driver reports to the host.
std::size_t BytesPerSample(ASIOSampleType type);

// Every buffer address of the entries lies, with a whole half of
// bytesPerSample x frames bytes, inside the block of the unit that holds the
// channel. False (and a failure reported) otherwise.
bool HalvesInsideBlocks(AsioOurs& driver, const ASIOBufferInfo* infos, int count, int32_t frames);

}  // namespace kq::asio::reliability
