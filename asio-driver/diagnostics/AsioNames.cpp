#include "asio-driver/diagnostics/AsioNames.h"

#include "asio-driver/asio/AsioTypes.h"

namespace kq::asio::diag {

namespace {

struct Named {
    int64_t value;
    const char* name;
};

#define KQ_NAMED(value) {value, #value}
constexpr Named kErrors[] = {
    KQ_NAMED(ASE_OK),          KQ_NAMED(ASE_SUCCESS),       KQ_NAMED(ASE_NotPresent),
    KQ_NAMED(ASE_HWMalfunction), KQ_NAMED(ASE_InvalidParameter), KQ_NAMED(ASE_InvalidMode),
    KQ_NAMED(ASE_SPNotAdvancing), KQ_NAMED(ASE_NoClock),     KQ_NAMED(ASE_NoMemory),
};
constexpr Named kSelectors[] = {
    KQ_NAMED(kAsioSelectorSupported), KQ_NAMED(kAsioEngineVersion),   KQ_NAMED(kAsioResetRequest),
    KQ_NAMED(kAsioBufferSizeChange),  KQ_NAMED(kAsioResyncRequest),   KQ_NAMED(kAsioLatenciesChanged),
    KQ_NAMED(kAsioSupportsTimeInfo),  KQ_NAMED(kAsioSupportsTimeCode), KQ_NAMED(kAsioOverload),
};
#undef KQ_NAMED

template <std::size_t N>
const char* Find(const Named (&table)[N], int64_t value, const char* otherwise) {
    for (const Named& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return otherwise;
}

}  // namespace

const char* AsioErrorName(int64_t error) { return Find(kErrors, error, "error"); }

const char* AsioMessageName(int64_t selector) { return Find(kSelectors, selector, "selector"); }

}  // namespace kq::asio::diag
