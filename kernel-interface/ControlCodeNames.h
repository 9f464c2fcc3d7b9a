// The control codes by name, for the driver's diagnostic log.
#pragma once

#include <cstdint>

namespace kq::kqwdm {

// "IOCTL_KQWDM_GET_BUFFER_STATE"; "unknown control code" for any other value.
const char* ControlCodeName(uint32_t code);

}  // namespace kq::kqwdm
