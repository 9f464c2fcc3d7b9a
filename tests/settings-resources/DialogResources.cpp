/*
 * Reads compiled resource files and extended dialog templates through Reader, which keeps a
 * position and an end in a byte vector and reports false instead of reading past that end.
 * ReadResFile walks the file's entries one after another. It reads each header with a Reader
 * bounded to that header, copies the entry's data, and aligns to four bytes before the next entry.
 * ParseDialogEx reads the template header, reads the font block only when the style asks for one,
 * and then reads each control with ParseControl. Any read that fails stops the parse and returns
 * false.
 */
#include "DialogResources.h"

#include <cstddef>

namespace kq::test {
namespace {

constexpr uint16_t kOrdinalMark = 0xFFFF;
constexpr uint16_t kExtendedSignature = 0xFFFF;
constexpr uint32_t kDsSetFont = 0x40;
constexpr uint32_t kDsFixedSys = 0x8;

// Little-endian reads from a byte block that fail instead of running past its end.
class Reader {
public:
    // end is clamped to the vector's size, so the default SIZE_MAX or a too-large end can never
    // let a read leave the vector; begin may still lie past end, which every read checks for.
    explicit Reader(const std::vector<uint8_t>& data, size_t begin = 0, size_t end = SIZE_MAX)
        : data_(data), at_(begin), end_(end < data.size() ? end : data.size()) {}

    bool Word(uint16_t* value) {
        // at_ > end_ is tested first so that end_ - at_ cannot wrap around in unsigned arithmetic
        // when the position already lies past the end.
        if (at_ > end_ || end_ - at_ < 2) return false;
        *value = static_cast<uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Short(int16_t* value) {
        uint16_t word = 0;
        if (!Word(&word)) return false;
        *value = static_cast<int16_t>(word);
        return true;
    }
    bool Dword(uint32_t* value) {
        uint16_t low = 0;
        uint16_t high = 0;
        // If the high word fails, the position has already moved by two; callers treat any false
        // as the end of the parse, so that partial step does no harm.
        if (!Word(&low) || !Word(&high)) return false;
        *value = low | (static_cast<uint32_t>(high) << 16);
        return true;
    }
    bool Byte(uint8_t* value) {
        if (at_ >= end_) return false;
        *value = data_[at_++];
        return true;
    }
    // A zero-terminated UTF-16 text; only its ASCII is kept (the names read
    // here are ASCII), anything else becomes '?'.
    bool Text(std::string* text) {
        text->clear();
        // Running out of data before the zero unit ends the loop and returns false, so an
        // unterminated text is rejected.
        for (uint16_t unit = 0; Word(&unit);) {
            if (unit == 0) return true;
            text->push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        return false;
    }
    // A number or a text, as names, types, menus and classes are stored.
    bool NumberOrText(uint16_t* number, std::string* text) {
        uint16_t first = 0;
        if (!Word(&first)) return false;
        // After the mark, the next word is the number, and the text is cleared so a caller never
        // sees text left over from an earlier read.
        if (first == kOrdinalMark) {
            text->clear();
            return Word(number);
        }
        *number = 0;
        // Without the mark, the word just read is the first unit of the text, so the position
        // steps back two bytes to read it again as text.
        at_ -= 2;
        return Text(text);
    }
    bool Skip(size_t count) {
        if (at_ > end_ || end_ - at_ < count) return false;
        at_ += count;
        return true;
    }
    // Aligns the absolute position in the vector, not the position relative to begin: at 6 it
    // skips 2, at 8 it skips 0.
    bool AlignDword() { return Skip((4 - at_ % 4) % 4); }
    size_t At() const { return at_; }

private:
    const std::vector<uint8_t>& data_;
    size_t at_;
    size_t end_;
};

// Ordinals not in the list keep their number as a name, so 0x86 becomes "#134".
std::string PredefinedClass(uint16_t ordinal) {
    switch (ordinal) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    default: return "#" + std::to_string(ordinal);
    }
}

// Each control begins on a four-byte boundary. The help id and the title are read and then
// dropped. The extra data is skipped by its stored byte count, so its contents are never read.
bool ParseControl(Reader& in, DialogControl* control) {
    uint32_t helpId = 0;
    uint16_t classOrdinal = 0;
    uint16_t titleOrdinal = 0;
    std::string title;
    uint16_t extraBytes = 0;
    if (!in.AlignDword() || !in.Dword(&helpId) || !in.Dword(&control->exStyle) || !in.Dword(&control->style) ||
        !in.Short(&control->x) || !in.Short(&control->y) || !in.Short(&control->cx) || !in.Short(&control->cy) ||
        !in.Dword(&control->id) || !in.NumberOrText(&classOrdinal, &control->className) ||
        !in.NumberOrText(&titleOrdinal, &title) || !in.Word(&extraBytes) || !in.Skip(extraBytes)) {
        return false;
    }
    // An empty class name means the class was stored as a number, so the name comes from the
    // predefined table.
    if (control->className.empty()) {
        control->className = PredefinedClass(classOrdinal);
    }
    return true;
}

}  // namespace

bool ReadResFile(const std::vector<uint8_t>& file, std::vector<ResEntry>* entries) {
    entries->clear();
    size_t at = 0;
    while (at < file.size()) {
        Reader in(file, at);
        uint32_t dataSize = 0;
        uint32_t headerSize = 0;
        // At least eight header bytes are needed for the two sizes. The checks subtract from the
        // remaining length instead of adding, so large values cannot overflow; short-circuit order
        // keeps file.size() - at - headerSize from going negative. With 100 bytes, at 32 and
        // headerSize 40, dataSize may be at most 28.
        if (!in.Dword(&dataSize) || !in.Dword(&headerSize) || headerSize < 8 || headerSize > file.size() - at ||
            dataSize > file.size() - at - headerSize) {
            return false;
        }
        // The header reader starts after the two sizes and stops at the header's end, so a header
        // that is too short fails here rather than reading into the data.
        Reader header(file, in.At(), at + headerSize);
        ResEntry entry;
        std::string typeText;
        std::string nameText;
        // The data version and memory flags are read only to step over them on the way to the
        // language.
        uint32_t dataVersion = 0;
        uint16_t memoryFlags = 0;
        if (!header.NumberOrText(&entry.type, &typeText) || !header.NumberOrText(&entry.name, &nameText) ||
            !header.AlignDword() || !header.Dword(&dataVersion) || !header.Word(&memoryFlags) ||
            !header.Word(&entry.language)) {
            return false;
        }
        // The data starts where headerSize says it does, not where the header reader stopped, so
        // header fields left unread are skipped.
        const size_t dataAt = at + headerSize;
        entry.data.assign(file.begin() + static_cast<std::ptrdiff_t>(dataAt),
                          file.begin() + static_cast<std::ptrdiff_t>(dataAt + dataSize));
        entries->push_back(std::move(entry));
        at = dataAt + dataSize;
        // Rounds up to the next multiple of four: a next position of 45 becomes 48.
        at += (4 - at % 4) % 4;
    }
    return true;
}

bool ParseDialogEx(const std::vector<uint8_t>& data, DialogTemplate* dialog, std::string* problem) {
    Reader in(data);
    uint16_t version = 0;
    uint16_t signature = 0;
    uint32_t helpId = 0;
    uint16_t count = 0;
    int16_t x = 0;
    int16_t y = 0;
    uint16_t ordinal = 0;
    std::string text;
    // A template must start with version 1 followed by the extended marker; anything else is
    // rejected before any other field is read.
    if (!in.Word(&version) || !in.Word(&signature) || version != 1 || signature != kExtendedSignature) {
        *problem = "not an extended dialog template";
        return false;
    }
    // The two number-or-text fields and the title are read into throwaway variables only to move
    // past them.
    if (!in.Dword(&helpId) || !in.Dword(&dialog->exStyle) || !in.Dword(&dialog->style) || !in.Word(&count) ||
        !in.Short(&x) || !in.Short(&y) || !in.Short(&dialog->cx) || !in.Short(&dialog->cy) ||
        !in.NumberOrText(&ordinal, &text) || !in.NumberOrText(&ordinal, &text) || !in.Text(&text)) {
        *problem = "the template header ends early";
        return false;
    }
    // The font block is present only when either font flag is set; without one, the controls
    // follow the title directly.
    if ((dialog->style & (kDsSetFont | kDsFixedSys)) != 0) {
        uint8_t italic = 0;
        uint8_t charset = 0;
        if (!in.Word(&dialog->pointSize) || !in.Word(&dialog->weight) || !in.Byte(&italic) || !in.Byte(&charset) ||
            !in.Text(&dialog->face)) {
            *problem = "the template's font ends early";
            return false;
        }
    }
    // Controls are sized to the declared count first; on a failure the ones not yet read keep
    // their defaults.
    dialog->controls.assign(count, DialogControl());
    for (uint16_t i = 0; i < count; ++i) {
        if (!ParseControl(in, &dialog->controls[i])) {
            *problem = "control " + std::to_string(i + 1) + " of " + std::to_string(count) + " ends early";
            return false;
        }
    }
    return true;
}

}  // namespace kq::test
