// A kernel driver that signals a unit's event before it has completed that
// unit's registration: the driver unregisters the unit only after the
// registration's reply has been written, so the record ends up cleared.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "asio-driver/driver/AsioOurs.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "tests/reliability-driver/ForwardingPort.h"

namespace kq::asio::reliability {
namespace {

using namespace kq::kqwdm;

class EarlyUnitEvent final : public ForwardingPort {
public:
    EarlyUnitEvent(sim::SimulatedDevice& device, int position) : ForwardingPort(device), m_position(position) {}
    ~EarlyUnitEvent() override {
        if (m_completion.joinable()) {
            m_completion.join();
        }
    }

    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override {
        const bool target = PositionOf(device) == m_position;
        if (target && code == IOCTL_KQWDM_UNREGISTER_UNIT) {
            m_unregistered = true;
        }
        if (!target || code != IOCTL_KQWDM_REGISTER_UNIT || overlapped == nullptr || m_completion.joinable() ||
            inBytes != sizeof m_reply || outBytes != sizeof m_reply) {
            return Forward(device, code, in, inBytes, out, outBytes, returned, overlapped);
        }
        std::memcpy(&m_reply, in, sizeof m_reply);
        if (!Forward(device, code, &m_reply, sizeof m_reply, &m_reply, sizeof m_reply, returned, nullptr)) {
            return false;
        }
        plat::SetEvent(DecodeHandle(m_reply.unitEvent));
        // The reply is written when the request completes: once the driver
        // has sent the unregistration, or after a while when it waits for
        // the registration first.
        m_completion = std::thread([this, out, overlapped] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (!m_unregistered.load() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            std::memcpy(out, &m_reply, sizeof m_reply);
            overlapped->Internal = 0;
            overlapped->InternalHigh = sizeof m_reply;
            m_completed = true;
            plat::SetEvent(overlapped->hEvent);
        });
        if (returned != nullptr) {
            *returned = 0;
        }
        plat::SetLastError(plat::kErrorIoPending);
        return false;
    }

    bool Completed() const { return m_completed.load(); }

private:
    const int m_position;
    KQWDM_REGISTRATION m_reply{};
    std::thread m_completion;
    std::atomic<bool> m_unregistered{false};
    std::atomic<bool> m_completed{false};
};

TEST(EarlyUnitEvent, UnregistersOnlyAfterTheRegistrationCompleted) {
    sim::SimulatedDevice device(test::ShapedScenario({0, 1}));
    device.EnableRequestLog();
    EarlyUnitEvent port(device, 1);
    InstalledPort installed(port);
    {
        AsioOurs driver(nullptr);
        ASSERT_TRUE(test::Eventually(
            [&] { return port.Completed() && device.RequestCount(1, IOCTL_KQWDM_UNREGISTER_UNIT) == 1; }));
        UnitRecord& unit = driver.m_thread.m_units[1];
        ASSERT_TRUE(test::Eventually([&] { return !unit.IsRegistered(); }));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&unit.m_registration);
        for (std::size_t i = offsetof(KQWDM_REGISTRATION, masterFlag); i < sizeof unit.m_registration; ++i) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i << " of the registration record after the unregistration";
        }
        EXPECT_EQ(driver.m_thread.m_unitCount, 2);  // joined, then dropped out as any unit
    }
}

}  // namespace
}  // namespace kq::asio::reliability
