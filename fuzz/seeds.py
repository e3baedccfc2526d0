#!/usr/bin/env python3
# Writes small valid seed inputs for one fuzz target into a corpus folder:
# seeds.py TARGET FOLDER [GXASM]. Existing files are kept.
import os, re, struct, subprocess, sys, tempfile, zlib

target, out = sys.argv[1], sys.argv[2]
gxasm = sys.argv[3] if len(sys.argv) > 3 else None
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def put(name, data):
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(data)


def bmp(w, h, bpp, top_down=False):
    row = (w * bpp // 8 + 3) & ~3
    pixels = bytes((x * 37 + y * 11) & 255 for y in range(h) for x in range(row))
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bpp, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def png(w, h, colour, depth, rows, extra=b""):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def image(code, data=0, stack=4096, heap=65536):
    h = bytearray(512)
    h[208:212] = b"VELM"
    h[212] = ord("6")
    h[218], h[219] = 6, 2
    struct.pack_into("<IIII", h, 224, 512 + len(code), 0, 0, 0)
    struct.pack_into("<I", h, 232, data)
    struct.pack_into("<I", h, 240, stack)
    struct.pack_into("<I", h, 248, heap)
    return bytes(h) + code


def doc_blocks():
    text = open(os.path.join(root, "docs", "assembly.md")).read()
    return re.findall(r"```gxasm\n(.*?)```", text, re.S)


if target == "fuzz_bmp":
    put("2x2-24", bmp(2, 2, 24))
    put("3x2-32", bmp(3, 2, 32))
    put("1x1-24", bmp(1, 1, 24))
elif target == "fuzz_png":
    put("rgba", png(2, 2, 6, 8, b"\x00" + bytes(8) + b"\x01" + bytes(range(8))))
    put("gray", png(3, 1, 0, 8, b"\x00\x10\x20\x30"))
    put("palette", png(2, 1, 3, 8, b"\x00\x00\x01", struct.pack(">I", 6) + b"PLTE" + bytes(6) + b"\0\0\0\0"))
    put("rgb16", png(1, 1, 2, 16, b"\x00" + bytes(6)))
elif target == "fuzz_profile":
    text = b"[0x00000000 Main]\nname=Ann\nscore=12\n[0x00000000 Other]\nx=0x1F\n"
    # text length, text, then commands: section "Main", key "score", get number, add a key.
    cmds = bytes([3, 0, 4]) + b"Main" + bytes([4, 0, 5]) + b"score" + bytes([5, 0])
    cmds += bytes([15, 0, 3]) + b"new" + bytes([0, 5]) + b"value" + bytes([6, 0, 20])
    cmds += bytes([7, 0, 3]) + b"Sec" + bytes([14, 0, 1]) + b"n" + struct.pack("<I", 99) + bytes([0, 1])
    cmds += bytes([11, 0, 30, 16, 0, 30, 9, 13, 1, 1])
    put("sections", struct.pack("<H", len(text)) + text + cmds)
    put("empty", struct.pack("<H", 0) + bytes([7, 0, 1]) + b"A" + bytes([8, 0, 1]) + b"k" + bytes([0, 1]) + b"v")
elif target == "fuzz_format":
    for i, (fmt, code) in enumerate([(b"%d apples", 2), (b"%-8.3s|", 0), (b"%lld %x", 1), (b"%10.4f%%", 1), (b"%c%p%n", 2)]):
        head = bytes([code]) + struct.pack("<II", 1234, 5678) + bytes([3]) + b"abc" + bytes([len(fmt)]) + fmt + struct.pack("<H", 200)
        area = fmt + b"\0hello\0world\0"
        put("fmt%d" % i, head + struct.pack("<H", len(area)) + area)
elif target in ("fuzz_wav_header", "fuzz_sound"):
    def wav(tag, channels, rate, bits, data, fact=None):
        fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
        body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt
        if fact is not None:
            body += b"fact" + struct.pack("<II", 4, fact)
        body += b"data" + struct.pack("<I", len(data)) + data
        return b"RIFF" + struct.pack("<I", len(body)) + body
    put("pcm16", wav(1, 1, 22050, 16, bytes(range(256)) * 4))
    put("stereo8-fact", wav(1, 2, 8000, 8, bytes(range(200)), fact=100))
    put("float", wav(3, 1, 44100, 32, struct.pack("<8f", 0, .5, 1, .5, 0, -.5, -1, -.5)))
elif target == "fuzz_midi":
    def track(body):
        return b"MTrk" + struct.pack(">I", len(body)) + body
    tempo = b"\x00\xff\x51\x03\x07\xa1\x20"
    notes = b"\x00\xc0\x05\x00\x90\x3c\x64\x83\x60\x3c\x00\x00\xb0\x07\x64\x60\xe0\x00\x40"
    end = b"\x00\xff\x2f\x00"
    put("type0", b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + track(tempo + notes + end))
    put("type1", b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + track(tempo + b"\x81\x00\xff\x51\x03\x03\xd0\x90" + end) + track(notes + end))
elif target == "fuzz_loader":
    put("small", b"\0" + image(bytes(16)))
    put("data", b"\0" + image(bytes(range(64)), data=300, stack=1000, heap=2000))
elif target == "jit_diff_fuzz":
    # The generator's choices: fixed pseudo-random bytes give programs of every shape.
    import random
    rng = random.Random(1)
    for i in range(4):
        put("choices%d" % i, bytes(rng.randrange(256) for _ in range(4096)))
elif target == "fuzz_text":
    def call(which, x, y, box, height, flags, bg, colour, text):
        return (struct.pack("<BHHBhBHIIIBH", which, x, y, 0, box, 0, height, flags, bg, colour, 0, len(text))
                + text)
    put("fits", call(0, 4, 4, 150, 30, 0, 0xFF0000FF, 0xFFFFFFFF, b"Hello, world z"))
    put("wordbreak", call(0, 0, 0, 40, 30, 0x40000000, 0, 0xFF00FF00, b"ab cd ef gh\xc3\xa9 \xf0\x9f\x98\x80z"))
    put("cut-italic", call(1, 0, 0, 30, 26, 0x28000000 | 0x10000000, 0xFFFFFFFF, 0, b"abcdefz"))
    put("centre-heap", call(2, 3, 3, 20, 24, 0x00020000 | 0x01000000, 0x80FFFFFF, 0xFF000000, b"Centred wide"))
elif target == "fuzz_asm":
    for i, block in enumerate(doc_blocks()):
        put("doc%d" % i, block.encode())
    put("demo", open(os.path.join(root, "games", "demo", "demo.s"), "rb").read())
elif target == "fuzz_dis":
    put("small", image(bytes(16)))
    if gxasm:
        sources = doc_blocks() + [open(os.path.join(root, "games", "demo", "demo.s")).read()]
        with tempfile.TemporaryDirectory(prefix="velm-fuzz-seeds-") as tmp:
            for i, src in enumerate(sources):
                s, o = os.path.join(tmp, "s%d.s" % i), os.path.join(tmp, "o%d.gx" % i)
                open(s, "w").write(src)
                if subprocess.run([gxasm, s, "-o", o], capture_output=True).returncode == 0:
                    put("asm%d" % i, open(o, "rb").read())
