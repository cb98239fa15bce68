#!/usr/bin/python3
"""Shared folders with a second user in them: the steps of another user (a
neighbour in the same group, with write access to a shared input or output
folder) run under another numeric id through setpriv, and Tonkari runs as
root, the user, with the real ffmpeg. Root is the user on purpose: it may
read, enter and remove anything, so only Tonkari's own rules, not the
kernel's permissions, keep it from following a planted link or emptying a
neighbour's folder. Needs root and setpriv (util-linux).

    tst_shareduser.py TONKARI
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

tonkari = sys.argv[1]
# The neighbour: a numeric id no account needs to exist for, and its group,
# which the shared folders are writable by.
OTHER = 4242
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def as_other(command, check_rc=True, env=None):
    """Runs a shell command as the neighbour, with env added to the
    environment; its exit code."""
    done = subprocess.run(["setpriv", f"--reuid={OTHER}", f"--regid={OTHER}", "--clear-groups", "sh", "-c", command],
                          capture_output=True, text=True, timeout=60, env={**os.environ, **(env or {})})
    if check_rc and done.returncode != 0:
        raise SystemExit(f"FAIL: as uid {OTHER}: {command}: {done.stderr}")
    return done.returncode


def shared_folder(path, owner=0):
    """A folder its owner and the neighbour's group may write in, whose new
    folders are the group's too (setgid); no sticky bit, so the kernel's
    protected links do not apply."""
    os.makedirs(path)
    os.chown(path, owner, OTHER)
    os.chmod(path, 0o2775)
    return path


def wma(path, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "wmav2", "-f", "asf", path],
                   check=True)
    os.chmod(path, mode)
    return path


def run(out, inputs, umask):
    def set_umask():
        os.umask(umask)
    return subprocess.run([tonkari, "-t", "ogg", "-j", "2", "-o", out, *inputs], capture_output=True, text=True,
                          timeout=300, preexec_fn=set_umask)


def exited_well(what, ran):
    if ran.returncode != 0:
        failures.append(f"{what}: exit code {ran.returncode}:\n{ran.stdout}{ran.stderr}")


# A walked shared folder's links: (the folder, the link's name, who made the
# link, whether the walk follows it). Each leads to the user's private file.
# A link is the user's own or the folder owner's to make; one the neighbour
# planted in a folder not theirs is passed over, and said.
LINKS = [
    ("shared", "planted.wma", OTHER, False),
    ("shared", "own.wma", 0, True),
    ("theirs", "lent.wma", OTHER, True),
]


def planted_links(work):
    secret = wma(os.path.join(work, "private", "secret.wma"), 0o600)
    os.chmod(os.path.dirname(secret), 0o700)
    shared_folder(os.path.join(work, "shared"))
    shared_folder(os.path.join(work, "theirs"), owner=OTHER)
    wma(os.path.join(work, "shared", "a.wma"))
    wma(os.path.join(work, "theirs", "b.wma"))
    for folder, name, owner, _ in LINKS:
        link = os.path.join(work, folder, name)
        if owner == 0:
            os.symlink(secret, link)
        else:
            as_other(f"ln -s '{secret}' '{link}'")
        check(f"{name}: made by", os.lstat(link).st_uid, owner)
    out = os.path.join(work, "out-links")
    ran = run(out, [os.path.join(work, "shared"), os.path.join(work, "theirs")], 0o022)
    # A file of the folders given was not converted: that is a failure.
    check("links: exit code", ran.returncode, 1)
    check("links: the plain files converted",
          [os.path.exists(os.path.join(out, folder, name)) for folder, name in (("shared", "a.ogg"), ("theirs", "b.ogg"))],
          [True, True])
    for folder, name, _, followed in LINKS:
        check(f"links: {folder}/{name} followed", os.path.exists(os.path.join(out, folder, name[:-4] + ".ogg")),
              followed)
        check(f"links: {folder}/{name} said", ran.stderr.count(f"Skipped {os.path.join(work, folder, name)}: "
                                                               "a link another user put in a folder that is not theirs"),
              0 if followed else 1)


# An output is never readable by more people than its input, whatever the
# umask: (the input's mode, the output's, whether the neighbour can read it).
READERS = [
    ("secret.wma", 0o600, 0o600, False),
    ("group.wma", 0o640, 0o640, False),
    ("open.wma", 0o644, 0o644, True),
]


def readers(work):
    inputs = [wma(os.path.join(work, "in-readers", name), mode) for name, mode, _, _ in READERS]
    os.chmod(os.path.join(work, "in-readers"), 0o755)
    out = shared_folder(os.path.join(work, "out-readers"))
    exited_well("readers", run(out, inputs, 0o022))
    for name, _, mode, readable in READERS:
        output = os.path.join(out, name[:-4] + ".ogg")
        if not os.path.exists(output):
            failures.append(f"readers: {output} not made")
            continue
        check(f"readers: {name}: mode", oct(os.stat(output).st_mode & 0o777), oct(mode))
        check(f"readers: {name}: the neighbour reads it", as_other(f"cat '{output}' >/dev/null", False) == 0, readable)


def forged_lock(room):
    with open("/proc/sys/kernel/random/boot_id") as f:
        boot = f.read().strip()
    return f"tonkari-room 1\nhost {socket.gethostname()}\nboot {boot}\npid 999999999\nroom {room}\nmode 700\n"


# In a shared output folder, what the neighbour makes of a folder's name:
# (the name, the neighbour's steps in the output folder, whether the user's
# next run names it). Whatever it is, that run leaves it and every file in
# it as they are: only a room of the user's own, proved by its lock, is ever
# emptied.
ROOMS = [
    # The user's album, converted earlier, renamed to a room's name.
    (".tonkari-room-1", "mv Album1 .tonkari-room-1", True),
    # The same, with a file named lock put in it.
    (".tonkari-room-2", "mv Album2 .tonkari-room-2 && echo notes > .tonkari-room-2/lock", True),
    # The user's album converted a moment ago, renamed: as young as a room
    # being made, it is taken for one and left unnamed.
    (".tonkari-room-5", "mv Album4 .tonkari-room-5", False),
    # The neighbour's own folder with a lock in Tonkari's words for it: not
    # the user's, so none of the run's business.
    (".tonkari-room-3", "mkdir -m 700 .tonkari-room-3 && printf '%s' \"$LOCK\" > .tonkari-room-3/lock"
                        " && echo half > .tonkari-room-3/1.ogg", False),
    # The neighbour's own folder of files bearing a room's name.
    (".tonkari-room-4", "mkdir .tonkari-room-4 && echo music > .tonkari-room-4/01.ogg"
                        " && echo notes > .tonkari-room-4/notes.txt", False),
]


def contents(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = (f.read(), os.lstat(os.path.join(folder, name)).st_uid)
    return found


def rooms(work):
    albums = [wma(os.path.join(work, "lib", album, "01.wma")) for album in ("Album1", "Album2", "Album3", "Album4")]
    out = shared_folder(os.path.join(work, "out-rooms"))
    # A group's library: its folders are the group's to write in.
    exited_well("rooms: the albums", run(out, [os.path.dirname(album) for album in albums if "Album3" not in album],
                                         0o002))
    # Converted a while ago: a folder without a lock as young as a room
    # being made would be left unnamed whatever it is.
    an_hour_ago = time.time() - 3600
    for album in ("Album1", "Album2"):
        os.utime(os.path.join(out, album), (an_hour_ago, an_hour_ago))
    for name, steps, _ in ROOMS:
        as_other(f"cd '{out}' && {steps}", env={"LOCK": forged_lock(name)})
    before = {name: contents(os.path.join(out, name)) for name, _, _ in ROOMS}

    ran = run(out, [os.path.dirname(albums[2])], 0o002)
    exited_well("rooms: the next run", ran)
    check("rooms: the next run's output", os.path.exists(os.path.join(out, "Album3", "01.ogg")), True)
    for name, _, named in ROOMS:
        path = os.path.join(out, name)
        if not os.path.isdir(path):
            failures.append(f"rooms: {name} was removed")
            continue
        check(f"rooms: {name}: its files", contents(path), before[name])
        check(f"rooms: {name}: times named", ran.stderr.count(f"{path} bears the name of a working folder"),
              1 if named else 0)
    left = sorted(n for n in os.listdir(out) if n.startswith(".tonkari-room-") and n not in before)
    check("rooms: the run's own room", left, [])


def main():
    if os.geteuid() != 0:
        print("SKIP: the neighbour's steps run under another user id, which needs root")
        return 0
    if shutil.which("setpriv") is None:
        print("SKIP: setpriv (util-linux) is missing")
        return 0
    work = tempfile.mkdtemp()
    # The neighbour reaches the shared folders inside.
    os.chmod(work, 0o755)
    try:
        for case in (planted_links, readers, rooms):
            case(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


sys.exit(main())
