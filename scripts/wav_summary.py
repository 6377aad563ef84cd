#!/usr/bin/env python3
"""Prints one line per WAV file: peak and RMS level, how much louder the right channel is than
the left, and the interaural delay at the first onset (the lag of the largest cross-correlation
between the two channels within +-1 ms over the first 5 ms of sound; positive when the right
channel leads, as for a source on the right). Reads the 32-bit float files
zentrova-host writes and 16/24/32-bit integer files; standard library only."""

import math
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if code == 0xFFFE:
                code = struct.unpack_from("<H", body, 24)[0]
            fmt = (code, channels, rate, bits)
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no format or data chunk")
    code, channels, rate, bits = fmt
    width = bits // 8
    count = len(samples) // width
    if code == 3 and bits == 32:
        values = struct.unpack(f"<{count}f", samples[:count * 4])
    elif code == 1 and bits in (16, 32):
        scale = float(1 << (bits - 1))
        values = [v / scale for v in struct.unpack(f"<{count}{'h' if bits == 16 else 'i'}", samples[:count * width])]
    elif code == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, count * 3, 3)]
    else:
        raise ValueError(f"{path}: unsupported sample format {code}/{bits} bit")
    return [list(values[c::channels]) for c in range(channels)], rate


def db(x):
    return 20.0 * math.log10(x) if x > 0.0 else -math.inf


def rms(x):
    return math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0


def interaural_delay(left, right, rate):
    """Lag in seconds over the first 5 ms of sound, before a room's first reflections arrive,
    interpolated between samples."""
    threshold = 0.1 * max(max(map(abs, left)), max(map(abs, right)))
    onset = next(i for i, (a, b) in enumerate(zip(left, right)) if max(abs(a), abs(b)) >= threshold)
    span = int(0.001 * rate)
    start = max(0, onset - span)
    end = onset + int(0.005 * rate)
    l, r = left[start:end + span], right[start:end + span]

    def correlation(lag):   # how well the left channel, delayed by lag, matches the right
        if lag >= 0:
            return sum(a * b for a, b in zip(l[lag:], r))
        return sum(a * b for a, b in zip(l, r[-lag:]))

    values = {lag: correlation(lag) for lag in range(-span, span + 1)}
    best = max(values, key=values.get)
    if -span < best < span:
        a, b, c = values[best - 1], values[best], values[best + 1]
        if a - 2 * b + c != 0:
            best += 0.5 * (a - c) / (a - 2 * b + c)
    return best / rate


def main(paths):
    width = max(len(p) for p in paths)
    print(f"{'file':<{width}}  {'peak dBFS':>9}  {'RMS dBFS':>8}  {'R-L dB':>7}  {'ITD us':>7}")
    for path in paths:
        channels, rate = read_wav(path)
        peak = max(abs(v) for c in channels for v in c)
        total = rms([v for c in channels for v in c])
        if len(channels) >= 2:
            level = db(rms(channels[1])) - db(rms(channels[0]))
            itd = f"{interaural_delay(channels[0], channels[1], rate) * 1e6:7.0f}"
            level = f"{level:7.1f}"
        else:
            level, itd = f"{'mono':>7}", f"{'-':>7}"
        print(f"{path:<{width}}  {db(peak):9.1f}  {db(total):8.1f}  {level}  {itd}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: wav_summary.py FILE.wav ...")
    main(sys.argv[1:])
