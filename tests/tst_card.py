#!/usr/bin/python3
"""A library converted onto a memory card: a file system that refuses names as
FAT does (fatfs.py, mounted with FUSE), and the same library into a plain
folder, where no name is changed. Needs root (to mount) and the real ffmpeg.

    tst_card.py TONKARI
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
tonkari = sys.argv[1]
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


LONG = "x" * 251
# (the input below lib/, what Tonkari makes on the card, what it makes in a
# plain folder; both below the output folder's lib/, the folder given)
TABLE = [
    ("AC|DC/Back in Black?.wma", "AC-DC/Back in Black.ogg", "AC|DC/Back in Black?.ogg"),
    ('Live at Wembley /01 "Heroes".wma', "Live at Wembley/01 'Heroes'.ogg", 'Live at Wembley /01 "Heroes".ogg'),
    ("Plain/Time: 1.wma", "Plain/Time - 1.ogg", "Plain/Time: 1.ogg"),
    ("Plain/a <b> * c.wma", "Plain/a (b) - c.ogg", "Plain/a <b> * c.ogg"),
    ("Plain/Plain.wma", "Plain/Plain.ogg", "Plain/Plain.ogg"),
    # Names that differ only in case are one name on the card: the one claimed
    # second gets a number, its long base cut so that the name fits. Two rows
    # run at once, so either may be second (see same_on_card).
    (f"Long/{LONG.upper()}.wma", f"Long/{LONG.upper()}.ogg", f"Long/{LONG.upper()}.ogg"),
    (f"Long/{LONG}.wma", f"Long/{LONG[:249]}-1.ogg", f"Long/{LONG}.ogg"),
]


def files_below(top):
    """The files below top/lib, hidden ones and rooms left out."""
    top = os.path.join(top, "lib")
    found = []
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        found += [os.path.relpath(os.path.join(folder, f), top) for f in files]
    return sorted(found)


def same_on_card(found):
    """found, with the case-folded pair put the table's way round: which of
    the two rows claims the name first is a race between the two children."""
    other = {f"Long/{LONG}.ogg": f"Long/{LONG.upper()}.ogg",
             f"Long/{LONG.upper()[:249]}-1.ogg": f"Long/{LONG[:249]}-1.ogg"}
    if all(name in found for name in other):
        found = sorted(other.get(name, name) for name in found)
    return found


def run(work, out, source="lib"):
    return subprocess.run([tonkari, "-t", "ogg", "-j", "2", "-o", out, os.path.join(work, source)],
                          capture_output=True, text=True, timeout=300)


def main():
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("SKIP: mounting the card's file system needs root and /dev/fuse")
        return 0
    work = tempfile.mkdtemp()
    mount = os.path.join(work, "card")
    backing = os.path.join(work, "backing")
    stats = os.path.join(work, "written")
    os.makedirs(mount)
    os.makedirs(backing)
    fat = None
    try:
        for name, _, _ in TABLE:
            path = os.path.join(work, "lib", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-metadata",
                            "title=T", "-c:a", "wmav2", "-f", "asf", path], check=True)
        # Returns once the card is mounted (the server goes on in the
        # background until it is unmounted).
        mounted = subprocess.run([sys.executable, os.path.join(HERE, "fatfs.py"), "--daemon", backing, mount, stats],
                                 timeout=60)
        if mounted.returncode != 0 or not os.path.ismount(mount):
            print("SKIP: the FUSE file system could not be mounted")
            return 0
        fat = mount

        # Onto the card: every file reaches it, each refused name mapped and
        # said once.
        card = run(work, os.path.join(mount, "out"))
        check("card: exit code", card.returncode, 0)
        made_on_card = files_below(os.path.join(mount, "out"))
        check("card: files", same_on_card(made_on_card), sorted(made for _, made, _ in TABLE))
        for name, made, _ in TABLE:
            if os.path.basename(made) != os.path.basename(name)[:-4] + ".ogg" and "-1" not in made:
                if f'named "{os.path.basename(made)}"' not in card.stderr:
                    failures.append(f"card: the mapping of {name!r} is not said:\n{card.stderr}")
        check("card: the folder AC|DC said once", card.stderr.count('the folder "'), 2)
        # About one output's worth of writes: the sizes of the outputs
        # against the bytes the card was asked to write.
        if failures:
            print(card.stdout + card.stderr)
            raise SystemExit(report())
        outputs = sum(os.path.getsize(os.path.join(mount, "out", "lib", made)) for made in made_on_card)
        with open(stats) as f:
            written = int(f.read())
        ratio = written / outputs
        print(f"card writes: {written} bytes for {outputs} bytes of outputs ({ratio:.2f} times)")
        if ratio > 1.2:
            failures.append(f"card: {ratio:.2f} times the outputs written")

        # Into a plain folder nothing is renamed.
        plain = run(work, os.path.join(work, "plain"))
        check("plain: exit code", plain.returncode, 0)
        check("plain: files", files_below(os.path.join(work, "plain")), sorted(kept for _, _, kept in TABLE))
        check("plain: nothing said of names", "named" in plain.stderr, False)

        # A row that fails in a folder whose name the card refuses: the
        # folder made under the mapped name goes at the run's end, as every
        # folder a run made and left empty does.
        broken = os.path.join(work, "broken", "Bad?", "bad.wma")
        os.makedirs(os.path.dirname(broken))
        with open(broken, "wb") as f:
            f.write(b"not audio")
        failed = run(work, os.path.join(mount, "out"), "broken")
        check("card, failed row: exit code", failed.returncode, 1)
        check("card, failed row: folders left", os.path.exists(os.path.join(mount, "out", "broken")), False)
    finally:
        if fat is not None:
            subprocess.run(["umount", mount], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    return report()


def report():
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


sys.exit(main())
