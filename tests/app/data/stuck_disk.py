#!/usr/bin/env python3
"""A folder on a disk that can stop answering, for tests: mounts a read-only FUSE view of a
backing folder at a mount point and answers reads until the gate file exists; from then on
every read waits until it is removed. Speaks the kernel's FUSE protocol over /dev/fuse itself
(needs the right to mount). Prints "ready" once mounted; ends and unmounts on SIGTERM.

usage: stuck_disk.py BACKING MOUNTPOINT GATEFILE
"""
import ctypes, errno, os, signal, stat, struct, sys, threading, time

backing, mountpoint, gate = sys.argv[1], sys.argv[2], sys.argv[3]
libc = ctypes.CDLL(None, use_errno=True)
fd = os.open("/dev/fuse", os.O_RDWR)
opts = "fd=%d,rootmode=40000,user_id=%d,group_id=%d" % (fd, os.getuid(), os.getgid())
if libc.mount(b"stuckdisk", mountpoint.encode(), b"fuse.stuckdisk", 6, opts.encode()) != 0:  # MS_NOSUID|MS_NODEV
    print("mount failed: %s" % os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(2)

def stop(*_):
    libc.umount2(mountpoint.encode(), 2)  # MNT_DETACH
    os._exit(0)
signal.signal(signal.SIGTERM, stop)

names = {1: ""}      # node id -> relative path
ids = {"": 1}
lock = threading.Lock()
writing = threading.Lock()

def attr(rel, node):
    st = os.lstat(os.path.join(backing, rel))
    mode = (stat.S_IFDIR | 0o755) if stat.S_ISDIR(st.st_mode) else (stat.S_IFREG | 0o444)
    t = int(st.st_mtime)
    return struct.pack("<QQQQQQIIIIIIIIII", node, st.st_size, (st.st_size + 511) // 512, t, t, t, 0, 0, 0,
                       mode, 1, os.getuid(), os.getgid(), 0, 4096, 0)

def reply(unique, error=0, data=b""):
    with writing:
        try:
            os.write(fd, struct.pack("<IiQ", 16 + len(data), -error, unique) + data)
        except OSError:
            pass  # the request was interrupted or the mount is gone

def serve_read(unique, rel, offset, size):
    while os.path.exists(gate):
        time.sleep(0.005)
    with open(os.path.join(backing, rel), "rb") as f:
        f.seek(offset)
        reply(unique, 0, f.read(size))

print("ready", flush=True)
while True:
    try:
        req = os.read(fd, 1 << 20 | 4096)
    except OSError as e:
        if e.errno in (errno.ENODEV,):
            break
        continue
    length, opcode, unique, node = struct.unpack_from("<IIQQ", req)
    body = req[40:length]
    rel = names.get(node, "")
    try:
        if opcode == 26:    # INIT
            major, minor, readahead, flags = struct.unpack_from("<IIII", body)
            reply(unique, 0, struct.pack("<IIIIHHIIHHI", 7, 31, readahead, 0, 16, 12, 65536, 1, 32, 0, 0) + b"\0" * 28)
        elif opcode == 1:   # LOOKUP
            child = os.path.join(rel, body.split(b"\0")[0].decode())
            if not os.path.lexists(os.path.join(backing, child)):
                reply(unique, errno.ENOENT)
                continue
            with lock:
                if child not in ids:
                    ids[child] = len(names) + 1
                    names[ids[child]] = child
                n = ids[child]
            reply(unique, 0, struct.pack("<QQQQII", n, 0, 1, 1, 0, 0) + attr(child, n))
        elif opcode == 3:   # GETATTR
            reply(unique, 0, struct.pack("<QII", 1, 0, 0) + attr(rel, node))
        elif opcode in (14, 27):  # OPEN, OPENDIR: every read reaches this server (direct I/O)
            reply(unique, 0, struct.pack("<QII", 0, 1, 0))
        elif opcode == 15:  # READ
            fh, offset, size = struct.unpack_from("<QQI", body)
            threading.Thread(target=serve_read, args=(unique, rel, offset, size), daemon=True).start()
        elif opcode == 28:  # READDIR: nothing listed, names are looked up
            reply(unique, 0, b"")
        elif opcode in (18, 25, 29):  # RELEASE, FLUSH, RELEASEDIR
            reply(unique)
        elif opcode in (2, 42, 36):   # FORGET, BATCH_FORGET, INTERRUPT: no answer
            pass
        elif opcode == 38:  # DESTROY
            reply(unique)
            break
        else:
            reply(unique, errno.ENOSYS)
    except OSError as e:
        reply(unique, e.errno or errno.EIO)
