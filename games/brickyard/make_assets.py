#!/usr/bin/env python3
"""Writes every asset of Brickyard into a game folder: the sprites (PNG with transparency), the
backdrop (24-bit BMP), the sound effects (16-bit PCM WAV, synthesised) and the music (Standard
MIDI Files in MUSIC/). Nothing is read from anywhere: the pictures are drawn and the sounds and
tunes are computed here, and the output is the same bytes on every run.

usage: make_assets.py OUTDIR
"""
import math
import os
import struct
import sys
import zlib


# ---- pictures -------------------------------------------------------------------------------

def png_bytes(width, height, pixels):
    """An 8-bit RGBA PNG; pixels is a list of rows, each a list of (r, g, b, a)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def bmp_bytes(width, height, pixels):
    """A 24-bit uncompressed BMP (rows bottom-up, blue-green-red, each padded to 4 bytes)."""
    pitch = (3 * width + 3) // 4 * 4
    data = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (pitch - len(line))
        data += line
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def clamp(v):
    return max(0, min(255, int(round(v))))


def rounded_alpha(x, y, w, h, radius):
    """Coverage (0..1) of pixel (x, y) inside a w x h rectangle with rounded corners."""
    cx = min(max(x + 0.5, radius), w - radius)
    cy = min(max(y + 0.5, radius), h - radius)
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return max(0.0, min(1.0, radius - d + 0.5))


def brick(colour, w=60, h=24):
    """A brick with a 1-pixel transparent gap around it, a lit top edge and a shaded bottom."""
    r0, g0, b0 = colour
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            a = rounded_alpha(x - 1, y - 1, w - 2, h - 2, 4) if 0 < x < w - 1 and 0 < y < h - 1 else 0.0
            shade = 1.25 - 0.5 * y / h
            if y <= 3:
                shade += 0.25
            if y >= h - 4:
                shade -= 0.2
            row.append((clamp(r0 * shade), clamp(g0 * shade), clamp(b0 * shade), clamp(255 * a)))
        rows.append(row)
    return rows


BRICK_COLOURS = [(200, 60, 60), (220, 150, 40), (70, 170, 80), (60, 120, 210), (150, 150, 165)]


def brick_sheet():
    """Five bricks side by side, 60 x 24 each: red, orange, green, blue and the two-hit steel."""
    sheet = [[] for _ in range(24)]
    for colour in BRICK_COLOURS:
        for y, row in enumerate(brick(colour)):
            sheet[y] += row
    # Steel gets two rivets.
    for cx in (4 * 60 + 10, 4 * 60 + 49):
        for y in range(10, 14):
            for x in range(cx - 2, cx + 2):
                sheet[y][x] = (235, 235, 245, 255)
    return sheet


def paddle(w=96, h=16):
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            a = rounded_alpha(x, y, w, h, 7)
            t = abs(y - 4) / h
            base = 235 - 150 * t
            edge = 1.0 if 10 <= x < w - 10 else 0.75
            row.append((clamp(base * edge), clamp((base - 20) * edge), clamp((base + 10) * edge), clamp(255 * a)))
        rows.append(row)
    return rows


def ball(d=12):
    rows = []
    r = d / 2
    for y in range(d):
        row = []
        for x in range(d):
            dx, dy = x + 0.5 - r, y + 0.5 - r
            a = max(0.0, min(1.0, r - math.hypot(dx, dy) + 0.5))
            light = max(0.0, 1.0 - math.hypot(dx + 2, dy + 2) / d)
            row.append((clamp(230 + 25 * light), clamp(200 + 55 * light), clamp(120 + 135 * light), clamp(255 * a)))
        rows.append(row)
    return rows


def backdrop(w=640, h=480):
    """A dusk gradient with a faint brick-wall pattern, opaque (BMP has no alpha)."""
    rows = []
    for y in range(h):
        t = y / (h - 1)
        base = (18 + 20 * t, 22 + 10 * t, 48 - 18 * t)
        row = []
        for x in range(w):
            course = y // 16
            offset = 20 if course % 2 else 0
            mortar = (y % 16 == 0) or ((x + offset) % 40 == 0)
            k = 0.82 if mortar else 1.0
            glow = 8 * math.exp(-((x - w / 2) ** 2) / (2 * 180.0 ** 2))
            row.append((clamp(base[0] * k + glow), clamp(base[1] * k + glow * 0.6), clamp(base[2] * k + glow * 0.3)))
        rows.append(row)
    return rows


# ---- sound effects --------------------------------------------------------------------------

RATE = 22050


def wav_bytes(samples):
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tone(freqs, seconds, volume=0.5, decay=8.0, square=False):
    """A sweep through freqs (start, end) with an exponential decay; a square wave if asked."""
    n = int(RATE * seconds)
    out, phase = [], 0.0
    f0, f1 = freqs
    for i in range(n):
        t = i / RATE
        f = f0 + (f1 - f0) * i / n
        phase += 2 * math.pi * f / RATE
        v = math.sin(phase)
        if square:
            v = 1.0 if v >= 0 else -1.0
        env = math.exp(-decay * t) * min(1.0, i / 40.0) * min(1.0, (n - i) / 80.0)
        out.append(volume * env * v)
    return out


def noise(seconds, volume=0.4, decay=20.0):
    n = int(RATE * seconds)
    out, x = [], 12345
    for i in range(n):
        x = (1103515245 * x + 12345) & 0x7FFFFFFF  # a fixed generator: the same bytes every run
        v = x / 0x3FFFFFFF - 1.0
        out.append(volume * math.exp(-decay * i / RATE) * v)
    return out


def mix(*tracks):
    n = max(len(t) for t in tracks)
    return [sum(t[i] for t in tracks if i < len(t)) for i in range(n)]


def sounds():
    arpeggio = []
    for f in (523.25, 659.25, 783.99, 1046.5):
        arpeggio += tone((f, f), 0.09, 0.35, 6.0, square=True)
    return {
        "paddle.wav": tone((330, 300), 0.08, 0.6, 30.0),
        "brick.wav": mix(tone((880, 1320), 0.07, 0.4, 25.0, square=True), noise(0.03, 0.15)),
        "lose.wav": tone((440, 110), 0.6, 0.5, 3.0, square=True),
        "level.wav": arpeggio,
    }


# ---- music ----------------------------------------------------------------------------------

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def midi_track(events):
    """events: (delta ticks, bytes of the event); an end-of-track event is added."""
    body = b"".join(varlen(d) + e for d, e in events) + varlen(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def notes_track(channel, program, notes, velocity):
    """notes: (pitch or None for a rest, length in ticks)."""
    ev = [(0, bytes((0xC0 | channel, program)))]
    pending = 0
    for pitch, length in notes:
        if pitch is None:
            pending += length
            continue
        ev.append((pending, bytes((0x90 | channel, pitch, velocity))))
        ev.append((length, bytes((0x80 | channel, pitch, 0))))
        pending = 0
    return midi_track(ev)


def smf(tempo_us, tracks, division=480):
    tempo = midi_track([(0, b"\xFF\x51\x03" + struct.pack(">I", tempo_us)[1:]),
                        (0, b"\xFF\x58\x04\x04\x02\x18\x08")])
    return b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), division) + tempo + b"".join(tracks)


def tune(melody_text, bass_roots, tempo_us, lead_program, bass_program):
    """melody_text: note names with octave, '-' a rest, each an eighth; bass: one root a bar."""
    names = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
    eighth = 240
    melody = []
    for word in melody_text.split():
        if word == "-":
            melody.append((None, eighth))
            continue
        pitch = 12 * (int(word[-1]) + 1) + names[word[0]] + (1 if "#" in word else 0)
        melody.append((pitch, eighth))
    bass = []
    for root in bass_roots:
        for step in (0, 7, 12, 7):
            bass.append((root + step, 2 * eighth))
    return smf(tempo_us, [notes_track(0, lead_program, melody, 96), notes_track(1, bass_program, bass, 80)])


def music():
    first = tune("E5 G5 A5 G5 E5 D5 C5 D5 E5 E5 G5 E5 D5 - C5 - "
                 "A4 C5 D5 E5 G5 E5 D5 C5 D5 E5 D5 C5 A4 - - - "
                 "E5 G5 A5 C6 A5 G5 E5 G5 A5 G5 E5 D5 C5 - D5 - "
                 "E5 D5 C5 A4 C5 D5 E5 G5 E5 D5 C5 D5 C5 - - -",
                 [36, 33, 36, 31, 36, 33, 41, 36], 500000, 80, 33)
    second = tune("A4 C5 E5 A5 G5 E5 C5 E5 F5 E5 D5 C5 B4 - G4 - "
                  "A4 B4 C5 D5 E5 - C5 - D5 C5 B4 G4 A4 - - - "
                  "C5 E5 G5 C6 B5 G5 E5 G5 A5 G5 F5 E5 D5 - B4 - "
                  "C5 B4 A4 G4 A4 B4 C5 E5 D5 C5 B4 G4 A4 - - -",
                  [33, 41, 36, 43, 33, 41, 36, 40], 460000, 81, 38)
    return {"MUSIC/theme1.mid": first, "MUSIC/theme2.mid": second}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    out = sys.argv[1]
    files = {
        "bricks.png": png_bytes(300, 24, brick_sheet()),
        "paddle.png": png_bytes(96, 16, paddle()),
        "ball.png": png_bytes(12, 12, ball()),
        "backdrop.bmp": bmp_bytes(640, 480, backdrop()),
    }
    files.update({name: wav_bytes(s) for name, s in sounds().items()})
    files.update(music())
    for name, data in files.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temp = path + ".tmp"
        with open(temp, "wb") as f:
            f.write(data)
        os.replace(temp, path)


if __name__ == "__main__":
    main()
