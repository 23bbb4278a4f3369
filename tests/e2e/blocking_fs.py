"""A file system that stops answering, as a hung network share does: mounted
at MOUNTPOINT, its root answers and is empty, but looking up the name "Hung"
there (or anything below it) blocks until the file RELEASE exists; while it
does, "Hung" is an empty folder, as a share that answers again. Each such
lookup adds a line to the file ASKED as it starts. As on a hard NFS mount, a
process that ends (a fatal signal) stops waiting: the kernel interrupts the
lookup, which then fails; nothing else does. Ends (and unmounts) on SIGTERM;
killed outright, the kernel fails what it still waits on.

Usage: blocking_fs.py MOUNTPOINT ASKED RELEASE"""
import errno
import os
import stat
import sys
import time

import fusepy
from fusepy import FUSE, FuseOSError, Operations

# Even when nobody releases it, no lookup waits longer than this.
LONGEST_BLOCK = 600


class BlockingShare(Operations):
    def __init__(self, asked, release):
        self.asked = asked
        self.release = release

    def getattr(self, path, fh=None):
        if path == "/":
            now = time.time()
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_uid": os.getuid(),
                    "st_gid": os.getgid(), "st_atime": now, "st_mtime": now, "st_ctime": now}
        if path == "/Hung" or path.startswith("/Hung/"):
            with open(self.asked, "a") as f:
                f.write(path + "\n")
            deadline = time.monotonic() + LONGEST_BLOCK
            while not os.path.exists(self.release) and time.monotonic() < deadline:
                if fusepy._libfuse.fuse_interrupted():
                    raise FuseOSError(errno.EINTR)
                time.sleep(0.05)
            if path == "/Hung" and os.path.exists(self.release):
                return self.getattr("/")
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."]


if __name__ == "__main__":
    mountpoint, asked, release = sys.argv[1:4]
    FUSE(BlockingShare(asked, release), mountpoint, foreground=True, nothreads=False)
