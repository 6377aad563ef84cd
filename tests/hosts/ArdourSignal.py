"""The export test's two halves outside Ardour.

  ArdourSignal.py write OUT.wav SILENCE FRAMES
      SILENCE frames of silence, then FRAMES of the sequence ArdourTestSignal.lua plays, as a
      stereo 48 kHz float WAV for zentrova-host.
  ArdourSignal.py compare EXPORT.wav REFERENCE.wav OFFSET FIRST BLOCK LIMIT_DB OPENING_LIMIT_DB
      EXPORT against REFERENCE from REFERENCE's frame OFFSET on: difference energy over the
      reference's energy, over the whole export (at most LIMIT_DB) and over its first block of
      BLOCK frames of sound, which starts at the export's frame FIRST (at most
      OPENING_LIMIT_DB). Fails also on a length or format mismatch and on a silent reference.
  ArdourSignal.py line NAME FROM TO AT FRAMES BLOCK
      zentrova-host's --set-at options, one per line, that move NAME as a straight automation
      line from FROM at frame AT to TO at frame AT + FRAMES - 1 does at the start of each block
      of BLOCK frames within it.
"""
import math
import struct
import sys

RATE = 48000


def sample(n):
    h = (n * 2654435761) & 0xffffffff
    h ^= h >> 15
    h = (h * 0x2c1b3c6d) & 0xffffffff
    h ^= h >> 12
    return ((h & 0x3fff) - 0x2000) / 32768.0


def read(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(path + ": not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        chunk_id, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", chunk[:16])
            if tag == 0xfffe:
                tag = struct.unpack("<H", chunk[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk_id == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        sys.exit(path + ": no format or data chunk")
    tag, channels, rate, bits = fmt
    if (tag, channels, rate, bits) != (3, 2, RATE, 32):
        sys.exit("%s: expected stereo %d Hz 32-bit float, got tag %d, %d channels, %d Hz, %d bits"
                 % (path, RATE, tag, channels, rate, bits))
    flat = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
    return [flat[0::2], flat[1::2]]


def write(path, silence, frames):
    values = [0.0] * (2 * silence) + [sample(n) for n in range(2 * frames)]
    body = struct.pack("<%df" % len(values), *values)
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(body)) + b"WAVEfmt "
                + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(body)) + body)


def ratio_db(export, reference, offset, start, end):
    diff = sum((export[c][i] - reference[c][i + offset]) ** 2 for c in range(2) for i in range(start, end))
    energy = sum(reference[c][i + offset] ** 2 for c in range(2) for i in range(start, end))
    if energy == 0.0:
        sys.exit("the reference is silent from frame %d to %d" % (start + offset, end + offset))
    return 10.0 * math.log10(diff / energy) if diff > 0.0 else -math.inf


def compare(export_path, reference_path, offset, first, block, limit_db, opening_limit_db):
    export, reference = read(export_path), read(reference_path)
    frames = len(export[0])
    if frames + offset != len(reference[0]):
        sys.exit("the export holds %d frames, the reference %d after its first %d"
                 % (frames, len(reference[0]) - offset, offset))
    whole = ratio_db(export, reference, offset, 0, frames)
    opening = ratio_db(export, reference, offset, first, first + block)
    print("%.1f dB over the export, %.1f dB over its first block of sound" % (whole, opening))
    if whole > limit_db or opening > opening_limit_db:
        sys.exit("the export differs from the reference by more than %.1f dB, or %.1f dB in its first block"
                 % (limit_db, opening_limit_db))


def line(name, start_value, end_value, at, frames, block):
    for frame in range(0, frames, block):
        value = start_value + (end_value - start_value) * frame / (frames - 1)
        # Half a frame early: the block that starts at the frame is the first at or after it.
        print("--set-at\n%.9f:%s=%.6f" % ((at + frame - 0.5) / RATE, name, value))


if __name__ == "__main__":
    if sys.argv[1:2] == ["write"] and len(sys.argv) == 5:
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1:2] == ["compare"] and len(sys.argv) == 9:
        compare(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]),
                float(sys.argv[7]), float(sys.argv[8]))
    elif sys.argv[1:2] == ["line"] and len(sys.argv) == 8:
        line(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]))
    else:
        sys.exit(__doc__)
