#!/usr/bin/env python3
"""Start to the ready event beside a bare WebKitGTK window, interleaved, under Xvfb.

Ours: from the program's start until its page, having said FRONTEND_READY, holds the
BACKEND_READY that answers it (the page then sends an action the program logs). The peer: a
bare WebKitGTK window from its start until its page's script runs. Each round runs both, the
order turning every round; the medians give the ratio ours / peer.

Usage: startup_vs_webkit.py PROGRAM PACKER BARE_WEBVIEW [ROUNDS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def start_xvfb(home):
    for attempt in range(64):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", ":" + str(200 + (os.getpid() * 7 + attempt * 13) % 700), "-displayfd", str(write_end),
                                 "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = os.fdopen(read_end).readline().strip()
        if number:
            return xvfb, number
        xvfb.wait()
    sys.exit("no display for Xvfb")


def time_to_line(argv, env, marker, timeout=60.0):
    """Seconds from the start of argv until a line of its output holds marker."""
    begin = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        for line in child.stdout:
            if marker in line:
                return time.monotonic() - begin
            if time.monotonic() - begin > timeout:
                break
        sys.exit("no " + marker.decode() + " from " + argv[0])
    finally:
        child.kill()
        child.wait()


def main():
    program, packer, bare = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    home = tempfile.mkdtemp(prefix="cx-startup-")
    xvfb = None
    try:
        xvfb, display = start_xvfb(home)
        app = os.path.join(home, "app")
        os.makedirs(os.path.join(app, "bin"))
        shutil.copy(program, os.path.join(app, "bin", "Corvantix"))
        subprocess.run([packer, os.path.join(HERE, "startup", "frontend"), os.path.join(app, "Resources", "frontend")],
                       check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), DISPLAY=":" + display,
                   CORVANTIX_INSTANCE_LOCK_DIR=home, CORVANTIX_LOG_FILE="0")
        ours_argv = [os.path.join(app, "bin", "Corvantix")]
        peer_argv = [bare, "file://" + os.path.join(HERE, "startup", "bare.html")]
        ours_marker, peer_marker = b"Received Frontend Action: CX_STARTUP_READY", b"READY"

        # One start of each first, untimed: the disk cache and the web process are warm for both.
        time_to_line(ours_argv, env, ours_marker)
        time_to_line(peer_argv, env, peer_marker)
        ours, peer = [], []
        for r in range(rounds):
            pair = [(ours, ours_argv, ours_marker), (peer, peer_argv, peer_marker)]
            for times, argv, marker in (pair if r % 2 == 0 else reversed(pair)):
                times.append(time_to_line(argv, env, marker))
        o, p = statistics.median(ours), statistics.median(peer)
        print("start to ready, median of %d interleaved rounds (load %s)" % (rounds, " ".join(f"{x:.1f}" for x in os.getloadavg())))
        print(f"  ours  {o * 1000:7.0f} ms   runs: {' '.join(f'{t * 1000:.0f}' for t in ours)}")
        print(f"  peer  {p * 1000:7.0f} ms   runs: {' '.join(f'{t * 1000:.0f}' for t in peer)}")
        print(f"  ratio ours / bare WebKitGTK window: {o / p:.2f}x")
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
