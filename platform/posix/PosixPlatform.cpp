// POSIX implementation of the operating-system seam, faithful to the Win32
// semantics the product relies on. Handles are pointers to kernel-like objects
// kept in a table, so that a stale or foreign handle is refused with
// kErrorInvalidHandle instead of being dereferenced.
#include "platform/Platform.h"
#include "platform/posix/PosixHandles.h"
#include "platform/posix/PosixPriority.h"
#include "platform/posix/PosixRecorder.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <thread>
#include <unordered_map>

namespace kq::plat {

namespace {

thread_local uint32_t t_lastError = 0;

using Kind = posix_handles::HandleKind;

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
};

// Events and threads share one lock, so that a wait on any mix of them sees
// every change. The lock is never destroyed: a thread nobody joined may still
// signal while the process exits.
std::mutex& WaitMutex() {
    static auto* m = new std::mutex();
    return *m;
}

struct Waiter;
// One waited object's entry in a waiter, linked into the object's list.
struct WaitLink {
    WaitLink* previous = nullptr;
    WaitLink* next = nullptr;
    Waiter* waiter = nullptr;
};
// A thread inside a wait, on its own stack: a signal wakes only the threads
// that wait on that object, as the kernel does, not every waiting thread.
struct Waiter {
    std::condition_variable wake;
    WaitLink links[kMaxWaitHandles];
};

struct Waitable : Object {
    Waitable(Kind k, bool manual) : Object(k), manualReset(manual) {}
    const bool manualReset;
    bool signalled = false;       // guarded by WaitMutex()
    WaitLink* waiters = nullptr;  // guarded by WaitMutex()

    void Link(WaitLink& link) {
        link.previous = nullptr;
        link.next = waiters;
        if (waiters != nullptr) {
            waiters->previous = &link;
        }
        waiters = &link;
    }
    void Unlink(WaitLink& link) {
        (link.previous != nullptr ? link.previous->next : waiters) = link.next;
        if (link.next != nullptr) {
            link.next->previous = link.previous;
        }
    }
    // With WaitMutex() held: the waiters return before their stacks go.
    void Signal() {
        signalled = true;
        for (WaitLink* link = waiters; link != nullptr; link = link->next) {
            link->waiter->wake.notify_one();
        }
    }
};

struct EventObject : Waitable {
    explicit EventObject(bool manual) : Waitable(Kind::Event, manual) {}
};

struct ThreadObject : Waitable {
    ThreadObject() : Waitable(Kind::Thread, true) {}
    std::thread thread;
    ~ThreadObject() override {
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
};

struct MemoryObject : Object {
    MemoryObject() : Object(Kind::Memory) {}
    ~MemoryObject() override { std::free(allocation); }
    void* allocation = nullptr;  // what was allocated; data lies inside it
    void* data = nullptr;
    std::size_t size = 0;
    int locks = 0;
};

// The handle table: a handle is the address of its slot's object.
std::mutex& TableMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::unordered_map<Handle, std::shared_ptr<Object>>& Table() {
    static auto* table = new std::unordered_map<Handle, std::shared_ptr<Object>>();
    return *table;
}

Handle Insert(std::shared_ptr<Object> object) {
    Handle h = object.get();
    std::lock_guard<std::mutex> lock(TableMutex());
    Table().emplace(h, std::move(object));
    return h;
}

std::shared_ptr<Object> Find(Handle h, Kind kind) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(h);
    if (it == Table().end() || it->second->kind != kind) {
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<Waitable> FindWaitable(Handle h) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(h);
    if (it == Table().end() || (it->second->kind != Kind::Event && it->second->kind != Kind::Thread)) {
        return nullptr;
    }
    return std::static_pointer_cast<Waitable>(it->second);
}

}  // namespace

namespace posix_handles {

HandleCounts LiveHandles() {
    HandleCounts counts;
    std::lock_guard<std::mutex> lock(TableMutex());
    for (const auto& entry : Table()) {
        switch (entry.second->kind) {
        case Kind::Event:
            ++counts.events;
            break;
        case Kind::Thread:
            ++counts.threads;
            break;
        case Kind::Memory:
            ++counts.memoryBlocks;
            break;
        }
    }
    return counts;
}

std::size_t LiveHandleCount() { return LiveHandles().Total(); }

std::ostream& operator<<(std::ostream& out, const HandleCounts& counts) {
    return out << "events " << counts.events << ", threads " << counts.threads << ", memory blocks "
               << counts.memoryBlocks;
}

}  // namespace posix_handles

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

Handle NewEvent(bool manualReset) {
    auto event = std::shared_ptr<EventObject>(new (std::nothrow) EventObject(manualReset));
    if (!event) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    return Insert(std::move(event));
}

namespace {
bool ChangeEvent(Handle event, bool signalled) {
    auto waitable = FindWaitable(event);
    if (!waitable || waitable->kind != Kind::Event) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (signalled) {
        waitable->Signal();
    } else {
        waitable->signalled = false;
    }
    return true;
}
}  // namespace

bool SetEvent(Handle event) { return ChangeEvent(event, true); }
bool ResetEvent(Handle event) { return ChangeEvent(event, false); }

bool CloseHandle(Handle handle) {
    if (handle == nullptr) {
        return true;
    }
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = Table().find(handle);
        if (it == Table().end() || it->second->kind == Kind::Memory) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        object = std::move(it->second);
        Table().erase(it);
    }
    return true;  // the object goes when its last user lets it go
}

uint32_t WaitForAny(std::size_t count, const Handle* handles, uint32_t timeoutMs) {
    if (count == 0 || count > kMaxWaitHandles || handles == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    std::shared_ptr<Waitable> objects[kMaxWaitHandles];
    for (std::size_t i = 0; i < count; ++i) {
        objects[i] = FindWaitable(handles[i]);
        if (!objects[i]) {
            SetLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto take = [&]() -> uint32_t {
        for (std::size_t i = 0; i < count; ++i) {
            if (objects[i]->signalled) {
                if (!objects[i]->manualReset) {
                    objects[i]->signalled = false;
                }
                return kWaitObject0 + static_cast<uint32_t>(i);
            }
        }
        return kWaitTimeout;
    };
    std::unique_lock<std::mutex> lock(WaitMutex());
    uint32_t result = take();
    if (result != kWaitTimeout || timeoutMs == 0) {
        return result;
    }
    Waiter waiter;
    for (std::size_t i = 0; i < count; ++i) {
        waiter.links[i].waiter = &waiter;
        objects[i]->Link(waiter.links[i]);
    }
    for (;;) {
        if (timeoutMs == kInfinite) {
            waiter.wake.wait(lock);
        } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            result = take();  // one last look: a signal may have come with the timeout
            break;
        }
        result = take();
        if (result != kWaitTimeout) {
            break;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        objects[i]->Unlink(waiter.links[i]);
    }
    return result;
}

uint32_t WaitForOne(Handle handle, uint32_t timeoutMs) { return WaitForAny(1, &handle, timeoutMs); }

Handle CreateThread(ThreadRoutine routine, void* argument, uint32_t* threadId) {
    static std::atomic<uint32_t> nextId{1};
    auto object = std::shared_ptr<ThreadObject>(new (std::nothrow) ThreadObject());
    if (!object || routine == nullptr) {
        SetLastError(object ? kErrorInvalidParameter : kErrorNotEnoughMemory);
        return nullptr;
    }
    ThreadObject* raw = object.get();
    Handle h = Insert(object);
    try {
        // The thread keeps its object alive until it has finished.
        raw->thread = std::thread([routine, argument, object]() {
            routine(argument);
            std::lock_guard<std::mutex> lock(WaitMutex());
            object->Signal();
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(TableMutex());
        Table().erase(h);
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = nextId++;
    }
    return h;
}

bool SetCurrentThreadTimeCritical() {
    posix_recorder::NoteTimeCriticalThread();
    return posix_priority::RaiseCurrentThread() != posix_priority::Outcome::Unchanged;
}

// ---- critical sections -------------------------------------------------------

static_assert(sizeof(std::recursive_mutex) <= 64, "critical section storage");

namespace {

// What a critical section holds on POSIX: the lock, and how many threads are
// blocked entering it (tests wait for a thread to be held there).
struct SectionState {
    std::recursive_mutex mutex;
    std::atomic<int> waiting{0};
};
static_assert(sizeof(SectionState) <= 64, "CriticalSection's storage is too small");

SectionState& StateOf(unsigned char* storage) { return *std::launder(reinterpret_cast<SectionState*>(storage)); }

}  // namespace

CriticalSection::CriticalSection() { new (m_storage) SectionState(); }
CriticalSection::~CriticalSection() { StateOf(m_storage).~SectionState(); }
void CriticalSection::Enter() {
    SectionState& state = StateOf(m_storage);
    if (state.mutex.try_lock()) {
        return;
    }
    ++state.waiting;
    state.mutex.lock();
    --state.waiting;
}
void CriticalSection::Leave() { StateOf(m_storage).mutex.unlock(); }

int posix_recorder::ThreadsWaitingToEnter(const CriticalSection& section) {
    // The storage is the section's own: reading the count changes nothing.
    auto* storage = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(&section));
    return StateOf(storage).waiting.load();
}

// ---- memory --------------------------------------------------------------------

Handle GlobalAllocZeroed(std::size_t bytes) {
    if (bytes == 0 || posix_recorder::ConsumeAllocationFailure()) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    auto block = std::shared_ptr<MemoryObject>(new (std::nothrow) MemoryObject());
    if (!block) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    // Movable memory promises no more than a small alignment: the block
    // starts the chosen distance past a 64-byte boundary, and its end is the
    // allocation's end, so that a write past the block is caught at once.
    const std::size_t offset = posix_recorder::AllocationOffset();
    if (bytes > SIZE_MAX - offset ||
        posix_memalign(&block->allocation, posix_recorder::kAllocationBoundary, offset + bytes) != 0) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    block->data = static_cast<unsigned char*>(block->allocation) + offset;
    std::memset(block->data, 0, bytes);
    block->size = bytes;
    return Insert(std::move(block));
}

void* GlobalLock(Handle block) {
    auto memory = std::static_pointer_cast<MemoryObject>(Find(block, Kind::Memory));
    if (!memory) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(TableMutex());
    ++memory->locks;
    return memory->data;
}

bool GlobalUnlock(Handle block) {
    auto memory = std::static_pointer_cast<MemoryObject>(Find(block, Kind::Memory));
    if (!memory) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    std::lock_guard<std::mutex> lock(TableMutex());
    if (memory->locks > 0) {
        --memory->locks;
    }
    SetLastError(kErrorSuccess);
    return memory->locks > 0;
}

std::size_t GlobalSize(Handle block) {
    auto memory = std::static_pointer_cast<MemoryObject>(Find(block, Kind::Memory));
    return memory ? memory->size : 0;
}

Handle GlobalFree(Handle block) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(block);
    if (it == Table().end() || it->second->kind != Kind::Memory) {
        SetLastError(kErrorInvalidHandle);
        return block;
    }
    Table().erase(it);
    return nullptr;
}

// ---- time ------------------------------------------------------------------------

uint32_t TimeMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// ---- files, folders and programs ---------------------------------------------

std::string SystemDirectory() { return posix_recorder::Folders().system; }
std::string WindowsDirectory() { return posix_recorder::Folders().windows; }
std::string ModuleFolderOf(const void*) { return posix_recorder::Folders().module; }

bool FileExistsA(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileExistsW(const WString& path) { return FileExistsA(Narrow(path)); }

namespace {
// Letters of code page 1252 folded to capitals, as the file system compares
// names: a to z, and the accented small letters 0xE0 to 0xFE but 0xF7.
unsigned char FoldLetter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return static_cast<unsigned char>(c - 0x20);
    }
    return c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldLetter(static_cast<unsigned char>(a[i])) != FoldLetter(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::string LongPathName(const std::string& path) {
    for (const auto& name : posix_recorder::Folders().longNames) {
        if (SameIgnoringCase(name.first, path)) {
            return name.second;
        }
    }
    return path;
}

bool SameFilePath(const std::string& a, const std::string& b) {
    return SameIgnoringCase(LongPathName(a), LongPathName(b));
}

bool StartProgram(const std::string& applicationPath, const std::string& commandLine) {
    return posix_recorder::RecordProgramStart(applicationPath, commandLine);
}

int MessageBoxA(const char* text, const char* caption, uint32_t flags) {
    return posix_recorder::RecordMessageBox(text != nullptr ? text : "", caption, flags);
}

}  // namespace kq::plat
