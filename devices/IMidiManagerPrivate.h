#pragma once

// The MIDI message constants and byte tests the parts of IMidiManager share
// (construction and properties, devices, input, output, clock out). Only the
// manager's own source files include this header.

#include <QtGlobal>

#include <algorithm>

namespace midi {

inline constexpr quint8 kTimingClock = 0xF8;
inline constexpr int kControlChange = 0xB0;
inline constexpr int kProgramChange = 0xC0;
inline constexpr int kNoteOn = 0x90;
inline constexpr int kNoteOff = 0x80;
inline constexpr int kPitchBend = 0xE0;
inline constexpr int kChannelPressure = 0xD0;
inline constexpr int kPolyPressure = 0xA0;
inline constexpr int kBankSelect = 0;
inline constexpr int kModWheel = 1;
inline constexpr int kSustainPedal = 64;

inline bool isDataByte(int value)
{
    return value >= 0 && value <= 0x7F;
}

inline bool isStatusByte(int value)
{
    return value >= 0x80 && value <= 0xFF;
}

inline int sevenBits(float value)
{
    return std::clamp(static_cast<int>(value), 0, 0x7F);
}

} // namespace midi
