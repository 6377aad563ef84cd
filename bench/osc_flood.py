#!/usr/bin/env python3
"""What a flood of hostile OSC datagrams costs one running instance, and how soon it answers after.

Holds one instance running with `zentrova-host run`, asks it for its HRTF file a few times
(the answer time before), sends it a fixed-seed flood of hostile datagrams on UDP 3860 (random
bytes, requests cut or damaged, huge blob and bundle element sizes, strings without
terminator, long wildcard patterns, bundles, and bundles nested as deep as a datagram holds),
then asks again and times the answer. CPU is read per thread from /proc/<pid>/task/*/schedstat
over the flood: the whole process, the OSC receiver thread, and the process's rate while idle
before the flood, for comparison (the host's audio thread runs all the time).

    bench/osc_flood.py build/tools/host/zentrova-host \\
        build/targets/Zentrova_artefacts/Release/VST3/Zentrova.vst3 [--datagrams 100000] [--rate R]

Replies go to 127.0.0.1:3861, which this script binds: run it where nothing else listens there
or on 3860 (for example in a network namespace of its own: unshare -n, then ip link set lo up).
"""

import argparse
import os
import random
import socket
import struct
import subprocess
import sys
import time

RECEIVER_THREAD = "Zentrova OSC"


def padded(text):
    data = text.encode("latin-1")
    return data + b"\0" * (4 - len(data) % 4)


def message(address, ints=()):
    return padded(address) + padded("," + "i" * len(ints)) + b"".join(struct.pack(">I", v) for v in ints)


def bundle(element):
    return padded("#bundle") + struct.pack(">II", 0, 1) + struct.pack(">I", len(element)) + element


class Hostile:
    def __init__(self, seed):
        self.random = random.Random(seed)
        self.valid = message("/get/hrtfFile", (1,))
        deep = self.valid
        while len(deep) + 20 < 65000:
            deep = bundle(deep)
        self.deep = deep
        self.count = 0

    def next(self):
        r = self.random
        i = self.count
        self.count += 1
        kind = i % 8
        if kind == 0:
            return bytes(r.getrandbits(8) for _ in range(r.randint(4, 200)))
        if kind == 1:
            return self.valid[: r.randint(4, len(self.valid) - 1)]
        if kind == 2:
            d = bytearray(self.valid)
            for _ in range(r.randint(1, 4)):
                d[r.randrange(len(d))] = r.getrandbits(8)
            return bytes(d)
        if kind == 3:
            if i % 16 == 3:
                return padded("/get/hrtfFile") + padded(",b") + struct.pack(">I", r.randint(0x7FFFFFF0, 0x7FFFFFFF))
            b = bundle(self.valid)
            return b[:16] + b"\x7f\xff\xff\xff" + b[20:]
        if kind == 4:
            return b"/get/hrtfFileXXX,s" + (b",Q\0\0" if i % 16 == 4 else b"abcd")
        if kind == 5:
            pieces = ("*", "?", "*?", "[a-z]", "{get,hrtfFile,}", "[!x]*")
            length = r.randint(100, 60000)
            pattern = "/get/"
            parts = []
            size = len(pattern)
            while size < length:
                p = pieces[r.randrange(len(pieces))]
                parts.append(p)
                size += len(p)
            return message(pattern + "".join(parts) + "x")
        if kind == 6:
            return bundle(bundle(self.valid))
        return self.deep if i % 64 == 7 else self.deep[: r.randint(4, 2000)]


def thread_times(pid):
    """{tid: (name, cpu nanoseconds)} of every thread of the process."""
    result = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError, ValueError):
            continue
        result[tid] = (name, ns)
    return result


def cpu_between(before, after, name=None):
    total = 0
    for tid, (thread_name, ns) in after.items():
        if name is not None and thread_name != name:
            continue
        total += ns - before.get(tid, (thread_name, 0))[1]
    return total / 1e9


def ask(sender, replies, timeout=30.0, resend=0.1):
    """Seconds from the first request until a reply arrives (asked again every `resend` s)."""
    request = message("/get/hrtfFile")
    start = time.monotonic()
    next_send = start
    while time.monotonic() - start < timeout:
        if time.monotonic() >= next_send:
            sender.sendto(request, ("127.0.0.1", 3860))
            next_send += resend
        replies.settimeout(max(0.001, min(resend, next_send - time.monotonic())))
        try:
            data = replies.recv(65536)
            if data.startswith(b"/zentrova/hrtf"):
                return time.monotonic() - start
        except socket.timeout:
            pass
    return None


def drain(replies):
    replies.setblocking(False)
    try:
        while True:
            replies.recv(65536)
    except BlockingIOError:
        pass
    replies.setblocking(True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("host")
    parser.add_argument("plugin")
    parser.add_argument("--datagrams", type=int, default=100000)
    parser.add_argument("--rate", type=float, default=0.0, help="datagrams a second (0: as fast as possible)")
    parser.add_argument("--seed", type=int, default=20261214)
    args = parser.parse_args()

    hostile = Hostile(args.seed)
    flood = [hostile.next() for _ in range(args.datagrams)]

    replies = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    replies.bind(("127.0.0.1", 3861))
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)

    host = subprocess.Popen([args.host, "run", args.plugin, "--seconds", "3600"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        for line in host.stdout:
            if "running" in line:
                break

        time.sleep(2.0)  # loads and builds settle
        before_times = [ask(sender, replies) for _ in range(5)]
        drain(replies)

        idle_start, idle_t0 = thread_times(host.pid), time.monotonic()
        time.sleep(2.0)
        idle_rate = cpu_between(idle_start, thread_times(host.pid)) / (time.monotonic() - idle_t0)

        start, t0 = thread_times(host.pid), time.monotonic()
        for n, d in enumerate(flood):
            sender.sendto(d, ("127.0.0.1", 3860))
            if args.rate > 0:
                wait = t0 + (n + 1) / args.rate - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
        duration = time.monotonic() - t0
        end = thread_times(host.pid)
        drain(replies)

        after = ask(sender, replies)
        later = thread_times(host.pid)

        process_cpu = cpu_between(start, end)
        receiver_cpu = cpu_between(start, later, RECEIVER_THREAD)
        print(f"datagrams            {len(flood)} ({sum(map(len, flood)) / 1e6:.1f} MB)")
        print(f"flood duration       {duration:.2f} s")
        print(f"process CPU in flood {process_cpu:.3f} s ({100 * process_cpu / duration:.1f} % of the duration; "
              f"idle rate {100 * idle_rate:.1f} % of a core)")
        print(f"  beyond idle        {process_cpu - idle_rate * duration:.3f} s "
              f"({100 * (process_cpu - idle_rate * duration) / duration:.1f} % of the duration)")
        print(f"receiver thread CPU  {receiver_cpu:.3f} s (flood and the request after it)")
        names = sorted({name for name, _ in later.values()})
        for name in names:
            share = cpu_between(start, end, name)
            if share > 0.005:
                print(f"  thread {name:<20} {share:.3f} s in the flood")
        print(f"answer before flood  " + ", ".join(f"{1000 * t:.1f}" for t in before_times if t is not None) + " ms")
        print(f"answer after flood   " + (f"{1000 * after:.1f} ms" if after is not None else "none within 30 s"))
    finally:
        host.terminate()
        host.wait()


if __name__ == "__main__":
    sys.exit(main())
