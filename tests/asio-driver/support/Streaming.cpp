/*
 * Helpers for the streaming tests: channel lists, reply rewriting, the driver's scaled buffer
 * sizes, and bounded waits. Every wait shares one process-wide flag. The first wait that runs out
 * sets it, and nothing in this code clears it. From then on each wait checks its condition once
 * and returns.
 */
#include "support/Streaming.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "support/Eventually.h"

namespace kq::asio::test {

namespace {

std::atomic<bool> g_streamBroken{false};

}  // namespace

// The getChannels result is not checked; if it fails, both counts stay 0 and the list is empty.
std::vector<ASIOBufferInfo> AllChannels(AsioOurs& driver) {
    int32_t inputs = 0;
    int32_t outputs = 0;
    driver.getChannels(&inputs, &outputs);
    std::vector<ASIOBufferInfo> infos;
    for (int32_t c = 0; c < inputs; ++c) {
        infos.push_back({ASIOTrue, c, {nullptr, nullptr}});
    }
    for (int32_t c = 0; c < outputs; ++c) {
        infos.push_back({ASIOFalse, c, {nullptr, nullptr}});
    }
    return infos;
}

sim::ReplyFilter RewriteReply(uint32_t code, std::size_t offset, int32_t value) {
    return [code, offset, value](int, uint32_t replyCode, uint8_t* reply, uint32_t bytes) {
        // Writes only when the field fits in the reply. For example, offset 4 in an 8-byte reply
        // is written, but offset 6 is not.
        if (replyCode == code && offset + sizeof value <= bytes) {
            std::memcpy(reply + offset, &value, sizeof value);
        }
    };
}

kqwdm::KQWDM_BUFFER_SIZES ScaledSizes(AsioOurs& driver) {
    kqwdm::KQWDM_BUFFER_SIZES sizes{};
    // Reads m_thread on the driver directly, not through the ASIO interface.
    driver.m_thread.QueryBufferSize(&sizes);
    return sizes;
}

bool StreamDelivers(const std::function<bool()>& condition) {
    if (g_streamBroken.load()) {
        return condition();
    }
    if (Eventually(condition)) {
        return true;
    }
    // exchange lets only the first wait that runs out print the note, even if several run out
    // together.
    if (!g_streamBroken.exchange(true)) {
        std::fputs("note: a stream gave nothing in time; from now on waits for one do not wait\n", stderr);
    }
    return false;
}

bool StreamKnownBroken() { return g_streamBroken.load(); }

void MarkStreamBroken() { g_streamBroken = true; }

}  // namespace kq::asio::test
