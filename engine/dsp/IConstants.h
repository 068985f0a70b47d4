#pragma once

// Static musical tables: note names, the tempo divisions of a synced LFO and
// MIDI note frequencies. Divisions are fractions of a whole note: 1/4 lasts
// one beat. Texts are static and never null (an unknown index gives "").
//
// Threads: any; the tables are constant (the frequency table is built on
// first use, thread-safe).
class IConstants
{
public:
    static constexpr int kNoteCount = 12;
    static constexpr int kTimeDivisionCount = 21;
    static constexpr int kTimeDivisionExtendedCount = 23;
    static constexpr int kMidiNoteCount = 128;

    static const char* noteNames(int i) noexcept;
    static const char* timeDivisionLabel(int i) noexcept;
    // The index is clamped to the table.
    static float timeDivision(int i) noexcept;
    static float timeDivisionExtended(int i) noexcept;
    // Equal temperament around A4 = 440 Hz (note 69); n is clamped to 0..127.
    static float midiToFrequency(int n) noexcept;
    // The fractional note number of a frequency.
    static float frequencyToMidi(float hz) noexcept;
};
