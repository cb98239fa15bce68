#!/usr/bin/env python3
"""How long a stop waits while a run removes rooms that killed runs left.

Makes an output folder holding N rooms as killed runs leave them (each with
its lock, unheld, and a half-made output), then runs Tonkari's command line
on one small input into that folder, sends SIGTERM a few milliseconds after
the start and measures how long Tonkari takes to exit after it. It prints,
per delay, the answer time and how many rooms were removed; then, without
a signal, the time of a whole run and the rooms each run removes, until
none is left.

    python3 bench/deadrooms.py [--rooms 10000] [--tonkari build/bin/tonkari]
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def boot_id():
    try:
        with open("/proc/sys/kernel/random/boot_id") as f:
            return f.read().strip()
    except OSError:
        return ""


def make_rooms(folder, count):
    host = socket.gethostname() or "localhost"
    boot = boot_id()
    for i in range(count):
        name = f".tonkari-room-dead{i:06d}"
        room = os.path.join(folder, name)
        os.mkdir(room, 0o700)
        os.chmod(room, 0o700)
        with open(os.path.join(room, "lock"), "w") as f:
            f.write(f"tonkari-room 1\nhost {host}\nboot {boot}\npid 999999\nroom {name}\nmode 700\n")
        with open(os.path.join(room, "1.ogg"), "wb") as f:
            f.write(b"\0" * 4096)


def rooms_left(folder):
    return sum(1 for n in os.listdir(folder) if n.startswith(".tonkari-room-"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rooms", type=int, default=10000)
    parser.add_argument("--tonkari", default=os.path.join(ROOT, "build", "bin", "tonkari"))
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    try:
        song = os.path.join(work, "song.wma")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=2", "-c:a", "wmav2", song],
                       check=True)
        print(f"{args.rooms} dead rooms; load {os.getloadavg()[0]:.2f} at the start")
        print("| SIGTERM after | answered in | rooms removed | exit code |")
        print("|---|---|---|---|")
        for delay_ms in (5, 20, 50, 80, 150):
            out = os.path.join(work, f"out{delay_ms}")
            os.mkdir(out)
            make_rooms(out, args.rooms)
            child = subprocess.Popen([args.tonkari, "-t", "ogg", "-o", out, song],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay_ms / 1000)
            sent = time.monotonic()
            child.send_signal(signal.SIGTERM)
            code = child.wait()
            answered = (time.monotonic() - sent) * 1000
            print(f"| {delay_ms} ms | {answered:.1f} ms | {args.rooms - rooms_left(out)} | {code} |")
            shutil.rmtree(out)
        out = os.path.join(work, "whole")
        os.mkdir(out)
        make_rooms(out, args.rooms)
        runs = []
        while rooms_left(out) > 0 and len(runs) < 1000:
            before = rooms_left(out)
            start = time.monotonic()
            subprocess.run([args.tonkari, "-t", "ogg", "-o", out, song], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            runs.append(((time.monotonic() - start) * 1000, before - rooms_left(out)))
        times = [t for t, _ in runs]
        removed = [r for _, r in runs]
        print(f"whole runs until none was left: {len(runs)}; run time median {statistics.median(times):.0f} ms"
              f" (max {max(times):.0f}); rooms removed per run median {statistics.median(removed):.0f}"
              f" (max {max(removed)})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
