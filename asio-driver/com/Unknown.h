// Reference counting and aggregation for the objects of the COM server.
//
// An object's own (non-delegating) IUnknown is its INonDelegatingUnknown
// face; the interfaces it hands to clients delegate their IUnknown calls to
// the object's owner: the outer object when aggregated, otherwise the
// object's own non-delegating face.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio-driver/com/ComTypes.h"

namespace kq::asio::com {

// The module's counters. LiveObjectCount counts COM objects (factories are
// not counted) from the start of their construction to the end of their
// destruction; ServerLockCount counts outstanding LockServer(TRUE) calls and
// may go below zero.
int32_t LiveObjectCount();
int32_t ServerLockCount();
void ChangeServerLockCount(int32_t delta);

// The non-delegating IUnknown. Its first three virtual slots are IUnknown's,
// which forward to the Inner* operations, so that a pointer to this face is a
// genuine IUnknown pointer for a client or an aggregating outer object.
class INonDelegatingUnknown : public IUnknown {
public:
    HRESULT KQ_COM_CALL QueryInterface(REFIID riid, void** ppv) final { return InnerQueryInterface(riid, ppv); }
    ULONG KQ_COM_CALL AddRef() final { return InnerAddRef(); }
    ULONG KQ_COM_CALL Release() final { return InnerRelease(); }

    virtual HRESULT InnerQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG InnerAddRef() = 0;
    virtual ULONG InnerRelease() = 0;
    virtual ~INonDelegatingUnknown() = default;
};

// Counts itself in LiveObjectCount for as long as it exists.
class CBaseObject {
public:
    CBaseObject();
    ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // outer: the aggregating object, or null.
    explicit CUnknown(IUnknown* outer);
    ~CUnknown() override = default;

    HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;
    ULONG InnerAddRef() override;
    ULONG InnerRelease() override;

    // Where the delegating faces send their IUnknown calls.
    IUnknown* GetOwner() const { return owner; }

private:
    IUnknown* const owner;  // not counted
    std::atomic<int32_t> refCount{0};
};

// A COM interface whose IUnknown calls go to the owner of the object that
// implements it (Derived, which also derives from CUnknown).
template <typename Derived, typename Interface>
class CDelegatingFace : public Interface {
public:
    HRESULT KQ_COM_CALL QueryInterface(REFIID riid, void** ppv) override {
        return static_cast<Derived*>(this)->GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG KQ_COM_CALL AddRef() override { return static_cast<Derived*>(this)->GetOwner()->AddRef(); }
    ULONG KQ_COM_CALL Release() override { return static_cast<Derived*>(this)->GetOwner()->Release(); }

protected:
    ~CDelegatingFace() = default;
};

}  // namespace kq::asio::com
