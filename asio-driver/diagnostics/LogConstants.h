// The diagnostic log's fixed figures and names: one definition each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::asio::diag {

// The switch and the file: `Kqasio.log` in the user's profile folder.
constexpr char kLogFileName[] = "Kqasio.log";
// The full file is renamed to this name (replacing an older one).
constexpr char kRotatedSuffix[] = ".1";
// A file that has passed this size is renamed and a new one started.
constexpr uint64_t kRotationBytes = uint64_t{16} * 1024 * 1024;
// Records the ring holds between two rounds of the writer.
constexpr std::size_t kRingRecords = 1024;
// How often the writer looks at the ring (the streaming path never wakes it).
constexpr uint32_t kWriterPeriodMs = 20;
// The longest a release waits for the writer to write what is left and end.
constexpr uint32_t kWriterEndWaitMs = 3000;
// Lines the writer gathers before one write call.
constexpr std::size_t kBatchBytes = 32 * 1024;

}  // namespace kq::asio::diag
