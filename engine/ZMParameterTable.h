#pragma once

// The effect's ten parameters, declared once: the kernel's table, the host
// parameters of the plug-in shell and the editor's controls all read them
// from here.
//
// - key: the host parameter's identifier.
// - name: the kernel's and the host's parameter name.
// - defaultValue: the value of a new preset, of the host's default and of a
//   value that is not a number.
// - steps: the positions a control moves through, value = k / steps
//   (0: continuous). The engine reads a stepped value by truncation.
// The host sees every parameter the same way: a continuous value 0..1 in
// kZMHostSteps steps, shown with kZMHostDecimals decimals and no unit.
struct ZMParameterSpec
{
    int id;
    const char* key;
    const char* name;
    float defaultValue;
    int steps;
};

inline constexpr unsigned kZMHostSteps = 512;
inline constexpr unsigned kZMHostDecimals = 1;
inline constexpr const char* kZMHostUnit = "";

inline constexpr ZMParameterSpec kZMParameterTable[] = {
    {0, "ZELM_Parameter_0", "Mode", 0.0f, 1},      {1, "ZELM_Parameter_1", "Time", 0.2f, 0},
    {2, "ZELM_Parameter_2", "Rate", 0.4f, 0},      {3, "ZELM_Parameter_3", "Depth", 0.1f, 0},
    {4, "ZELM_Parameter_4", "Feedback", 0.1f, 0},  {5, "ZELM_Parameter_5", "Spread", 1.0f, 0},
    {6, "ZELM_Parameter_6", "Crossover", 0.2f, 0}, {7, "ZELM_Parameter_7", "DryWet", 0.5f, 0},
    {8, "ZELM_Parameter_8", "Sync", 0.0f, 1},      {9, "ZELM_Parameter_9", "Waveform", 0.0f, 5},
};

inline constexpr int kZMParameterCount = int(sizeof kZMParameterTable / sizeof kZMParameterTable[0]);

// The row of id, or null.
inline constexpr const ZMParameterSpec* zmParameter(int id)
{
    return id >= 0 && id < kZMParameterCount ? &kZMParameterTable[id] : nullptr;
}

// Rows are in id order without gaps, so zmParameter(id) indexes directly.
static_assert([] {
    for (int i = 0; i < kZMParameterCount; ++i)
        if (kZMParameterTable[i].id != i)
            return false;
    return true;
}());
