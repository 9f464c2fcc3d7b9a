/*
 * Implements the class factory that GetClassObject hands to a host. It answers for IUnknown and
 * IClassFactory, counts its own references and deletes itself at zero. CreateInstance builds an
 * object through its table entry's create routine, then hands out the requested interface through
 * that object's inner unknown.
 */
#include "asio-driver/com/ClassFactory.h"

#include "asio-driver/com/Guid.h"

namespace kq::asio::com {

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Both interface ids return the same IClassFactory pointer, and the AddRef gives the caller
    // its own reference.
    if (SameGuid(riid, kIidUnknown) || SameGuid(riid, kIidClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(++refCount); }

ULONG CClassFactory::Release() {
    // The count starts at 0, so the AddRef in GetClassObject makes it 1, and the caller's last
    // Release deletes the factory.
    if (--refCount == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(refCount);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // An aggregating creator must ask for IUnknown.
    if (outer != nullptr && !SameGuid(riid, kIidUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    INonDelegatingUnknown* object = classTemplate->create(outer, &result);
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The create routine can return an object and still report a failure in result; that object is
    // deleted and never handed out.
    if (result < 0) {
        delete object;
        return result;
    }
    // Hold the object while it is queried, so that a failed query destroys it.
    object->InnerAddRef();
    result = object->InnerQueryInterface(riid, ppv);
    object->InnerRelease();
    return result;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    // TRUE adds one lock and FALSE removes one. CanUnloadNow refuses to unload while the count is
    // above zero.
    ChangeServerLockCount(lock ? 1 : -1);
    return S_OK;
}

}  // namespace kq::asio::com
