// The driver's identity and fixed texts: one definition each, shared by the
// driver object, the settings-program start and the COM registration.
#pragma once

#include <cstddef>

#include "asio-driver/com/ComTypes.h"
#include "asio-driver/driver/ModelName.h"
#include "platform/Text.h"

namespace kq::asio {

// The driver's name, its ASIO list entry and its registry description.
constexpr char kModelName[] = KQ_ASIO_MODEL_NAME;
#define KQ_ASIO_WIDEN(text) KQ_W(text)
constexpr const WChar* kModelNameW = KQ_ASIO_WIDEN(KQ_ASIO_MODEL_NAME);
#undef KQ_ASIO_WIDEN

// The class id; it also serves as the interface id of IASIO.
// {5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}
constexpr GUID kAsioClassId = {0x5B1D7E42, 0x93A0, 0x4C6F, {0xB2, 0xD8, 0x1E, 0x04, 0xA9, 0xC3, 0x7F, 0x65}};

// The file name of the DLL, by pointer width.
constexpr bool kIs32BitBuild = sizeof(void*) == 4;
constexpr const char* kDllFileName = kIs32BitBuild ? "Kqasio32.dll" : "Kqasio64.dll";

// getDriverVersion's answer.
constexpr int kDriverVersion = 1;

// The settings program, and the launcher through which the 32-bit build
// starts it, with the words it passes.
constexpr char kSettingsProgramFile[] = "Kqsetup.exe";
constexpr char kSettingsLauncherFile[] = "Kqlaunch.dat";
constexpr char kSettingsKeyword[] = "DrvConfig";
constexpr int kSettingsKeywordNumber = 0;

// The error message after a failed discovery, and the buffer getErrorMessage
// fills (123 characters and a terminating zero).
constexpr char kNoDeviceMessage[] = "Can not found a device. Please connect the device.";
// The error message when the kernel driver refuses a unit because another
// program holds it (its registration, its stream or its only open handle).
constexpr char kInUseMessage[] =
    "The device is in use by another program. Quit that program (or stop its audio) and try again.";
// The error message when createBuffers or start is refused because a unit of
// the set has dropped out: the set cannot stream again, a new one can.
constexpr char kUnitGoneMessage[] =
    "A unit of the device was disconnected. Reset the audio device in your program to go on with the units still connected.";
constexpr std::size_t kErrorMessageBytes = 124;
static_assert(sizeof kNoDeviceMessage <= kErrorMessageBytes, "error message fits");
static_assert(sizeof kInUseMessage <= kErrorMessageBytes, "error message fits");
static_assert(sizeof kUnitGoneMessage <= kErrorMessageBytes, "error message fits");

// Channel names: the first two channels of each unit are named; a unit after
// position 0 adds its device path number ("IN (2)").
constexpr char kInputName[] = "IN";
constexpr char kInputRightName[] = "IN(R)";
constexpr char kOutputName[] = "OUT";
constexpr char kOutputRightName[] = "OUT(R)";
constexpr char kUnitChannelNamePattern[] = "%s (%d)";

// The one clock source.
constexpr char kClockSourceName[] = "Internal";

}  // namespace kq::asio
