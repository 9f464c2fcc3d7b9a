// Whether the thread that issued a request has ended since.
//
// A kernel driver's pending requests belong to the thread that issued them
// when the handle has no completion port: the I/O manager cancels them when
// that thread ends. The simulated device keeps a ThreadLife with every
// pending request to do the same.
#pragma once

#include <memory>

namespace kq::sim {

class ThreadLife {
public:
    // Not tied to any thread: never ends.
    ThreadLife() = default;
    // The calling thread.
    static ThreadLife OfCurrentThread();
    bool Ended() const { return m_tracked && m_token.expired(); }

private:
    bool m_tracked = false;
    std::weak_ptr<void> m_token;
};

}  // namespace kq::sim
