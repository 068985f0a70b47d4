/*
 * Answers lookups in fixed tables of note names, tempo divisions and note frequencies, and
 * converts a frequency back to a note number. An unknown index gives an empty text from the name
 * tables and the nearest end from the number tables. Division labels and values share one index
 * order, so they must be changed together.
 */
#include "IConstants.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr const char* kNoteNames[IConstants::kNoteCount] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                            "F#", "G",  "G#", "A",  "A#", "B"};

constexpr const char* kTimeDivisionLabels[IConstants::kTimeDivisionCount] = {
    "1/128", "1/64", "1/32T", "1/64D", "1/32", "1/16T", "1/32D", "1/16", "1/8T", "1/16D", "1/8",
    "1/4T",  "1/8D", "1/4",   "1/2T",  "1/4D", "1/2",   "1T",    "1/2D", "1",    "2"};

// A triplet (T) is 2/3 of its plain value and a dotted one (D) 3/2: 1/8T is 1/12, 1/8D is 3/16.
// The last two entries have no label.
constexpr float kTimeDivisionsExtended[IConstants::kTimeDivisionExtendedCount] = {
    1.0f / 128, 1.0f / 64, 1.0f / 48, 3.0f / 128, 1.0f / 32, 1.0f / 24, 3.0f / 64, 1.0f / 16,
    1.0f / 12,  3.0f / 32, 1.0f / 8,  1.0f / 6,   3.0f / 16, 1.0f / 4,  1.0f / 3,  3.0f / 8,
    1.0f / 2,   2.0f / 3,  3.0f / 4,  1.0f,       2.0f,      4.0f,      8.0f};

// 440 * 2^((n - 69) / 12), rounded to six decimals.
const std::array<double, IConstants::kMidiNoteCount>& midiFrequencies()
{
    static const std::array<double, IConstants::kMidiNoteCount> table = [] {
        std::array<double, IConstants::kMidiNoteCount> t{};
        for (int n = 0; n < IConstants::kMidiNoteCount; ++n)
            t[n] = std::round(440.0 * std::pow(2.0, (n - 69) / 12.0) * 1e6) / 1e6;
        return t;
    }();
    return table;
}

} // namespace

const char* IConstants::noteNames(int i) noexcept
{
    return i >= 0 && i < kNoteCount ? kNoteNames[i] : "";
}

const char* IConstants::timeDivisionLabel(int i) noexcept
{
    return i >= 0 && i < kTimeDivisionCount ? kTimeDivisionLabels[i] : "";
}

float IConstants::timeDivision(int i) noexcept
{
    // Stops at the last labelled entry: index 22 gives 2 here but 8 from timeDivisionExtended().
    return kTimeDivisionsExtended[std::clamp(i, 0, kTimeDivisionCount - 1)];
}

float IConstants::timeDivisionExtended(int i) noexcept
{
    return kTimeDivisionsExtended[std::clamp(i, 0, kTimeDivisionExtendedCount - 1)];
}

float IConstants::midiToFrequency(int n) noexcept
{
    return static_cast<float>(midiFrequencies()[std::clamp(n, 0, kMidiNoteCount - 1)]);
}

float IConstants::frequencyToMidi(float hz) noexcept
{
    // Neither rounded nor limited to 0..127: 880 Hz gives 81, and 0 Hz gives minus infinity.
    return std::log2(hz / 440.0f) * 12.0f + 69.0f;
}
