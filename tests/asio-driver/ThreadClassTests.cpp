// The thread classes: start-up handshake, quit and user events, priority, and
// the notification thread's reaction to a unit event.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/ThreadBase.h"
#include "platform/posix/PosixRecorder.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"

namespace kq::asio {
namespace {

using test::Eventually;

// Counts the calls to each handler. OnQuit returns 1 while quitEnds is set and 0 otherwise; the
// tests below expect 0 to keep the thread's loop going.
class CountingThread final : public CUsrThread {
public:
    // Stops the thread before the atomic counters are destroyed. A test that ends without calling
    // StopThread therefore leaves no thread that can still reach them.
    ~CountingThread() override { StopThread(); }
    int32_t OnUserEvent() override {
        ++userEvents;
        return 1;
    }
    int32_t OnQuit() override {
        ++quits;
        return quitEnds ? 1 : 0;
    }
    std::atomic<int> userEvents{0};
    std::atomic<int> quits{0};
    std::atomic<bool> quitEnds{true};
};

// The count is read before the thread exists, so the check needs only to see it grow. Eventually
// allows the count to rise after StartThread has returned.
TEST(ThreadClasses, StartRunsTheThreadAtTimeCriticalPriority) {
    const int before = plat::posix_recorder::TimeCriticalThreads();
    CountingThread thread;
    ASSERT_TRUE(thread.StartThread());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_NE(thread.ThreadId(), 0u);
    EXPECT_NE(thread.QuitEvent(), nullptr);
    EXPECT_NE(thread.UserEvent(), nullptr);
    EXPECT_TRUE(Eventually([&] { return plat::posix_recorder::TimeCriticalThreads() > before; }));
    // StopThread clears the id and both events and calls OnQuit once, so quits is exactly 1.
    thread.StopThread();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ThreadId(), 0u);
    EXPECT_EQ(thread.QuitEvent(), nullptr);
    EXPECT_EQ(thread.UserEvent(), nullptr);
    EXPECT_EQ(thread.quits.load(), 1);
}

TEST(ThreadClasses, UserEventsReachTheHandler) {
    CountingThread thread;
    ASSERT_TRUE(thread.StartThread());
    // Each signal is awaited before the next one is sent, so the count must rise by one per
    // signal: 1, then 2, then 3.
    for (int i = 1; i <= 3; ++i) {
        plat::SetEvent(thread.UserEvent());
        EXPECT_TRUE(Eventually([&] { return thread.userEvents.load() == i; }));
    }
}

TEST(ThreadClasses, QuitThatReturnsZeroKeepsTheThreadRunning) {
    CountingThread thread;
    thread.quitEnds = false;
    ASSERT_TRUE(thread.StartThread());
    // OnQuit returns 0 here, so the thread must still be there to handle the user event that
    // follows.
    plat::SetEvent(thread.QuitEvent());
    ASSERT_TRUE(Eventually([&] { return thread.quits.load() == 1; }));
    plat::SetEvent(thread.UserEvent());
    EXPECT_TRUE(Eventually([&] { return thread.userEvents.load() == 1; }));
    // With quitEnds set again, StopThread's quit is the second OnQuit call, and this one ends the
    // thread.
    thread.quitEnds = true;
    thread.StopThread();
    EXPECT_EQ(thread.quits.load(), 2);
}

TEST(ThreadClasses, StartAndStopRepeatedly) {
    CountingThread thread;
    // Twenty start and stop rounds on one object, each adding one quit, give 20 in total.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(thread.StartThread());
        thread.StopThread();
    }
    EXPECT_EQ(thread.quits.load(), 20);
}

// With no thread ever started, StopThread must not call OnQuit.
TEST(ThreadClasses, StopWithoutStartIsHarmless) {
    CountingThread thread;
    thread.StopThread();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.quits.load(), 0);
}

TEST(ThreadClasses, UnitEventDropsTheUnitsRegistration) {
    // Units 0 and 2 are present. Unplugging unit 2 must send one unregistration to that unit
    // alone, carrying the unitEvent it registered with at byte 24. The unit itself stays open,
    // joined and counted.
    test::InstalledDevice installed(test::ScenarioOf({{0}, {2}}));
    AsioOurs driver(nullptr);
    ASSERT_EQ(driver.m_thread.m_unitCount, 2);
    const uint64_t registeredEvent = driver.m_thread.m_units[2].m_registration.unitEvent;
    ASSERT_NE(registeredEvent, 0u);

    ASSERT_TRUE(installed.Device().UnplugUnit(2));
    ASSERT_TRUE(Eventually([&] { return installed.Count(2, kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT) == 1; }));
    // The unregistration carried the record as registered.
    const auto entry = installed.Entries(2, kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT)[0];
    EXPECT_EQ(test::Quad(entry, 24), registeredEvent);
    // The unit stays open, joined and counted.
    EXPECT_TRUE(driver.m_thread.m_units[2].IsOpen());
    EXPECT_EQ(driver.m_thread.m_joined[2], 1);
    EXPECT_EQ(driver.m_thread.m_unitCount, 2);
    EXPECT_EQ(installed.Count(0, kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT), 0u);
}

// Over ten rounds, the driver is destroyed while another thread unplugs units 3 down to 0.
// Whatever the interleaving, every unit must end with no open handle.
TEST(ThreadClasses, DestroyWhileUnitEventsFire) {
    for (int round = 0; round < 10; ++round) {
        test::InstalledDevice installed(test::ScenarioOf({{0}, {1}, {2}, {3}}));
        auto driver = std::make_unique<AsioOurs>(nullptr);
        ASSERT_EQ(driver->m_thread.m_unitCount, 4);
        std::thread unplugger([&] {
            for (int p = 3; p >= 0; --p) {
                installed.Device().UnplugUnit(p);
            }
        });
        driver.reset();
        unplugger.join();
        for (int p = 0; p < kUnitCount; ++p) {
            EXPECT_EQ(installed.Device().Unit(p).openHandles, 0);
        }
    }
}

}  // namespace
}  // namespace kq::asio
