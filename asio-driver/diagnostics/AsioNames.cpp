/*
 * Maps ASIO error codes and message selectors to their names for log lines. Errors go through the
 * shared error table and selectors through a local table scanned in order, with a fixed fallback
 * word when nothing matches.
 */
#include "asio-driver/diagnostics/AsioNames.h"

#include "asio-driver/asio/AsioErrorNames.h"
#include "asio-driver/asio/AsioTypes.h"

namespace kq::asio::diag {

namespace {

struct Named {
    int64_t value;
    const char* name;
};

// The # operator makes each entry's name the constant's own spelling, so a name cannot drift from
// its constant.
#define KQ_NAMED(value) {value, #value}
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

const char* AsioErrorName(int64_t error) {
    const AsioErrorEntry* entry = FindAsioError(error);
    return entry != nullptr ? entry->name : "error";
}

const char* AsioMessageName(int64_t selector) { return Find(kSelectors, selector, "selector"); }

}  // namespace kq::asio::diag
