#!/usr/bin/env python3
"""Writes assets/expiry.wav: the "time is up" chime played when a countdown runs out.

A descending three-note chime (G5, E5, C5) of soft bell tones. The file must be exactly
80,300 bytes: 44 bytes of header and 40,128 mono 16-bit samples at 22,050 Hz.
The output is deterministic, so re-running the script reproduces the committed file.
"""
import math
import os
import struct
import sys

RATE = 22050
SAMPLES = 40128
PEAK = 0.70  # of full scale, leaves headroom when mixed over the music

# (start in seconds, frequency in Hz, decay time constant in seconds, loudness)
NOTES = [
    (0.00, 783.99, 0.30, 1.00),
    (0.30, 659.26, 0.30, 0.95),
    (0.60, 523.25, 0.55, 1.00),
]
# Bell-like partials: (frequency ratio, relative amplitude, extra decay factor)
PARTIALS = [(1.0, 1.00, 1.0), (2.0, 0.35, 1.8), (3.01, 0.12, 2.6), (4.16, 0.05, 3.5)]
ATTACK = 0.012  # soft onset, no click
FADE_OUT = 0.08  # the last tone fades to silence exactly at the end of the data


def note_value(t, freq, decay, loud):
    if t < 0:
        return 0.0
    attack = 0.5 - 0.5 * math.cos(math.pi * t / ATTACK) if t < ATTACK else 1.0
    value = 0.0
    for ratio, amp, speed in PARTIALS:
        value += amp * math.exp(-t * speed / decay) * math.sin(2 * math.pi * freq * ratio * t)
    return loud * attack * value


def render():
    raw = []
    for i in range(SAMPLES):
        t = i / RATE
        raw.append(sum(note_value(t - start, f, d, l) for start, f, d, l in NOTES))
    scale = PEAK / max(abs(v) for v in raw)
    fade_len = int(FADE_OUT * RATE)
    out = bytearray()
    for i, v in enumerate(raw):
        left = SAMPLES - 1 - i
        if left < fade_len:
            v *= 0.5 - 0.5 * math.cos(math.pi * left / fade_len)
        out += struct.pack("<h", int(round(v * scale * 32767)))
    return bytes(out)


def wave_file(data):
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    return header + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "expiry.wav")
    blob = wave_file(render())
    assert len(blob) == 80300, len(blob)
    with open(target, "wb") as f:
        f.write(blob)


if __name__ == "__main__":
    main()
