// The table of creatable classes and the class factory that serves an entry.
#pragma once

#include <cstdint>

#include "asio-driver/com/ComTypes.h"
#include "asio-driver/com/Unknown.h"
#include "platform/Text.h"

namespace kq::asio::com {

using CreateRoutine = INonDelegatingUnknown* (*)(IUnknown* outer, HRESULT* result);
using InitRoutine = void (*)(bool loading, const GUID* classId);

struct ClassTemplate {
    const WChar* name;  // descriptive; nothing looks it up
    const GUID* classId;
    CreateRoutine create;
    InitRoutine init;  // called by DllEntryPoint; may be null
};

// The module's table of creatable classes.
extern const ClassTemplate g_classTemplates[];
extern const int32_t g_classTemplateCount;

class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(const ClassTemplate* classTemplate) : classTemplate(classTemplate) {}

    HRESULT KQ_COM_CALL QueryInterface(REFIID riid, void** ppv) override;
    ULONG KQ_COM_CALL AddRef() override;
    ULONG KQ_COM_CALL Release() override;
    HRESULT KQ_COM_CALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT KQ_COM_CALL LockServer(BOOL lock) override;

private:
    ~CClassFactory() = default;

    const ClassTemplate* const classTemplate;
    int32_t refCount = 0;  // a factory lives in the apartment that asked for it
};

}  // namespace kq::asio::com
