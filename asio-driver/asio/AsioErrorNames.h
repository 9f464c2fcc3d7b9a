// The ASIO error codes by name, with what each means: one table for the
// driver's diagnostic log and for the hosts that report a driver's answers.
#pragma once

#include "asio-driver/asio/AsioTypes.h"

struct AsioErrorEntry {
    ASIOError code;
    const char* name;
    const char* meaning;
};

inline constexpr AsioErrorEntry kAsioErrorEntries[] = {
    {ASE_OK, "ASE_OK", "success"},
    {ASE_SUCCESS, "ASE_SUCCESS", "success"},
    {ASE_NotPresent, "ASE_NotPresent", "no hardware present"},
    {ASE_HWMalfunction, "ASE_HWMalfunction", "the hardware is malfunctioning"},
    {ASE_InvalidParameter, "ASE_InvalidParameter", "an invalid parameter"},
    {ASE_InvalidMode, "ASE_InvalidMode", "not allowed in the driver's present state"},
    {ASE_SPNotAdvancing, "ASE_SPNotAdvancing", "the sample position does not advance"},
    {ASE_NoClock, "ASE_NoClock", "no clock"},
    {ASE_NoMemory, "ASE_NoMemory", "not enough memory"},
};

// The entry of a code, or null for a value that is no ASIO error code.
inline const AsioErrorEntry* FindAsioError(long long code) {
    for (const AsioErrorEntry& entry : kAsioErrorEntries) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}
