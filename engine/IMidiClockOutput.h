#pragma once

#include <cstdint>

// Where the audio host sends MIDI clock: the MIDI manager implements it and
// sends the message to every MIDI output; tests put a recorder in its place.
class IMidiClockOutput
{
public:
    virtual ~IMidiClockOutput() = default;

    // Render thread. One complete MIDI message of size bytes (the timing
    // clock 0xF8 is one byte). Must not block, allocate or throw; the bytes
    // are only valid during the call.
    virtual void sendMidiClockMessage(const std::uint8_t* bytes, int size) noexcept = 0;
};
