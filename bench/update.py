#!/usr/bin/env python3
"""A converted library run again with --update.

Makes a library of FILES small WMA inputs (one short tone made by ffmpeg,
copied into album folders of 100), converts it once with the test suite's
fake converter (it copies each input, so every output is a real ASF file
that carries the record of its completion), then times Tonkari run again
with --update: with nothing changed (ROUNDS times, median), and with one
input changed. A wrapper around the converter counts how many it started.

    scripts/setup.sh && python3 bench/update.py [--files 5000] [--rounds 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(program, args):
    start = time.monotonic()
    proc = subprocess.run([program] + args, capture_output=True, text=True)
    wall = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit("tonkari failed (%d): %s" % (proc.returncode, proc.stderr))
    return wall, proc.stderr.strip().splitlines()[-1]


def started(counter):
    if not os.path.exists(counter):
        return 0
    with open(counter) as f:
        return len(f.read().splitlines())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    options = parser.parse_args()
    program = os.path.join(options.build, "bin", "tonkari")
    fake = os.path.join(options.build, "bin", "fakeconverter")
    if not os.path.exists(fake):
        sys.exit("no fake converter at %s: build the tests first" % fake)
    with tempfile.TemporaryDirectory() as work:
        app = os.path.join(work, "app")
        os.makedirs(app)
        shutil.copy(program, os.path.join(app, "tonkari"))
        counter = os.path.join(work, "started")
        with open(os.path.join(app, "ffmpeg"), "w") as f:
            f.write('#!/bin/sh\necho x >> "%s"\nexec "%s" "$@"\n' % (counter, fake))
        os.chmod(os.path.join(app, "ffmpeg"), 0o755)
        tone = os.path.join(work, "tone.wma")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "wmav2",
                        "-metadata", "title=Tone", tone], check=True)
        library = os.path.join(work, "Library")
        inputs = []
        for i in range(options.files):
            folder = os.path.join(library, "Artist %02d" % (i // 1000), "Album %02d" % (i // 100 % 10))
            os.makedirs(folder, exist_ok=True)
            inputs.append(os.path.join(folder, "%02d Track.wma" % (i % 100)))
            shutil.copy(tone, inputs[-1])
        tonkari = os.path.join(app, "tonkari")
        args = ["--to", "ogg", "-o", os.path.join(work, "out"), "--jobs", "2", library]
        wall, summary = run(tonkari, args)
        print("%d files, fake converter, --jobs 2" % options.files)
        print("  first run:               %6.2f s, %d converters started   (%s)" % (wall, started(counter), summary))
        walls = []
        for _ in range(options.rounds):
            if os.path.exists(counter):
                os.remove(counter)
            wall, summary = run(tonkari, ["--update"] + args)
            walls.append(wall)
            count = started(counter)
        print("  --update, none changed:  %6.2f s, %d converters started   (%s; median of %d)"
              % (statistics.median(walls), count, summary, options.rounds))
        with open(inputs[len(inputs) // 2], "ab") as f:
            f.write(b"x")
        if os.path.exists(counter):
            os.remove(counter)
        wall, summary = run(tonkari, ["--update"] + args)
        print("  --update, one changed:   %6.2f s, %d converters started   (%s)" % (wall, started(counter), summary))


if __name__ == "__main__":
    main()
