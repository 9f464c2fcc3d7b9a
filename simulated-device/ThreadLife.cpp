#include "simulated-device/ThreadLife.h"

namespace kq::sim {

ThreadLife ThreadLife::OfCurrentThread() {
    ThreadLife life;
#if !defined(_WIN32)
    // Destroyed when the thread ends. (Not kept in Windows builds, where the
    // device may live in a DLL that is unloaded before its threads end.)
    thread_local const std::shared_ptr<void> token = std::make_shared<char>(0);
    life.m_tracked = true;
    life.m_token = token;
#endif
    return life;
}

}  // namespace kq::sim
