// Reads dialog templates back out of a compiled resource file (.res, as the
// resource compiler writes it for the linker): the extended template format
// with its header, font and controls. Every read is bounded by the data; a
// short or malformed template is reported, never read past.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kq::test {

// One resource of a .res file; names and types given as numbers only.
struct ResEntry {
    uint16_t type = 0;
    uint16_t name = 0;
    uint16_t language = 0;
    std::vector<uint8_t> data;
};

// False when the file is not a sequence of well-formed resource headers.
bool ReadResFile(const std::vector<uint8_t>& file, std::vector<ResEntry>* entries);

struct DialogControl {
    uint32_t id = 0;
    std::string className;  // "Button", "Static", ... for the predefined classes
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
};

struct DialogTemplate {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t cx = 0, cy = 0;
    uint16_t pointSize = 0;
    uint16_t weight = 0;
    std::string face;
    std::vector<DialogControl> controls;
};

// Parses an extended dialog template; false (with the reason) when the data
// is not one or ends early.
bool ParseDialogEx(const std::vector<uint8_t>& data, DialogTemplate* dialog, std::string* problem);

}  // namespace kq::test
