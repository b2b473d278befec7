#!/usr/bin/env python3
"""Writes examples/morning-walk.mid, Melvanor's bundled example song: five bars at
120 beats per minute (about ten seconds) of piano melody, fingered bass, strings and
General MIDI drums over C - G - Am - F - C.

    python3 examples/make_example.py [output file]
"""
import struct
import sys

PPQ = 480
Q = PPQ          # quarter note
E = PPQ // 2     # eighth note
BAR = 4 * Q


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def track(events):
    """events: (tick, order, bytes); sorted, written with delta times."""
    data = b""
    now = 0
    for tick, _, raw in sorted(events, key=lambda e: (e[0], e[1])):
        data += vlq(tick - now) + raw
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def note(events, channel, start, length, key, velocity):
    # Note-offs sort before note-ons at the same tick.
    events.append((start, 1, bytes([0x90 | channel, key, velocity])))
    events.append((start + length, 0, bytes([0x80 | channel, key, 0])))


def controls(events, channel, program, volume, pan):
    events.append((0, -1, bytes([0xC0 | channel, program])))
    events.append((0, -1, bytes([0xB0 | channel, 7, volume])))
    events.append((0, -1, bytes([0xB0 | channel, 10, pan])))


def meta(events, tick, kind, payload):
    events.append((tick, -2, bytes([0xFF, kind]) + vlq(len(payload)) + payload))


CHORDS = [  # root of the bass, chord tones of the strings
    (36, [60, 64, 67]),  # C
    (43, [59, 62, 67]),  # G
    (45, [60, 64, 69]),  # Am
    (41, [60, 65, 69]),  # F
    (36, [60, 64, 67]),  # C
]

MELODY = [  # (bar, beat offset in eighths, length in eighths, key)
    (0, 0, 2, 76), (0, 2, 2, 79), (0, 4, 2, 76), (0, 6, 2, 72),
    (1, 0, 2, 74), (1, 2, 1, 71), (1, 3, 1, 72), (1, 4, 4, 74),
    (2, 0, 2, 72), (2, 2, 2, 76), (2, 4, 2, 81), (2, 6, 2, 79),
    (3, 0, 3, 77), (3, 3, 1, 76), (3, 4, 2, 74), (3, 6, 2, 71),
    (4, 0, 8, 72),
]


def song():
    conductor = []
    meta(conductor, 0, 0x03, b"Morning Walk")
    meta(conductor, 0, 0x58, bytes([4, 2, 24, 8]))
    meta(conductor, 0, 0x51, (500000).to_bytes(3, "big"))

    piano = []
    controls(piano, 0, 0, 110, 60)
    for bar, at, length, key in MELODY:
        note(piano, 0, bar * BAR + at * E, length * E - 20, key, 100)

    bass = []
    controls(bass, 1, 33, 100, 64)
    for bar, (root, _) in enumerate(CHORDS):
        pattern = [0, 2, 3, 4, 6] if bar < 4 else [0]
        for i, at in enumerate(pattern):
            key = root + (12 if i == 3 else 0)
            length = E - 30 if bar < 4 else BAR - 60
            note(bass, 1, bar * BAR + at * E, length, key, 96)

    strings = []
    controls(strings, 2, 48, 70, 72)
    for bar, (_, tones) in enumerate(CHORDS):
        for key in tones:
            note(strings, 2, bar * BAR, BAR - 10, key, 70)

    drums = []
    drums.append((0, -1, bytes([0xB9, 7, 100])))
    note(drums, 9, 0, E, 49, 100)  # crash
    for bar in range(4):
        base = bar * BAR
        for beat in range(4):
            note(drums, 9, base + beat * Q, E, 36 if beat % 2 == 0 else 38, 110 if beat % 2 == 0 else 100)
        for eighth in range(8):
            note(drums, 9, base + eighth * E, E - 20, 42, 80 if eighth % 2 == 0 else 60)
    note(drums, 9, 4 * BAR, BAR, 49, 110)
    note(drums, 9, 4 * BAR, E, 36, 110)

    tracks = [conductor, piano, bass, strings, drums]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ)
    return header + b"".join(track(t) for t in tracks)


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "examples/morning-walk.mid"
    with open(path, "wb") as f:
        f.write(song())
