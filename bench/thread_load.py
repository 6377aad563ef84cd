#!/usr/bin/env python3
"""CPU load of every thread of one plug-in instance held running by `zentrova-host run`.

Runs the instance at 48 kHz for the given time and reads each thread's CPU time from
/proc/<pid>/task/<tid>/schedstat (nanoseconds) over a window that leaves out the first
second (files loading, engines building) and the shutdown. Prints every thread's share, the
audio thread's ("host audio") and the sum of all the others, as percentages of one core; that
sum is also split into the plug-in's threads and the host's own (its message thread and its
framework's timer thread, which a DAW would have anyway), as zentrova-host lists them.

    bench/thread_load.py build/tools/host/zentrova-host \
        build/targets/Zentrova_artefacts/Release/VST3/Zentrova.vst3 [--seconds 10] [--block 64] \
        [--automate Azimuth[=FROM:TO]] [--set "Bypass Reverb=on" ...]

The audio thread's share includes the host's own pacing: it waits out the last millisecond
before each block by yielding, so its figure is an upper bound of the plug-in's audio work.
"""

import argparse
import os
import subprocess
import sys
import time

AUDIO_THREAD = "host audio"
HOST_THREAD_PREFIX = "host "  # the host's threads that start after its list was printed


def snapshot(pid):
    threads = {}
    base = f"/proc/{pid}/task"
    try:
        tids = os.listdir(base)
    except FileNotFoundError:
        return threads
    for tid in tids:
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError, ValueError):
            continue
        threads[tid] = (name, ns)
    return threads


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("host")
    parser.add_argument("plugin")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--block", type=int, default=64)
    parser.add_argument("--automate", help="parameter set to a new value before every block: NAME sweeps its whole "
                        "range, NAME=FROM:TO the plain values between, up and down once every 10 s")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                        help="parameter value set before the run (repeatable)")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds left out at the start")
    args = parser.parse_args()

    command = [args.host, "run", args.plugin, "--seconds", str(args.seconds), "--block", str(args.block)]
    if args.automate:
        command += ["--automate", args.automate]
    for assignment in args.set:
        command += ["--set", assignment]

    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)

    # The instance is prepared and its audio thread started once "running" is printed.
    host_threads = set()
    for line in process.stdout:
        if line.startswith("host threads:"):
            host_threads = {int(t) for t in line.split(":", 1)[1].split()}
        if line.startswith("running"):
            started = time.monotonic()
            break
    else:
        sys.exit("zentrova-host ended before running: " + " ".join(command))

    time.sleep(args.settle)
    first = snapshot(process.pid)
    t0 = time.monotonic()
    time.sleep(max(0.5, args.seconds - args.settle - 0.3 - (t0 - started)))
    last = snapshot(process.pid)
    wall = time.monotonic() - t0

    process.stdout.read()
    if process.wait() != 0:
        sys.exit(f"zentrova-host failed with code {process.returncode}")

    rows = []
    for tid, (name, ns) in last.items():
        before = first.get(tid, (name, 0))[1]
        owner = "host" if int(tid) in host_threads or name.startswith(HOST_THREAD_PREFIX) else "plug-in"
        rows.append((name, int(tid), owner, (ns - before) / 1e9 / wall * 100.0))

    rows.sort(key=lambda r: -r[3])
    audio = sum(share for name, _, _, share in rows if name == AUDIO_THREAD)
    others = sum(share for name, _, _, share in rows if name != AUDIO_THREAD)
    plugin_others = sum(share for name, _, owner, share in rows if owner == "plug-in")

    mode = f"'{args.automate}' automated every block" if args.automate else "idle (no parameter changes)"
    if args.set:
        mode += ", " + ", ".join(args.set)
    print(f"{os.path.basename(args.plugin)}, 48 kHz, block {args.block}, {mode}, {wall:.1f} s measured")
    print(f"{'thread':<20} {'tid':>8} {'owner':>8} {'% of one core':>14}")
    for name, tid, owner, share in rows:
        print(f"{name:<20} {tid:>8} {owner:>8} {share:>14.4f}")
    print(f"{'audio thread':<38} {audio:>14.4f}")
    print(f"{'all other threads':<38} {others:>14.4f}")
    print(f"{'  of which the plug-in threads':<38} {plugin_others:>14.4f}")
    print(f"{'  of which the host threads':<38} {others - plugin_others:>14.4f}")


if __name__ == "__main__":
    main()
