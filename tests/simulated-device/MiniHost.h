// A driver in miniature for the clock and concurrency tests.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "SimTestSupport.h"

namespace kq::sim::test {

// Bound, in milliseconds, on the wait for a buffer event in Step and for a cancelled map's event
// in Cancel.
constexpr uint32_t kEventWaitMs = 5000;

// A driver in miniature: opens the units, registers, maps, starts, and at
// every buffer event polls the buffer state and processes the half it is due
// to get when the device has moved on, as the ASIO driver does.
class MiniHost {
public:
    // Every unit takes the channel counts and sample width of the scenario's unit 0, so the block
    // sizes and offsets computed later only match scenarios whose units agree. Position 0 alone
    // registers as master and hands over the reset event. Failed opens or registrations are
    // recorded as test failures, but construction goes on, and each unit is still left with a
    // pending map.
    MiniHost(SimulatedDevice& device, int units, int32_t frames) : m_device(device), m_frames(frames) {
        const UnitScenario& config = device.GetScenario().units[0];
        m_inputs = static_cast<int>(config.inputs);
        m_outputs = static_cast<int>(config.outputs);
        m_width = config.sampleWidth;
        for (int p = 0; p < units; ++p) {
            m_handles.push_back(device.Open(kqwdm::DevicePathA(p).c_str()));
            EXPECT_NE(m_handles.back(), plat::kInvalidHandle);
            kqwdm::KQWDM_REGISTRATION registration{};
            registration.masterFlag = p == 0 ? 1 : 0;
            registration.resetEvent = p == 0 ? kqwdm::EncodeHandle(m_reset.get()) : 0;
            EXPECT_TRUE(Send(device, m_handles.back(), kqwdm::IOCTL_KQWDM_REGISTER_UNIT, registration));
            m_maps.push_back(std::make_unique<PendingMap>(device, m_handles.back(), frames,
                                                          BlockBytes(frames, m_width, m_inputs, m_outputs)));
            EXPECT_TRUE(m_maps.back()->Pending());
        }
    }
    // Stop runs first and does nothing if already called. Then each unit's pending map is
    // cancelled and awaited before the unit is unregistered and closed.
    ~MiniHost() {
        Stop();
        for (std::size_t p = 0; p < m_handles.size(); ++p) {
            Cancel(static_cast<int>(p));
            kqwdm::KQWDM_REGISTRATION registration{};
            Send(m_device, m_handles[p], kqwdm::IOCTL_KQWDM_UNREGISTER_UNIT, registration);
            m_device.Close(m_handles[p]);
        }
    }

    // Fills half 0 first, as a host does before the units start.
    bool Start(const std::function<void(int half)>& process) {
        // Half 0 is filled before any start request, and m_index is set to 1, the half due next.
        if (process) {
            process(0);
        }
        m_index = 1;
        // Every unit is started without the master flag first, and only then does unit 0 get the
        // master start carrying the buffer event. On the first failed request it returns false,
        // and units started before it stay started.
        for (plat::Handle h : m_handles) {
            kqwdm::KQWDM_START_STREAM start{};
            if (!Send(m_device, h, kqwdm::IOCTL_KQWDM_START_STREAM, start)) {
                return false;
            }
        }
        kqwdm::KQWDM_START_STREAM master{};
        master.masterFlag = 1;
        master.bufferEvent = kqwdm::EncodeHandle(m_buffer.get());
        return Send(m_device, m_handles[0], kqwdm::IOCTL_KQWDM_START_STREAM, master);
    }

    // One buffer event: poll, and process the due half when the device moved on.
    // Returns false when no event came.
    bool Step(const std::function<void(int half)>& process, uint32_t timeoutMs = kEventWaitMs) {
        // Without a signalled buffer event nothing is polled, and m_index and m_switches stay as
        // they were.
        if (!m_buffer.Signalled(timeoutMs)) {
            return false;
        }
        kqwdm::KQWDM_BUFFER_STATE state{};
        state.requestTime = plat::TimeMs();
        EXPECT_TRUE(Send(m_device, m_handles[0], kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, state));
        // The stamps are compared as a signed difference, so a 32-bit wrap still counts as
        // forward. With last 0xFFFFFFF0 and new 0x00000010 the difference is 0x20, which is not
        // negative. The first poll has nothing to compare against.
        if (m_polled) {
            EXPECT_GE(static_cast<int32_t>(state.timeStamp - m_lastStamp), 0) << "time stamps never go back";
        }
        m_polled = true;
        m_lastStamp = state.timeStamp;
        // When the reported half differs from m_index, half m_index is processed and m_index
        // flips. After Start, m_index is 1: a poll reporting half 0 processes half 1 and sets
        // m_index to 0. A further poll reporting half 0 does nothing, so a half is processed once
        // however many events arrive within it.
        const int current = state.currentHalf != 0 ? 1 : 0;
        if (current != m_index) {
            if (process) {
                process(m_index);
            }
            ++m_switches;
            m_index = 1 - m_index;
        }
        return true;
    }

    void Stop() {
        // m_stopped lets Stop run once, so an explicit Stop followed by the destructor's call
        // sends the stop requests only once.
        if (m_stopped) {
            return;
        }
        m_stopped = true;
        // The order mirrors Start: every unit's stop first, then the master stop on unit 0. The
        // results are not checked.
        for (plat::Handle h : m_handles) {
            kqwdm::KQWDM_STOP_STREAM stop{};
            Send(m_device, h, kqwdm::IOCTL_KQWDM_STOP_STREAM, stop);
        }
        kqwdm::KQWDM_STOP_STREAM master{};
        master.masterFlag = 1;
        Send(m_device, m_handles[0], kqwdm::IOCTL_KQWDM_STOP_STREAM, master);
    }

    void Cancel(int position) {
        uint32_t returned = 0;
        // The cancel carries no buffers; completion is seen through the map's own event.
        m_device.Control(m_handles[position], kqwdm::IOCTL_KQWDM_CANCEL_BUFFER_MAP, nullptr, 0, nullptr, 0, &returned,
                         nullptr);
        EXPECT_TRUE(m_maps[position]->event.Signalled(kEventWaitMs));
    }

    // Each channel's two halves lie side by side, inputs before outputs. With 64 frames of width 4
    // a half is 256 bytes, so input channel 1, half 1 starts at (2*1+1)*256 = 768. With 2 inputs,
    // output channel 0, half 0 starts at (2*2)*256 = 1024.
    uint8_t* Input(int position, int channel, int half) {
        return m_maps[position]->block.data() + (2 * channel + half) * HalfBytes();
    }
    uint8_t* Output(int position, int channel, int half) {
        return m_maps[position]->block.data() + (2 * (m_inputs + channel) + half) * HalfBytes();
    }
    PendingMap& Map(int position) { return *m_maps[position]; }
    std::size_t HalfBytes() const { return static_cast<std::size_t>(m_frames) * m_width; }
    int Switches() const { return m_switches; }
    int Width() const { return m_width; }
    plat::Handle Handle(int position) const { return m_handles[position]; }
    Event& BufferEvent() { return m_buffer; }

private:
    SimulatedDevice& m_device;
    int32_t m_frames;
    int m_inputs = 0;
    int m_outputs = 0;
    int m_width = 0;
    Event m_reset;
    Event m_buffer;
    std::vector<plat::Handle> m_handles;
    std::vector<std::unique_ptr<PendingMap>> m_maps;
    // m_index is the half due to be processed next, and m_switches counts the halves processed
    // since Start.
    int m_index = 0;
    int m_switches = 0;
    uint32_t m_lastStamp = 0;
    // m_polled stays false until the first poll, so m_lastStamp's initial zero is never compared.
    bool m_polled = false;
    bool m_stopped = false;
};

}  // namespace kq::sim::test
