#!/usr/bin/env python3
"""Renders a few seconds of plucked tones through the plug-in in the
stand-in host with a factory preset, and prints where the result is and
its levels."""

import argparse
import json
import math
import os
import random
import struct
import subprocess
import sys

RATE = 44100


def plucks(seconds=6.0, seed=7):
    """Karplus-Strong plucks of a little melody, stereo (slightly detuned)."""
    notes = [57, 64, 69, 72, 76, 72, 69, 64, 55, 62, 67, 71]
    step = seconds / len(notes)
    frames = int(seconds * RATE)
    left = [0.0] * frames
    right = [0.0] * frames
    rng = random.Random(seed)
    for n, note in enumerate(notes):
        start = int(n * step * RATE)
        for channel, detune in ((left, 0.0), (right, 0.03)):
            freq = 440.0 * 2 ** ((note + detune - 69) / 12)
            period = max(2, int(RATE / freq))
            line = [rng.uniform(-0.5, 0.5) for _ in range(period)]
            length = min(frames - start, int(2.5 * RATE))
            for i in range(length):
                value = line[i % period]
                line[i % period] = 0.996 * 0.5 * (value + line[(i + 1) % period])
                channel[start + i] += 0.6 * value
    return [left, right]


def write_wav(path, channels):
    frames = len(channels[0])
    data = bytearray()
    for i in range(frames):
        for channel in channels:
            data += struct.pack("<f", channel[i])
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, len(channels), RATE, RATE * 4 * len(channels),
                                    4 * len(channels), 32)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def read_wav(path):
    with open(path, "rb") as f:
        blob = f.read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        chunk, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", blob[pos + 8:pos + 24])
        elif chunk == b"data":
            data = blob[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, count, _, _, _, bits = fmt
    if tag != 3 or bits != 32:
        sys.exit(f"unexpected output format {fmt}")
    samples = struct.unpack(f"<{len(data) // 4}f", data)
    return [samples[c::count] for c in range(count)]


def level(samples):
    peak = max(abs(s) for s in samples)
    rms = math.sqrt(sum(s * s for s in samples) / len(samples))
    db = lambda v: 20 * math.log10(v) if v > 0 else float("-inf")
    return f"peak {db(peak):6.1f} dBFS, RMS {db(rms):6.1f} dBFS"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build")
    parser.add_argument("--preset", default="Soft Flapper")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.join(root, args.build)
    out_dir = os.path.join(build, "demo")
    os.makedirs(os.path.join(out_dir, "home", "Documents"), exist_ok=True)

    with open(os.path.join(root, "presets", "factory.json")) as f:
        presets = {p["name"]: p for p in json.load(f)}
    if args.preset not in presets:
        sys.exit(f"no factory preset named {args.preset!r}; choose one of: {', '.join(presets)}")
    state = os.path.join(out_dir, "state.json")
    with open(state, "w") as f:
        json.dump({"selectedPatch": presets[args.preset]}, f, indent=4)

    dry = os.path.join(out_dir, "plucks.wav")
    wet = os.path.join(out_dir, "plucks-zelm.wav")
    write_wav(dry, plucks())

    runtime = os.path.join(out_dir, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=os.path.join(out_dir, "home"), XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    command = [os.path.join(build, "zelm-host"), "render", os.path.join(build, "ZELM.aaxplugin"),
               "--in", dry, "--out", wet, "--state", state, "--tempo", "120", "--playing"]
    subprocess.run(command, check=True, env=env)

    print(f"preset: {args.preset}")
    print(f"input:  {dry}")
    for name, samples in zip(("L", "R"), read_wav(dry)):
        print(f"  {name}: {level(samples)}")
    print(f"output: {wet}")
    for name, samples in zip(("L", "R"), read_wav(wet)):
        print(f"  {name}: {level(samples)}")


if __name__ == "__main__":
    main()
