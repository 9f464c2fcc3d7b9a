/*
 * Builds a printable copy of a unit's identity and posts it with the unit's figures.
 */
#include "asio-driver/diagnostics/DriverTrace.h"

#include "asio-driver/diagnostics/LogRecord.h"

namespace kq::asio::diag {

void UnitAnsweredSlow(int position, const kqwdm::KQWDM_UNIT_IDENTITY& identity, uint32_t sampleRate, int32_t inputs,
                      int32_t outputs, int32_t sampleWidth) {
    // The identity as text: printable bytes as they are, others as '.'.
    char text[kRecordTextBytes / 2];
    // Cut to 47 characters so the terminator fits; a length past the data array gives empty text.
    std::size_t length = identity.length < sizeof text - 1 ? identity.length : sizeof text - 1;
    if (length > sizeof identity.data) {
        length = 0;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t byte = identity.data[i];
        // A quote becomes '.' because the line wraps the identity in quotes.
        text[i] = byte >= 0x20 && byte < 0x7F && byte != '"' ? static_cast<char>(byte) : '.';
    }
    text[length] = '\0';
    PostWithText(Event::UnitAnswered, text, position, sampleRate, inputs, outputs, sampleWidth);
}

}  // namespace kq::asio::diag
