// The live handle count of the POSIX handle table, and the synchronous device
// request, which makes an event of its own when the caller brings none and
// must close it on every way out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/DeviceIo.h"
#include "platform/Platform.h"
#include "platform/posix/PosixHandles.h"
#include "platform/posix/PosixRecorder.h"

using namespace kq::plat;
using posix_handles::HandleCounts;
using posix_handles::LiveHandles;

namespace {

uint32_t ReturnAtOnce(void*) { return 0; }

// Adds to each kind of count, so expected values are stated relative to the counts at the start of
// a test.
HandleCounts Plus(HandleCounts counts, std::size_t events, std::size_t threads, std::size_t memoryBlocks) {
    counts.events += events;
    counts.threads += threads;
    counts.memoryBlocks += memoryBlocks;
    return counts;
}

}  // namespace

TEST(LiveHandles, EveryKindCountsFromCreationUntilItIsClosedOrFreed) {
    const HandleCounts start = LiveHandles();
    Handle event = NewEvent(true);
    Handle thread = CreateThread(&ReturnAtOnce, nullptr, nullptr);
    Handle block = GlobalAllocZeroed(64);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LiveHandles(), Plus(start, 1, 1, 1));
    // LiveHandleCount is the sum over all kinds, here three more than at the start.
    EXPECT_EQ(posix_handles::LiveHandleCount(), start.Total() + 3);

    // A thread that has ended keeps its handle until the handle is closed.
    ASSERT_EQ(WaitForOne(thread, kInfinite), kWaitObject0);
    EXPECT_EQ(LiveHandles(), Plus(start, 1, 1, 1));
    // Refused calls change nothing: a block is not closed, an event not freed.
    EXPECT_FALSE(CloseHandle(block));
    EXPECT_EQ(GlobalFree(event), event);
    EXPECT_EQ(LiveHandles(), Plus(start, 1, 1, 1));

    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(event));
    // GlobalFree returns nullptr when it frees the block.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(LiveHandles(), start);
    // Closing again is refused and counts nothing twice.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GlobalFree(block), block);
    // An injected allocation failure returns null and adds nothing to the counts.
    posix_recorder::FailNextAllocations(1);
    EXPECT_EQ(GlobalAllocZeroed(64), nullptr);
    EXPECT_EQ(LiveHandles(), start);
}

// ---- a request without the caller's event ---------------------------------------

namespace {

// How ScriptedPort answers each request.
enum class Answer { AtOnce, FailsAtOnce, PendingThenDone, PendingThenFailed };

struct RequestCase {
    const char* name;
    Answer answer;
    bool ok;
    uint32_t error;  // the last error after a failed request
};

// Lets gtest print a case by its name.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// Answers every request as told. A pending request is completed before the
// caller gets to wait, as a quick kernel driver may.
class ScriptedPort final : public DevicePort {
public:
    explicit ScriptedPort(Answer answer) : m_answer(answer) {}
    Handle Open(const char*) override { return kInvalidHandle; }
    Handle OpenW(const kq::WChar*) override { return kInvalidHandle; }
    bool Control(Handle, uint32_t, void*, uint32_t, void*, uint32_t outBytes, uint32_t* returned,
                 Overlapped* overlapped) override {
        // Records and resets the event it was handed, so the event is set only by this call.
        // Pending answers store the status in Internal (0 for done, kStatusCancelled for failed)
        // and the byte count in InternalHigh. They set the event before returning false with
        // kErrorIoPending, and the test expects the caller to report the cancelled case as
        // kErrorOperationAborted.
        eventSeen = overlapped->hEvent;
        ResetEvent(overlapped->hEvent);
        switch (m_answer) {
        case Answer::AtOnce:
            *returned = outBytes;
            SetEvent(overlapped->hEvent);
            return true;
        case Answer::FailsAtOnce:
            SetLastError(kErrorGenFailure);
            return false;
        case Answer::PendingThenDone:
        case Answer::PendingThenFailed:
            overlapped->Internal = m_answer == Answer::PendingThenDone ? 0 : kStatusCancelled;
            overlapped->InternalHigh = outBytes;
            SetEvent(overlapped->hEvent);
            SetLastError(kErrorIoPending);
            return false;
        }
        return false;
    }
    bool Close(Handle) override { return true; }

    Handle eventSeen = nullptr;

private:
    const Answer m_answer;
};

// Installs the port for this scope and uninstalls it by setting nullptr on the way out.
class ScopedPort {
public:
    explicit ScopedPort(DevicePort& port) { SetDevicePort(&port); }
    ~ScopedPort() { SetDevicePort(nullptr); }
    ScopedPort(const ScopedPort&) = delete;
    ScopedPort& operator=(const ScopedPort&) = delete;
};

// A non-null device handle; ScriptedPort never looks at the handle it is given.
Handle const kSomeDevice = reinterpret_cast<Handle>(static_cast<uintptr_t>(0x40));

class DeviceRequestHandles : public ::testing::TestWithParam<RequestCase> {};

}  // namespace

TEST_P(DeviceRequestHandles, ItsOwnEventIsClosedOnEveryWayOut) {
    const RequestCase& c = GetParam();
    ScriptedPort port(c.answer);
    ScopedPort installed(port);
    uint32_t record = 0;
    const HandleCounts start = LiveHandles();
    // Three rounds, each ending at the starting counts, show that the event DeviceControl makes
    // for itself is closed on every answer and does not pile up.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(DeviceControl(kSomeDevice, 0x222000, &record, sizeof record), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << "closing the event keeps the request's error";
        }
        EXPECT_NE(port.eventSeen, nullptr);
        EXPECT_EQ(LiveHandles(), start);
    }
}

TEST_P(DeviceRequestHandles, TheCallersRecordIsUsedAndKept) {
    const RequestCase& c = GetParam();
    ScriptedPort port(c.answer);
    ScopedPort installed(port);
    // The starting counts are taken after Make, so they already include the slot's event. The
    // request must use that event and make none of its own, and Free must close it, leaving one
    // event fewer than at the start.
    RequestSlot slot;
    ASSERT_TRUE(slot.Make(sizeof(uint32_t)));
    const HandleCounts start = LiveHandles();
    uint32_t record = 0;
    EXPECT_EQ(DeviceControl(kSomeDevice, 0x222000, &record, sizeof record, &slot), c.ok);
    EXPECT_EQ(port.eventSeen, slot.Event());
    EXPECT_EQ(LiveHandles(), start);
    slot.Free();
    EXPECT_EQ(LiveHandles().events, start.events - 1) << "the slot's event was closed with it";
}

// Four answers, each with the expected result and, for failures, the expected last error.
INSTANTIATE_TEST_SUITE_P(Answers, DeviceRequestHandles,
                         ::testing::Values(RequestCase{"AtOnce", Answer::AtOnce, true, kErrorSuccess},
                                           RequestCase{"FailsAtOnce", Answer::FailsAtOnce, false, kErrorGenFailure},
                                           RequestCase{"PendingThenDone", Answer::PendingThenDone, true,
                                                       kErrorSuccess},
                                           RequestCase{"PendingThenFailed", Answer::PendingThenFailed, false,
                                                       kErrorOperationAborted}),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                             return std::string(info.param.name);
                         });
