#pragma once

// The oscillator's four band-limited wave tables (sine, square, saw,
// triangle) of kSize points each, one cycle per table.
//
// The tables are built once per process, on the first call of table() or
// ensureBuilt() (thread-safe; later calls cost one check). The oscillator's
// constructor makes that call, so they exist before any audio runs.
class ILFOTables
{
public:
    static constexpr int kSize = 441000;
    static constexpr int kHighestHarmonic = 689;
    enum Shape
    {
        Sine = 0,
        Square = 1,
        Saw = 2,
        Triangle = 3,
        NumShapes = 4
    };

    // The table of a shape, or null for any other value.
    // Threads: any; the first call builds the tables and may take tens of ms.
    static const float* table(int shape) noexcept;
    static void ensureBuilt() noexcept;

    // Computes the four shapes into caller storage of kSize floats each.
    // Each shape is its harmonic sum taken in double, divided by its largest
    // absolute value over the table and stored as float.
    // Threads: any; the transform planning is serialised internally.
    static void generate(float* sine, float* square, float* saw, float* triangle) noexcept;
};
