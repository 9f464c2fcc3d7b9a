// The COM types the driver's server is built on.
//
// On Windows they come from the toolchain's headers. Elsewhere (the native
// development build, whose shared library tests load like a host loads the
// DLL) this header declares a minimal compatible subset: GUID, HRESULT and its
// codes, IUnknown and IClassFactory with the same method order.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

// The calling convention of COM methods (stdcall on 32-bit Windows).
#define KQ_COM_CALL STDMETHODCALLTYPE

#else

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using HINSTANCE = void*;
using LPVOID = void*;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

#define KQ_COM_CALL

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

#endif

static_assert(sizeof(GUID) == 16, "GUID size");
static_assert(sizeof(HRESULT) == 4, "HRESULT size");
