#!/usr/bin/env python3
"""The command line's time left against the time really left, on a mixed set.

Makes its inputs with ffmpeg's generators (pink noise and a tone, 44.1 kHz
stereo WMA): by default ten files of 300 s and thirty of 5 s, each half at
160 kbit/s and half at 64. Runs `tonkari --to ogg` with standard error on a
pseudo-terminal so that the status line is drawn, reads every status line
and every finished file as they come, and prints, at the first status line
that shows 20, 50 and 80 %, the time left shown, the time really left (the
run's end less that moment) and the error. `--long`, `--short`, `--jobs`
and `--tonkari` change the run.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_set(folder, long_files, short_files):
    inputs = []
    for i in range(1, long_files + short_files + 1):
        seconds = 300 if i <= long_files else 5
        rate = '160k' if i % 2 else '64k'
        path = os.path.join(folder, 't%02d-%ds-%s.wma' % (i, seconds, rate))
        subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-y',
                        '-f', 'lavfi', '-i', 'anoisesrc=d=%d:c=pink:a=0.2:seed=%d' % (seconds, i),
                        '-f', 'lavfi', '-i', 'sine=f=%d:d=%d' % (200 + 20 * i, seconds),
                        '-filter_complex', 'amix=inputs=2,pan=stereo|c0=c0|c1=c0', '-ar', '44100',
                        '-c:a', 'wmav2', '-b:a', rate, '-metadata', 'title=Track %d' % i, path], check=True)
        inputs.append(path)
    return inputs


def run(tonkari, inputs, output, jobs):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 50, 200, 0, 0))
    start = time.monotonic()
    child = subprocess.Popen([tonkari, '--to', 'ogg', '-o', output, '-j', str(jobs)] + inputs,
                             stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    status = []
    pending = b''
    streams = [child.stdout.fileno(), master]
    while streams:
        ready, _, _ = select.select(streams, [], [], 0.5)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b''
            now = time.monotonic() - start
            if not data:
                streams.remove(fd)
            elif fd == master:
                parts = re.split(rb'[\r\n]', pending + data)
                pending = parts.pop()
                status += [(now, p.replace(b'\x1b[K', b'').decode('utf-8', 'replace')) for p in parts if p.strip()]
    child.wait()
    return time.monotonic() - start, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--tonkari', default=os.path.join(ROOT, 'build', 'bin', 'tonkari'))
    parser.add_argument('--long', type=int, default=10)
    parser.add_argument('--short', type=int, default=30)
    parser.add_argument('--jobs', type=int, default=os.cpu_count())
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        inputs = make_set(folder, args.long, args.short)
        output = os.path.join(folder, 'out')
        total, status = run(args.tonkari, inputs, output, args.jobs)
    print('%d files, --jobs %d: %.1f s' % (len(inputs), args.jobs, total))
    print('| shown at | after | time left shown | really left | error |')
    print('|---|---|---|---|---|')
    lines = []
    for at, text in status:
        found = re.match(r'\[\d+/\d+\] (\d+)%(?: (\d+):(\d\d) left)?', text.strip())
        if found:
            left = int(found.group(2)) * 60 + int(found.group(3)) if found.group(2) else None
            lines.append((at, int(found.group(1)), left))
    for target in (20, 50, 80):
        hit = next((line for line in lines if line[1] >= target), None)
        if not hit:
            print('| %d %% | - | - | - | - |' % target)
            continue
        at, _, left = hit
        real = total - at
        error = '%+.0f %%' % ((left - real) / real * 100) if left is not None and real > 0 else '-'
        shown = '%d:%02d' % divmod(left, 60) if left is not None else '-'
        print('| %d %% | %.1f s | %s | %.1f s | %s |' % (target, at, shown, real, error))
    return 0


if __name__ == '__main__':
    sys.exit(main())
