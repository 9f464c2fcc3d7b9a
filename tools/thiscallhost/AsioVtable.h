// IASIO as a host built by another compiler sees it: a C structure of
// function pointers whose calling conventions are written out, instead of a
// C++ class whose member-function convention the compiler picks. On 32-bit
// x86 the three IUnknown methods are stdcall and the IASIO methods thiscall
// (the object in ECX, the callee pops the rest; a double argument is pushed
// as two words). On x86-64 there is one convention and the names are empty.
#pragma once

#include <windows.h>

#include "asio-driver/asio/AsioTypes.h"

#if defined(__i386__)
#define KQ_HOST_THISCALL __attribute__((thiscall))
#define KQ_HOST_STDCALL __attribute__((stdcall))
#else
#define KQ_HOST_THISCALL
#define KQ_HOST_STDCALL
#endif

struct AsioObject;

struct AsioVtable {
    HRESULT(KQ_HOST_STDCALL* QueryInterface)(AsioObject* self, const IID* iid, void** object);
    ULONG(KQ_HOST_STDCALL* AddRef)(AsioObject* self);
    ULONG(KQ_HOST_STDCALL* Release)(AsioObject* self);
    ASIOBool(KQ_HOST_THISCALL* init)(AsioObject* self, void* sysHandle);
    void(KQ_HOST_THISCALL* getDriverName)(AsioObject* self, char* name);
    int32_t(KQ_HOST_THISCALL* getDriverVersion)(AsioObject* self);
    void(KQ_HOST_THISCALL* getErrorMessage)(AsioObject* self, char* text);
    ASIOError(KQ_HOST_THISCALL* start)(AsioObject* self);
    ASIOError(KQ_HOST_THISCALL* stop)(AsioObject* self);
    ASIOError(KQ_HOST_THISCALL* getChannels)(AsioObject* self, int32_t* inputs, int32_t* outputs);
    ASIOError(KQ_HOST_THISCALL* getLatencies)(AsioObject* self, int32_t* input, int32_t* output);
    ASIOError(KQ_HOST_THISCALL* getBufferSize)(AsioObject* self, int32_t* minSize, int32_t* maxSize,
                                               int32_t* preferredSize, int32_t* granularity);
    ASIOError(KQ_HOST_THISCALL* canSampleRate)(AsioObject* self, ASIOSampleRate rate);
    ASIOError(KQ_HOST_THISCALL* getSampleRate)(AsioObject* self, ASIOSampleRate* rate);
    ASIOError(KQ_HOST_THISCALL* setSampleRate)(AsioObject* self, ASIOSampleRate rate);
    ASIOError(KQ_HOST_THISCALL* getClockSources)(AsioObject* self, ASIOClockSource* clocks, int32_t* count);
    ASIOError(KQ_HOST_THISCALL* setClockSource)(AsioObject* self, int32_t reference);
    ASIOError(KQ_HOST_THISCALL* getSamplePosition)(AsioObject* self, ASIOSamples* position, ASIOTimeStamp* stamp);
    ASIOError(KQ_HOST_THISCALL* getChannelInfo)(AsioObject* self, ASIOChannelInfo* info);
    ASIOError(KQ_HOST_THISCALL* createBuffers)(AsioObject* self, ASIOBufferInfo* infos, int32_t count,
                                               int32_t bufferSize, ASIOCallbacks* callbacks);
    ASIOError(KQ_HOST_THISCALL* disposeBuffers)(AsioObject* self);
    ASIOError(KQ_HOST_THISCALL* controlPanel)(AsioObject* self);
    ASIOError(KQ_HOST_THISCALL* future)(AsioObject* self, int32_t selector, void* opt);
    ASIOError(KQ_HOST_THISCALL* outputReady)(AsioObject* self);
};

struct AsioObject {
    const AsioVtable* vtable;
};

