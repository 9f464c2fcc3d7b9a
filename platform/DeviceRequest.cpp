// Requests the product waits for: the request record, the bounded wait for a
// request the kernel driver leaves pending, its cancel, and the records kept
// after a request was given up.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/DeviceIo.h"

namespace kq::plat {

struct RequestRecord {
    Overlapped overlapped{};
    uint32_t capacity = 0;  // bytes of input, and as many of output
    unsigned char* input = nullptr;
    unsigned char* output = nullptr;
    RequestRecord* nextKept = nullptr;
};

namespace {

std::atomic<uint32_t> g_requestMs{kRequestLimits.requestMs};
std::atomic<uint32_t> g_cancelMs{kRequestLimits.cancelMs};

// Lock-free, so that nothing needs constructing before the first keep: the
// list's head and its length.
std::atomic<RequestRecord*> g_keptHead{nullptr};
std::atomic<std::size_t> g_keptCount{0};

RequestRecord* MakeRecord(uint32_t bytes) {
    const std::size_t half = std::max<uint32_t>(bytes, 1);
    auto* const record = new (std::nothrow) RequestRecord;
    auto* const buffer = record != nullptr ? new (std::nothrow) unsigned char[2 * half] : nullptr;
    Handle const event = buffer != nullptr ? NewEvent(true) : nullptr;
    if (event == nullptr) {
        const uint32_t error = buffer == nullptr ? kErrorNotEnoughMemory : GetLastError();
        delete[] buffer;
        delete record;
        SetLastError(error);
        return nullptr;
    }
    record->capacity = bytes;
    record->input = buffer;
    record->output = buffer + half;
    record->overlapped.hEvent = event;
    return record;
}

// Keeps the last error: it is the request's answer.
void FreeRecord(RequestRecord* record) {
    if (record == nullptr) {
        return;
    }
    const uint32_t error = GetLastError();
    CloseHandle(record->overlapped.hEvent);
    delete[] record->input;
    delete record;
    SetLastError(error);
}

// The kernel driver may still complete the request, write its reply and
// signal the event: the record, its copies and its event stay, for good.
void KeepRecord(RequestRecord* record) {
    RequestRecord* head = g_keptHead.load();
    do {
        record->nextKept = head;
    } while (!g_keptHead.compare_exchange_weak(head, record));
    g_keptCount.fetch_add(1);
}

// Waits for a pending request, and cancels it when it takes too long. True
// once the kernel driver has completed it (either way); false when it has
// not even after the cancel.
bool AwaitCompletion(DevicePort& port, Handle device, RequestRecord& record) {
    const RequestLimits limits = CurrentRequestLimits();
    if (WaitForOne(record.overlapped.hEvent, limits.requestMs) == kWaitObject0) {
        return true;
    }
    port.Cancel(device, &record.overlapped);
    return WaitForOne(record.overlapped.hEvent, limits.cancelMs) == kWaitObject0;
}

}  // namespace

RequestLimits CurrentRequestLimits() { return RequestLimits{g_requestMs.load(), g_cancelMs.load()}; }

void SetRequestLimits(const RequestLimits* limits) {
    const RequestLimits chosen = limits != nullptr ? *limits : kRequestLimits;
    g_requestMs.store(chosen.requestMs);
    g_cancelMs.store(chosen.cancelMs);
}

std::size_t KeptRequestRecords() { return g_keptCount.load(); }

bool RequestSlot::Make(uint32_t bytes) {
    Free();
    m_record = MakeRecord(bytes);
    return m_record != nullptr;
}

void RequestSlot::Free() {
    FreeRecord(m_record);
    m_record = nullptr;
}

bool RequestSlot::Holds(uint32_t bytes) const { return m_record != nullptr && m_record->capacity >= bytes; }

Handle RequestSlot::Event() const { return m_record != nullptr ? m_record->overlapped.hEvent : nullptr; }

bool DeviceRequest(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                   uint32_t* returned, RequestSlot* slot) {
    RequestSlot own;
    RequestSlot& used = slot != nullptr ? *slot : own;
    const uint32_t bytes = std::max(inBytes, outBytes);
    if (!used.Holds(bytes) && !used.Make(bytes)) {
        return false;  // Make set the last error
    }
    RequestRecord& record = *used.m_record;
    // One record as input and output stays one (the kernel driver may tell
    // the forms apart); bytes the reply leaves alone go back as they were.
    unsigned char* const input = in == out ? record.output : record.input;
    if (out != nullptr) {
        std::memcpy(record.output, out, in == out ? bytes : outBytes);
    }
    if (in != nullptr && in != out) {
        std::memcpy(record.input, in, inBytes);
    }
    Handle const event = record.overlapped.hEvent;
    record.overlapped = Overlapped{};
    record.overlapped.hEvent = event;
    // The port resets the event as the request starts (DeviceIoControl does),
    // so a request answered at once costs no call here on the event.
    DevicePort& port = CurrentDevicePort();
    uint32_t count = 0;
    bool ok = port.Control(device, code, in != nullptr ? input : nullptr, inBytes,
                           out != nullptr ? record.output : nullptr, outBytes, &count, &record.overlapped);
    if (!ok && GetLastError() == kErrorIoPending) {
        if (!AwaitCompletion(port, device, record)) {
            KeepRecord(used.m_record);
            used.m_record = nullptr;
            if (slot != nullptr) {
                slot->Make(bytes);  // else the next request makes it
            }
            if (returned != nullptr) {
                *returned = 0;
            }
            SetLastError(kErrorSemTimeout);
            NoteRequestFailure(code);
            return false;
        }
        ok = port.OverlappedResult(device, &record.overlapped, &count, false);
    }
    if (returned != nullptr) {
        *returned = count;
    }
    if (ok && out != nullptr) {
        std::memcpy(out, record.output, outBytes);
    }
    if (!ok) {
        NoteRequestFailure(code);
    }
    return ok;  // `own` frees its record keeping the last error
}

}  // namespace kq::plat
