// The POSIX platform's handle table as tests see it: how many handles of each
// kind are open. A handle counts from its creation until CloseHandle (events,
// threads) or GlobalFree (memory blocks), whatever its object still does: a
// thread whose handle was closed may still be running, and is not counted.
// A test takes the counts before a session and checks that they are the same
// once the session has let everything go. Registry keys and device handles
// are not in this table: fake_registry::OpenKeyCount and the device port
// count those.
#pragma once

#include <cstddef>
#include <iosfwd>

namespace kq::plat::posix_handles {

// The kinds of object the table holds.
enum class HandleKind { Event, Thread, Memory };

struct HandleCounts {
    std::size_t events = 0;
    std::size_t threads = 0;
    std::size_t memoryBlocks = 0;

    std::size_t Total() const { return events + threads + memoryBlocks; }
    bool operator==(const HandleCounts& other) const {
        return events == other.events && threads == other.threads && memoryBlocks == other.memoryBlocks;
    }
    bool operator!=(const HandleCounts& other) const { return !(*this == other); }
};

// The handles open in the table now, by kind.
HandleCounts LiveHandles();
// All of them.
std::size_t LiveHandleCount();

// "events 3, threads 1, memory blocks 2", for a failing check's message.
std::ostream& operator<<(std::ostream& out, const HandleCounts& counts);

}  // namespace kq::plat::posix_handles
