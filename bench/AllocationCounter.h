// Counts heap allocations made by the whole process through operator new and
// malloc-family calls routed through it; benchmarks read the count around a
// region that must not allocate.
#pragma once

#include <cstdint>

namespace kq::bench {

uint64_t AllocationCount();

}  // namespace kq::bench
