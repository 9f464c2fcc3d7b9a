// Raising a thread on POSIX, for the time-critical request of the seam and
// the simulated device's clock thread.
#pragma once

namespace kq::plat::posix_priority {

enum class Outcome { RealTime, Nice, Unchanged };

// Raises the calling thread as far as the process is allowed; says once on
// stderr when that is less than real-time scheduling.
Outcome RaiseCurrentThread();

}  // namespace kq::plat::posix_priority
