#include "asio-driver/com/Unknown.h"

#include "asio-driver/com/Guid.h"

namespace kq::asio::com {

namespace {
std::atomic<int32_t> g_liveObjects{0};
// LockServer may be called from any apartment: the count changes atomically.
std::atomic<int32_t> g_serverLocks{0};

// A count read back after a change, as the callers report it: at least 1.
ULONG AtLeastOne(int32_t count) {
    const auto value = static_cast<ULONG>(count);
    return value == 0 ? 1 : value;
}
}  // namespace

int32_t LiveObjectCount() { return g_liveObjects.load(); }
int32_t ServerLockCount() { return g_serverLocks.load(); }
void ChangeServerLockCount(int32_t delta) { g_serverLocks.fetch_add(delta); }

CBaseObject::CBaseObject() { g_liveObjects.fetch_add(1); }
CBaseObject::~CBaseObject() { g_liveObjects.fetch_sub(1); }

CUnknown::CUnknown(IUnknown* outer)
    : owner(outer != nullptr ? outer : static_cast<INonDelegatingUnknown*>(this)) {}

HRESULT CUnknown::InnerQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (SameGuid(riid, kIidUnknown)) {
        *ppv = static_cast<INonDelegatingUnknown*>(this);
        InnerAddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::InnerAddRef() {
    refCount.fetch_add(1);
    return AtLeastOne(refCount.load());
}

ULONG CUnknown::InnerRelease() {
    if (refCount.fetch_sub(1) == 1) {
        // Back to 1 for good: AddRef/Release pairs made while the object is
        // being destroyed cannot reach zero and destroy it a second time.
        refCount.store(1);
        delete this;
        return 0;
    }
    return AtLeastOne(refCount.load());
}

}  // namespace kq::asio::com
