.pragma library

// What the effect plays for a parameter value, worked out the way the engine
// does it: values are 32-bit floats there, clamped to 0..1 (a value that is
// not a number plays the parameter's default), and indices are truncated.
// Math.fround after each step gives the engine's float arithmetic exactly.

// The tempo divisions of the synced LFO, from the top of the RATE knob down.
var syncDivisions = ["1/128", "1/64", "1/32t", "1/64d", "1/32", "1/16t", "1/32d", "1/16", "1/8t", "1/16d",
                     "1/8", "1/4t", "1/8d", "1/4", "1/2t", "1/4d", "1/2", "1t", "1/2d", "1", "2"]

var waveforms = ["sin", "sqr", "saw", "tri", "s&h", "f s&h"]

// A parameter value as the engine holds it; fallback is the parameter's
// default (the kernel's parameterDefault).
function engineValue(v, fallback) {
    var f = Math.fround(Number(v))
    if (isNaN(f))
        f = Math.fround(fallback)
    return Math.min(Math.max(f, 0), 1)
}

// Index into syncDivisions of the division the LFO plays for a RATE value.
function syncDivisionIndex(v, fallback) {
    var position = Math.fround(Math.fround(1 - engineValue(v, fallback)) * 20)
    return Math.min(Math.max(Math.trunc(position), 0), syncDivisions.length - 1)
}

function syncDivisionLabel(v, fallback) {
    return syncDivisions[syncDivisionIndex(v, fallback)]
}

// Index into waveforms of the LFO waveform a WAVE value selects.
function waveformIndex(v, fallback) {
    var index = Math.trunc(Math.fround((waveforms.length - 1) * engineValue(v, fallback)))
    return Math.min(index, waveforms.length - 1)
}
