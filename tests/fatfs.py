#!/usr/bin/python3
"""A file system that takes names as a memory card's FAT (vfat) does, over a
backing folder: for the tests of what Tonkari writes onto a card, on machines
whose kernel has no FAT driver.

    fatfs.py [--daemon] BACKING MOUNTPOINT [STATS]

Names with ? : " * < > | \\ or a control character, or ending in a space, are
refused (EINVAL); trailing dots are dropped; names are found whatever their
case, and one that differs from another only in case is that other; a name
has at most 255 UTF-16 units; there are no links, no modes to change, no
rename flags (a FUSE 2 file system gets none). Every byte written through it
is counted; the count is written to STATS at each write. Runs in the
foreground until unmounted; with --daemon, it returns once the file system is
mounted and serves it in the background until unmounted.
"""
import errno
import os
import sys

import fusepy
from fusepy import FUSE, FuseOSError, Operations

REFUSED = set('?:"*<>|\\')


def check_name(name):
    """The name FAT stores for name, or EINVAL."""
    if any(c in REFUSED or ord(c) < 0x20 for c in name) or name.endswith(" "):
        raise FuseOSError(errno.EINVAL)
    stored = name.rstrip(".")
    if not stored:
        raise FuseOSError(errno.EINVAL)
    if len(stored.encode("utf-16-le")) // 2 > 255:
        raise FuseOSError(errno.ENAMETOOLONG)
    return stored


class Fat(Operations):
    def __init__(self, backing, stats):
        self.backing = backing
        self.stats = stats
        self.written = 0

    # Each part of path as it stands in the backing folder, found whatever
    # its case; a part not there yet keeps the name FAT would store.
    def real(self, path, new=False):
        parts = [p for p in path.split("/") if p]
        at = self.backing
        for i, part in enumerate(parts):
            last = i == len(parts) - 1
            wanted = check_name(part) if (new and last) else part.rstrip(".") or part
            found = None
            try:
                for entry in os.listdir(at):
                    if entry.lower() == wanted.lower():
                        found = entry
                        break
            except OSError:
                pass
            at = os.path.join(at, found if found is not None else wanted)
        return at

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self.real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        keys = ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid", "st_atime", "st_mtime", "st_ctime", "st_ino")
        attrs = {k: getattr(st, k) for k in keys}
        # FAT keeps no modes: every file is the mounter's, 0755.
        kind = st.st_mode & 0o170000
        attrs["st_mode"] = kind | 0o755
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def statfs(self, path):
        st = os.statvfs(self.backing)
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                                            "f_files", "f_flag", "f_frsize", "f_namemax")}

    def chmod(self, path, mode):
        raise FuseOSError(errno.EPERM)

    def chown(self, path, uid, gid):
        raise FuseOSError(errno.EPERM)

    def link(self, target, source):
        raise FuseOSError(errno.EPERM)

    def symlink(self, target, source):
        raise FuseOSError(errno.EPERM)

    def mkdir(self, path, mode):
        real = self.real(path, new=True)
        if os.path.lexists(real):
            raise FuseOSError(errno.EEXIST)
        os.mkdir(real, 0o755)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new, new=True))

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def truncate(self, path, length, fh=None):
        with open(self.real(path), "r+b") as f:
            f.truncate(length)

    def create(self, path, mode, fi=None):
        real = self.real(path, new=True)
        return os.open(real, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)

    def open(self, path, flags):
        return os.open(self.real(path), flags & ~(os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW))

    def read(self, path, size, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.read(fh, size)

    def write(self, path, data, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        n = os.write(fh, data)
        self.written += n
        if self.stats:
            with open(self.stats, "w") as f:
                f.write(str(self.written))
        return n

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == "__main__":
    args = sys.argv[1:]
    daemon = args[:1] == ["--daemon"]
    if daemon:
        args = args[1:]
    backing, mountpoint = args[0], args[1]
    stats = os.path.abspath(args[2]) if len(args) > 2 else None
    FUSE(Fat(os.path.abspath(backing), stats), mountpoint, foreground=not daemon, nothreads=True, allow_other=True)
