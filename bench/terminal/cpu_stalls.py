#!/usr/bin/env python3
# Watches every CPU of the machine for stalls that no program of ours causes: one process pinned to each
# CPU sleeps 2 ms at a time, and a wake-up that comes much later than asked means that this CPU ran
# nothing else either, or not this process (a vCPU that the host does not run, a long stretch in the
# kernel). A sleeper that wakes is given the CPU within a few milliseconds under ordinary load, so the
# threshold sits well above that.
# Prints one line per stall as it ends: "<epoch ms at its end> <cpu> <ms late>", until it is killed.
import os
import signal
import sys
import time

THRESHOLD_MS = float(sys.argv[1]) if len(sys.argv) > 1 else 40.0


def watch(cpu):
    os.sched_setaffinity(0, {cpu})
    last = time.monotonic()
    while True:
        time.sleep(0.002)
        now = time.monotonic()
        late = (now - last) * 1000 - 2
        if late >= THRESHOLD_MS:
            print(f'{time.time() * 1000:.0f} {cpu} {late:.0f}', flush=True)
        last = now


children = []
for cpu in sorted(os.sched_getaffinity(0)):
    pid = os.fork()
    if pid == 0:
        try:
            watch(cpu)
        except (KeyboardInterrupt, BrokenPipeError):
            pass
        os._exit(0)
    children.append(pid)


def stop(*_):
    for pid in children:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    os._exit(0)


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
for _ in children:
    os.wait()
