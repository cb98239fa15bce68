#!/usr/bin/env python3
"""Batch throughput of Tonkari's command-line mode against plain ffmpeg runs.

Makes its own inputs with ffmpeg's generators and records the exact ffmpeg
argument list Tonkari uses for each file. Then, per set of files and per
direction, it alternates Tonkari with `--jobs 1` against a shell loop running
those argument lists one after another, and Tonkari with `--jobs P` (P = the
logical cores) against `xargs -P P` running the same lists in list order. It
prints the median wall times, their ratio, the median gap between one child's
end and the next child's start (one at a time), and Tonkari's own CPU time and
peak resident memory (its children excluded).

The set "mixed" is 8 files of 6 s and one of 60 s listed last, run with
`--jobs P` only: xargs starts the long file last, Tonkari largest first.
Last, Tonkari's peak memory for one folder of many tiny files, converted by
the test suite's fake converter (the walk, the rows and the reports are the
point there, not ffmpeg).
"""
import argparse
import os
import shlex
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


def parse_set(text):
    """A set of inputs: "mixed", or COUNTxSECONDS; its name and each file's seconds."""
    if text == "mixed":
        return "8 x 6 s + 60 s", [6] * 8 + [60]
    count, seconds = (int(x) for x in text.split("x"))
    return "%d x %d s" % (count, seconds), [seconds] * count


def make_inputs(folder, durations, ext, encoder):
    os.makedirs(folder)
    paths = []
    for i, seconds in enumerate(durations):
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


def run_tonkari(program, to, out, inputs, jobs=1, expected=None):
    """Wall seconds, own CPU seconds and peak RSS of one batch; expected
    outputs (default: one per input) must be there."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.monotonic()
    proc = subprocess.Popen([program, "--to", to, "--output", out, "--jobs", str(jobs)] + inputs,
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
    outputs = sum(len(files) for _, _, files in os.walk(out))
    if proc.returncode != 0 or outputs != (len(inputs) if expected is None else expected):
        sys.exit("tonkari failed (%d): %s" % (proc.returncode, err))
    return wall, cpu, peak


def wrapped_app(program, work, name, body):
    """A copy of the program beside an "ffmpeg" script that runs body, then
    the real ffmpeg with the same arguments."""
    app = os.path.join(work, name)
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    shutil.copy(program, os.path.join(app, "tonkari"))
    with open(os.path.join(app, "ffmpeg"), "w") as f:
        f.write('#!/bin/bash\n%s\n%s "$@"\nrc=$?\n%s\nexit $rc\n'
                % (body[0], shutil.which("ffmpeg"), body[1]))
    os.chmod(os.path.join(app, "ffmpeg"), 0o755)
    return os.path.join(app, "tonkari")


def record_commands(program, to, out, inputs, work):
    """One shell command per input, in the order of inputs: the real ffmpeg
    with exactly the arguments Tonkari gives it."""
    log = os.path.join(work, "args")
    shutil.rmtree(log, ignore_errors=True)
    os.makedirs(log)
    # Tonkari names the files to ffmpeg by descriptor (file:/proc/self/fd/N):
    # the wrapper also writes down what each names, so that the plain runs
    # read the same input and write a file of the same name.
    recorder = wrapped_app(program, work, "argsapp",
                           ('f=$(mktemp -p %s); printf "%%s\\0" "$@" > "$f"; '
                            'for a in "$@"; do case "$a" in file:/proc/self/fd/*) '
                            'printf "%%s\\0" "$(readlink "/proc/$$/fd/${a#file:/proc/self/fd/}")";; '
                            'esac; done > "$f.paths"' % log, ":"))
    run_tonkari(recorder, to, out, inputs)
    ffmpeg = shutil.which("ffmpeg")
    commands = {}
    for name in os.listdir(log):
        if name.endswith(".paths"):
            continue
        with open(os.path.join(log, name), "rb") as f:
            args = f.read().decode().split("\0")[:-1]
        with open(os.path.join(log, name + ".paths"), "rb") as f:
            named = f.read().decode().split("\0")[:-1]
        at = args.index("-i") + 1
        if named:
            args[at] = "file:" + named[0]
            stem = os.path.splitext(os.path.basename(named[0]))[0]
            args[-1] = "file:" + os.path.join(out, stem + "." + to)
        given = args[at]
        given = given[len("file:"):] if given.startswith("file:") else given
        commands[given] = " ".join(shlex.quote(a) for a in [ffmpeg] + args) + " </dev/null >/dev/null 2>&1"
    return [commands[path] for path in inputs]


def run_plain(commands, out, jobs):
    """The recorded commands one after another (jobs 1) or through xargs -P."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.monotonic()
    if jobs == 1:
        subprocess.run(["bash", "-c", "\n".join(c + " || exit 1" for c in commands)], check=True)
    else:
        subprocess.run(["xargs", "-0", "-n1", "-P", str(jobs), "bash", "-c"],
                       input="\0".join(commands).encode(), check=True)
    return time.monotonic() - start


def measure_gaps(program, to, out, inputs, work):
    """Median time from one converter's end to the next one's start, through
    a wrapper that stamps both (its own start-up counts into the gap)."""
    log = os.path.join(work, "gaps.log")
    stamper = wrapped_app(program, work, "gapapp",
                          ('echo "start $EPOCHREALTIME" >> %s' % log, 'echo "end $EPOCHREALTIME" >> %s' % log))
    if os.path.exists(log):
        os.remove(log)
    run_tonkari(stamper, to, out, inputs)
    stamps = [line.split() for line in open(log)]
    gaps = []
    for (kind_a, a), (kind_b, b) in zip(stamps, stamps[1:]):
        if kind_a == "end" and kind_b == "start":
            gaps.append(float(b) - float(a))
    return statistics.median(gaps) if gaps else float("nan")


def folder_memory(program, work, files, jobs):
    """Peak RSS of Tonkari converting one folder of files tiny inputs (in
    folders of 100) with the fake converter, and its wall time."""
    fake = os.path.join(os.path.dirname(program), "fakeconverter")
    if not os.path.exists(fake):
        sys.exit("no fake converter at %s: build the tests first" % fake)
    app = os.path.join(work, "fakeapp")
    os.makedirs(app)
    shutil.copy(program, os.path.join(app, "tonkari"))
    os.symlink(fake, os.path.join(app, "ffmpeg"))
    library = os.path.join(work, "Library")
    for i in range(files):
        folder = os.path.join(library, "Artist %02d" % (i // 1000), "Album %02d" % (i // 100 % 10))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "%02d Track.wma" % (i % 100)), "w") as f:
            f.write("#fake\nout 100\n")
    wall, _, peak = run_tonkari(os.path.join(app, "tonkari"), "ogg", os.path.join(work, "out"), [library], jobs,
                                expected=files)
    return wall, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", default="20x30,8x180,mixed",
                        help="sets of inputs as COUNTxSECONDS or mixed, comma-separated")
    parser.add_argument("--folder-files", type=int, default=5000,
                        help="files in the folder whose peak memory is measured (0: none)")
    parser.add_argument("--rounds", type=int, default=3, help="alternations of Tonkari and the plain runs")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="P, the parallel jobs")
    parser.add_argument("--tonkari", default=os.path.join(ROOT, "build", "bin", "tonkari"))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tonkari-bench-")
    try:
        print("%d rounds, P = %d, ffmpeg %s" % (
            args.rounds, args.jobs,
            subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout.split()[2]))
        print("| files | direction | Tonkari | plain | ratio | median gap | Tonkari CPU / wall | peak RSS |")
        print("|---|---|---|---|---|---|---|---|")
        for workload in args.sets.split(","):
            label, durations = parse_set(workload)
            for name, to, ext, encoder, _ in DIRECTIONS:
                inputs = make_inputs(os.path.join(work, "in-%s-%s" % (workload, ext)), durations, ext, encoder)
                out = os.path.join(work, "out")
                commands = record_commands(args.tonkari, to, out, inputs, work)
                for jobs in (1, args.jobs) if workload != "mixed" else (args.jobs,):
                    tonkari, plain, cpus, peaks = [], [], [], []
                    for _ in range(args.rounds):
                        wall, cpu, peak = run_tonkari(args.tonkari, to, out, inputs, jobs)
                        tonkari.append(wall)
                        cpus.append(cpu / wall)
                        peaks.append(peak)
                        plain.append(run_plain(commands, out, jobs))
                    gap = measure_gaps(args.tonkari, to, out, inputs, work) if jobs == 1 else None
                    t, p = statistics.median(tonkari), statistics.median(plain)
                    print("| %s | %s | --jobs %d: %.2f s | %s: %.2f s | %.3f | %s | %.2f %% | %.1f MiB |"
                          % (label, name, jobs, t, "loop" if jobs == 1 else "xargs -P %d" % jobs, p,
                             t / p, "%.1f ms" % (gap * 1000) if gap is not None else "-",
                             100 * max(cpus), max(peaks) / 1024), flush=True)
                shutil.rmtree(os.path.dirname(inputs[0]), ignore_errors=True)
        if args.folder_files > 0:
            wall, peak = folder_memory(args.tonkari, work, args.folder_files, args.jobs)
            print("\nOne folder of %d files, fake converter, --jobs %d: %.2f s, peak RSS %.1f MiB"
                  % (args.folder_files, args.jobs, wall, peak / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
