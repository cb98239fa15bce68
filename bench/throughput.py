#!/usr/bin/env python3
"""Batch throughput of Tonkari's command-line mode against a plain shell loop.

Makes its own inputs with ffmpeg's generators, converts them through
`tonkari --to ...` and through a shell loop running the same ffmpeg command
one file after another, alternating the two, and prints per direction: the
median wall time of each, their ratio, the median gap between one child's end
and the next child's start, and Tonkari's own CPU time and peak resident
memory (its children excluded).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLK_TCK = os.sysconf("SC_CLK_TCK")

DIRECTIONS = [
    # name, --to, input extension, encoder of the inputs, input format option
    ("WMA to OGG", "ogg", "wma", "wmav2", "asf"),
    ("OGG to WMA", "wma", "ogg", "libvorbis", "ogg"),
]


def make_inputs(folder, count, seconds, ext, encoder):
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "track%02d.%s" % (i, ext))
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y",
             "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:seed=%d:duration=%d" % (i + 1, seconds),
             "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100:duration=%d" % (220 + 40 * i, seconds),
             "-filter_complex", "amix=inputs=2,aformat=channel_layouts=stereo",
             "-c:a", encoder, path],
            check=True)
        paths.append(path)
    return paths


def own_usage(pid):
    """CPU seconds (user + system, children excluded) and peak RSS in KiB."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK
    peak = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    return cpu, peak


def run_tonkari(program, to, out, inputs):
    """Wall seconds, own CPU seconds and peak RSS of one batch."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.monotonic()
    proc = subprocess.Popen([program, "--to", to, "--output", out] + inputs,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    usage = [0.0, 0]
    done = threading.Event()

    def sample():
        # The last sample before exit is within one interval of the end.
        while not done.wait(0.02):
            try:
                usage[:] = own_usage(proc.pid)
            except (OSError, IndexError):
                pass

    sampler = threading.Thread(target=sample)
    sampler.start()
    err = proc.stderr.read().decode()
    proc.wait()
    wall = time.monotonic() - start
    done.set()
    sampler.join()
    cpu, peak = usage
    if proc.returncode != 0 or len(os.listdir(out)) != len(inputs):
        sys.exit("tonkari failed (%d): %s" % (proc.returncode, err))
    return wall, cpu, peak


def run_loop(to, fmt, out, inputs):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    script = ('for f in "$@"; do n=${f##*/}; ffmpeg -y -f %s -i "file:$f" %s"file:%s/${n%%.*}.%s" '
              '</dev/null >/dev/null 2>&1 || exit 1; done'
              % (fmt, "-map_metadata 0:s:a:0 " if to == "wma" else "", out, to))
    start = time.monotonic()
    subprocess.run(["bash", "-c", script, "loop"] + inputs, check=True)
    return time.monotonic() - start


def measure_gaps(program, to, out, inputs, work):
    """Median time from one converter's end to the next one's start, through
    a wrapper that stamps both (its own start-up counts into the gap)."""
    app = os.path.join(work, "gapapp")
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    shutil.copy(program, os.path.join(app, "tonkari"))
    log = os.path.join(work, "gaps.log")
    ffmpeg = shutil.which("ffmpeg")
    with open(os.path.join(app, "ffmpeg"), "w") as f:
        f.write('#!/bin/bash\necho "start $EPOCHREALTIME" >> %s\n%s "$@"\nrc=$?\n'
                'echo "end $EPOCHREALTIME" >> %s\nexit $rc\n' % (log, ffmpeg, log))
    os.chmod(os.path.join(app, "ffmpeg"), 0o755)
    if os.path.exists(log):
        os.remove(log)
    run_tonkari(os.path.join(app, "tonkari"), to, out, inputs)
    stamps = [line.split() for line in open(log)]
    gaps = []
    for (kind_a, a), (kind_b, b) in zip(stamps, stamps[1:]):
        if kind_a == "end" and kind_b == "start":
            gaps.append(float(b) - float(a))
    return statistics.median(gaps) if gaps else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--seconds", type=int, default=30, help="length of each input")
    parser.add_argument("--rounds", type=int, default=3, help="alternations of Tonkari and the loop")
    parser.add_argument("--tonkari", default=os.path.join(ROOT, "build", "bin", "tonkari"))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tonkari-bench-")
    try:
        print("%d files of %d s, %d rounds, ffmpeg %s" % (
            args.files, args.seconds, args.rounds,
            subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout.split()[2]))
        for name, to, ext, encoder, fmt in DIRECTIONS:
            inputs = make_inputs(os.path.join(work, "in-" + ext), args.files, args.seconds, ext, encoder)
            out = os.path.join(work, "out")
            tonkari, loop, cpus, peaks = [], [], [], []
            for _ in range(args.rounds):
                wall, cpu, peak = run_tonkari(args.tonkari, to, out, inputs)
                tonkari.append(wall)
                cpus.append(cpu / wall)
                peaks.append(peak)
                loop.append(run_loop(to, fmt, out, inputs))
            gap = measure_gaps(args.tonkari, to, out, inputs, work)
            t, l = statistics.median(tonkari), statistics.median(loop)
            print("%s: tonkari %.2f s, loop %.2f s, ratio %.3f, median gap %.1f ms, "
                  "tonkari CPU %.2f %% of wall, peak RSS %.1f MiB"
                  % (name, t, l, t / l, gap * 1000, 100 * max(cpus), max(peaks) / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
