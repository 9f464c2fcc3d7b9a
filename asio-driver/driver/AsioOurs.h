// AsioOurs: the driver object a host creates through the COM server and
// drives through IASIO.
//
// Construction discovers the units and never fails: without a usable unit
// the object exists with no device set, init answers 0 and getErrorMessage
// says why. The methods are defined by subject:
//   AsioOurs.cpp           construction, destruction, init, name, version,
//                          error message, control panel, COM face
//   AsioOursChannels.cpp   channels, buffer sizes, latencies, buffers
//   AsioOursTransport.cpp  start, stop, clock, sample position, future, and
//                          the notification thread's handlers
//   AsioOursTrace.cpp      the IASIO methods as the host calls them: the
//                          diagnostic log's lines around their bodies
#pragma once

#include <atomic>
#include <cstdint>

#include "asio-driver/asio/IAsio.h"
#include "asio-driver/com/Unknown.h"
#include "asio-driver/diagnostics/StreamTrace.h"
#include "asio-driver/driver/AsioTh.h"
#include "asio-driver/driver/DriverConstants.h"
#include "asio-driver/driver/SkippedHalves.h"
#include "kernel-interface/KqwdmInterface.h"
#include "platform/Platform.h"

namespace kq::asio {

class AsioOurs final : public com::CDelegatingFace<AsioOurs, IASIO>, public com::CUnknown {
public:
    // outer: the aggregating object, or null.
    explicit AsioOurs(IUnknown* outer);
    ~AsioOurs() override;

    // The CUnknown face: the class id yields the IASIO face.
    HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;

    // IASIO
    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // Run by the notification thread (BufferSwitch also once by start).
    // Hands the host the half named by m_bufferIndex and flips the index.
    void BufferSwitch();
    // The buffer event: polls the master's buffer state under the transport
    // lock and switches when the device has moved on to the half the host
    // is not due to get.
    void OnPositionTick();
    // The reset event (and a unit dropping out, a kernel driver that keeps
    // failing the buffer-state request, a stream that stalls): asks the host
    // for a reset when it has callbacks, under the message lock.
    void OnResetRequest();
    // A unit dropped out: its channels read silence from now on. Under the
    // transport lock, so never while the host works in a half of it (start
    // hands over the first half on the host's own thread).
    void SilenceDroppedUnit(UnitRecord& unit);
    // How long the notification thread waits for an event: without a time
    // limit while stopped; while streaming, long enough for many buffer
    // periods, so that only a stream that has stopped moving runs out.
    uint32_t StallTimeoutMs() const { return m_stallTimeoutMs.load(); }
    // No event came for StallTimeoutMs while streaming: the stream has
    // stopped outside this object (the kernel driver stopped the units, the
    // clock went away); the host is asked for a reset, once until a buffer
    // switch happens again.
    void OnStreamStalled();
    // Tells the host of halves it never got (kAsioResyncRequest), when the
    // host supports that selector; sent after the switch, without the lock.
    void RequestResync();
    // Sends the host a message without a value when it has callbacks and
    // answers kAsioSelectorSupported for it.
    void SendHostMessage(int32_t selector);

    // The IASIO face, as a host holds it.
    IASIO* AsIasio() { return this; }

    CAsioTh m_thread;
    plat::CriticalSection m_positionLock;
    plat::CriticalSection m_transportLock;
    // Held while the host's asioMessage runs on the notification thread;
    // disposeBuffers passes through it after withdrawing the callbacks, so
    // that the host may free them as soon as it returns.
    plat::CriticalSection m_messageLock;
    char m_errorMessage[kErrorMessageBytes] = {};
    // Read by the notification thread while the host's thread changes it.
    std::atomic<int32_t> m_running{0};
    std::atomic<ASIOCallbacks*> m_callbacks{nullptr};
    int32_t m_bufferSize = 0;
    uint64_t m_sampleCount = 0;
    uint64_t m_samplePosition = 0;
    uint32_t m_lastTime = 0;
    uint32_t m_positionTime = 0;
    int32_t m_bufferIndex = 0;
    SkippedHalves m_skippedHalves;  // notification thread (reset by start)
    // What the diagnostic log tells of the stream (used only while it is on).
    diag::StreamTrace m_streamTrace;
    kqwdm::SettingsRecord m_settings;
    // Buffer-state requests failed in a row, and whether the host has been
    // asked for a reset for a stall (notification thread; start resets them
    // while not running).
    uint32_t m_failedPolls = 0;
    bool m_stallReported = false;
    std::atomic<uint32_t> m_stallTimeoutMs{plat::kInfinite};

private:
    bool HasDeviceSet() const { return m_thread.m_unitCount > 0; }
    // The IASIO methods without their log lines (AsioOursTrace.cpp logs each
    // call, its arguments and its answer around these).
    ASIOBool initUntraced();
    ASIOError startUntraced();
    ASIOError stopUntraced();
    ASIOError getChannelsUntraced(int32_t* numInputChannels, int32_t* numOutputChannels);
    ASIOError getLatenciesUntraced(int32_t* inputLatency, int32_t* outputLatency);
    ASIOError getBufferSizeUntraced(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity);
    ASIOError canSampleRateUntraced(ASIOSampleRate sampleRate);
    ASIOError getSamplePositionUntraced(ASIOSamples* sPos, ASIOTimeStamp* tStamp);
    ASIOError getChannelInfoUntraced(ASIOChannelInfo* info);
    ASIOError createBuffersUntraced(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    ASIOCallbacks* callbacks);
    ASIOError disposeBuffersUntraced();
    // disposeBuffers' body; `stopWhy` names the call in the log when it
    // stops a running stream.
    ASIOError DisposeBuffersFor(const char* stopWhy);
    void StopAndDisposeForRelease();
    // Stops the stream on the driver's own account (a host call that implies
    // it, or the release). The units are told to stop whether or not the
    // stream was running; only a running stream is logged, with `why`, never
    // as a stop() the host did not make.
    void StopOnItsOwn(const char* why);
    ASIOError futureUntraced(int32_t selector);
    void AnnounceSet();
    // After a failed createBuffers or start: when the kernel driver refused
    // a unit because another program holds it, getErrorMessage says so.
    void NoteDeviceInUse();
    // Whether a unit of the set has dropped out; getErrorMessage then says
    // so. Such a set makes no buffers and never starts again: the host
    // resets, and a new driver object joins the units connected then.
    bool LostAUnit();
    // Sets the text getErrorMessage returns (at most 123 characters).
    void CopyErrorMessage(const char* text);
    // ASE_OK when every entry asks for an existing channel and no direction
    // is asked for more channels than it has.
    ASIOError CheckRequestedChannels(const ASIOBufferInfo* bufferInfos, int32_t numChannels) const;
};

// The create routine of the class template: a new driver object's CUnknown
// face, or null when it cannot be allocated. Never sets *result.
com::INonDelegatingUnknown* CreateAsioOurs(IUnknown* outer, HRESULT* result);

}  // namespace kq::asio
