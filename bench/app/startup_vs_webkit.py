#!/usr/bin/env python3
"""Start to the ready event beside a bare WebKitGTK window, interleaved, under Xvfb.

Both load the console page, the same files: ours sealed as the program serves it (with the
click samples and voice sets beside it when sox and espeak-ng are there), the peer from the
folder they were sealed from. The time is from the start until the page, having said
FRONTEND_READY, holds the BACKEND_READY that answers it: the console then asks for the audio
devices, which ours logs and the peer prints. The peer answers FRONTEND_READY itself, the
least any web view program does to run the page. The program runs with what it has beside
it in a build ("lib": the FFmpeg decoder module, the speech library). Each round runs both,
the order turning every round; the ratio ours / peer is the median of the rounds' own ratios
(each round's two runs meet the same load), with its smallest and largest. With BASELINE set to
another build's program, that one runs in the same rounds as a third column, from an install
of its own beside ours.

Usage: [BASELINE=OTHER_PROGRAM] startup_vs_webkit.py PROGRAM PACKER BARE_WEBVIEW [ROUNDS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CONSOLE = os.path.join(SOURCE, "console")


def stage_console(home):
    """The console page's files in one folder, as the build seals them."""
    stage = os.path.join(home, "console-page")
    os.makedirs(stage)
    for name in sorted(os.listdir(CONSOLE)):
        if name.endswith((".html", ".css", ".js")):
            shutil.copy(os.path.join(CONSOLE, name), stage)
    if shutil.which("sox") and shutil.which("espeak-ng"):
        assets = os.path.join(home, "console-assets")
        subprocess.run(["bash", os.path.join(SOURCE, "scripts", "console-assets.sh"), assets], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copytree(assets, stage, dirs_exist_ok=True)
    else:
        print("sox or espeak-ng missing: the page has no click samples or voice sets beside it")
    return stage


def install(home, name, program, packer, stage):
    """The program as an install lays it out: the binary, what a build has beside it, the sealed page."""
    app = os.path.join(home, name)
    os.makedirs(os.path.join(app, "bin"))
    shutil.copy(program, os.path.join(app, "bin", "Corvantix"))
    beside = os.path.join(os.path.dirname(os.path.abspath(program)), "lib")
    if os.path.isdir(beside):
        shutil.copytree(beside, os.path.join(app, "bin", "lib"))
    subprocess.run([packer, stage, os.path.join(app, "Resources", "frontend")], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(app, "bin", "Corvantix")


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
        stage = stage_console(home)
        ours_argv = [install(home, "app", program, packer, stage)]
        baseline = os.environ.get("BASELINE")
        base_argv = [install(home, "baseline", baseline, packer, stage)] if baseline else None
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), DISPLAY=":" + display,
                   CORVANTIX_INSTANCE_LOCK_DIR=home, CORVANTIX_LOG_FILE="0")
        peer_argv = [bare, "file://" + os.path.join(stage, "index.html")]
        ours_marker, peer_marker = b"Received Frontend Action: GET_AUDIO_DEVICES", b"ACTION GET_AUDIO_DEVICES"

        # One start of each first, untimed: the disk cache and the web process are warm for both.
        time_to_line(ours_argv, env, ours_marker)
        time_to_line(peer_argv, env, peer_marker)
        if base_argv:
            time_to_line(base_argv, env, ours_marker)
        ours, peer, base = [], [], []
        for r in range(rounds):
            pair = [(ours, ours_argv, ours_marker), (peer, peer_argv, peer_marker)]
            if base_argv:
                pair.append((base, base_argv, ours_marker))
            for times, argv, marker in (pair if r % 2 == 0 else reversed(pair)):
                times.append(time_to_line(argv, env, marker))
        o, p = statistics.median(ours), statistics.median(peer)
        ratios = [a / b for a, b in zip(ours, peer)]
        print("start to ready, %d interleaved rounds (load %s)" % (rounds, " ".join(f"{x:.1f}" for x in os.getloadavg())))
        print(f"  ours  median {o * 1000:7.0f} ms   runs: {' '.join(f'{t * 1000:.0f}' for t in ours)}")
        print(f"  peer  median {p * 1000:7.0f} ms   runs: {' '.join(f'{t * 1000:.0f}' for t in peer)}")
        print(f"  rounds' ratios: {' '.join(f'{x:.2f}' for x in ratios)}")
        print(f"  ratio ours / bare WebKitGTK window: median {statistics.median(ratios):.2f}x"
              f" (min {min(ratios):.2f}x, max {max(ratios):.2f}x)")
        if base_argv:
            b = [x / y for x, y in zip(base, peer)]
            print(f"  base  median {statistics.median(base) * 1000:7.0f} ms   runs: {' '.join(f'{t * 1000:.0f}' for t in base)}")
            print(f"  ratio baseline / bare WebKitGTK window: median {statistics.median(b):.2f}x"
                  f" (min {min(b):.2f}x, max {max(b):.2f}x)")
            c = [x / y for x, y in zip(ours, base)]
            print(f"  ratio ours / baseline: median {statistics.median(c):.2f}x (min {min(c):.2f}x, max {max(c):.2f}x)")
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
