// Requests that the kernel driver leaves pending, and mapping requests that
// must outlive the host's thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using test::InstalledDevice;
using test::ShapedScenario;

// Streams a few switches and ends the session as a host does.
void StreamAFewHalves(AsioOurs& driver, test::TestHost& host) {
    ASSERT_EQ(driver.start(), ASE_OK);
    EXPECT_TRUE(test::StreamDelivers([&] { return host.Switches() >= 6; }));
    EXPECT_EQ(driver.stop(), ASE_OK);
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

// Every request answered as pending: each reply is read only once the
// kernel driver has completed the request.
TEST(RequestForm, EveryRequestMayPend) {
    sim::Scenario scenario = ShapedScenario({0, 1});
    scenario.pendRequests = true;
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    ASSERT_EQ(driver.init(nullptr), ASIOTrue);
    EXPECT_EQ(driver.m_thread.m_unitCount, 2);
    int32_t inputs = 0;
    int32_t outputs = 0;
    ASSERT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 4);
    EXPECT_EQ(outputs, 4);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(driver.getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver.getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(minSize, 48);
    int32_t inputLatency = 0, outputLatency = 0;
    ASSERT_EQ(driver.getLatencies(&inputLatency, &outputLatency), ASE_OK);
    EXPECT_EQ(inputLatency, 48 + 48);
    EXPECT_EQ(driver.m_settings.replyStatus, 1);

    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks()), ASE_OK);
    StreamAFewHalves(driver, host);
    // The mode was on: requests were left pending.
    bool pended = false;
    for (const auto& entry : installed.Device().RequestLog()) {
        pended = pended || (entry.code == kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE && entry.error == plat::kErrorIoPending);
    }
    EXPECT_TRUE(pended);
}

// A host that creates its buffers on a thread that then ends: the mapping
// requests stay with the driver, and the stream runs.
TEST(RequestForm, MappingOutlivesTheThreadThatCreatedTheBuffers) {
    InstalledDevice installed(ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    ASIOError created = ASE_NotPresent;
    std::thread([&] {
        created = driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), 96, host.Callbacks());
    }).join();
    ASSERT_EQ(created, ASE_OK);
    StreamAFewHalves(driver, host);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(installed.Count(p, kqwdm::IOCTL_KQWDM_MAP_BUFFER), 1u);
        EXPECT_FALSE(installed.Device().Unit(p).mappingPending);
    }
}

}  // namespace
}  // namespace kq::asio
