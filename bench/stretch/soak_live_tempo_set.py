#!/usr/bin/env python3
"""Plays a set through the program for an hour (not run by CI) and prints, every minute, the
device's xruns, the program's resident memory and its open file descriptors.

The program is the bridge peer (tests/app/corvantix-bridge-peer --player): one whole main
component driven with the page's own messages as JSON lines. The set is three songs of 16
stereo stems at 48 kHz made with sox; each song is loaded, played, and every few minutes taken
through the console's road for its tempo buttons (PAUSE, SET_BPM +-8 %, RESUME) and a loop
toggle (SET_LOOP_REGION on, then off); near its end the next song is preloaded and the set
list's plan (SET_NEXT_PLAN AUTOLINK) advances to it while it plays.

  soak_live_tempo_set.py --peer build/tests/app/corvantix-bridge-peer [--minutes 60]
                         [--driver Virtual --device "Virtual Stereo"] [--rate 48000 --block 128]
                         [--log program.log]

With --driver JACK --device <name> it plays on a JACK server (a dummy one:
jackd -d dummy -r 48000 -p 128). With --floor-client build/bench/output/corvantix-xrun-floor-client
a client that only writes silence joins the same server, and its xruns (the server's and the
machine's floor) are printed beside the program's. Everything runs in a temporary home folder,
removed at the end.
"""
import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

STEM_TYPES = ["DRUMS", "PERC", "LOOP", "BASS", "PIANO", "KEYS", "GUITAR_EL", "GUITAR_AC",
              "STRINGS", "HORNS", "PAD", "VOCALS", "FX", "OTHER", "BGV", "SYNTH"]
BPM = 120.0


def make_song(root, song_id, seconds, rate, first):
    folder = os.path.join(root, "Songs", song_id)
    os.makedirs(folder, exist_ok=True)
    tracks = []
    for k, kind in enumerate(STEM_TYPES):
        path = os.path.join(folder, "stem%d.wav" % k)
        if not os.path.exists(path):
            left, right = 110 + 29 * (first + k), 140 + 31 * (first + k)
            subprocess.run(["sox", "-n", "-r", str(rate), "-c", "2", "-b", "16", path, "synth", str(seconds),
                            "sine", str(left), "sine", str(right), "vol", "0.05"], check=True)
        tracks.append({"id": "%s_s%d" % (song_id, k), "name": "stem%d" % k, "url": path,
                       "instrumentType": kind, "volume": 0.0})
    beats = [{"time": i * 60.0 / BPM, "beatNum": i % 4 + 1} for i in range(int(seconds * BPM / 60.0))]
    return {"songId": song_id, "name": song_id, "tracks": tracks, "bpm": BPM, "beatmap": beats,
            "timeSignature": [4, 4], "numBars": int(seconds / 2), "duration": seconds, "durationSec": seconds}


def save_audio_setup(root, driver, device, rate, block):
    state = ('<?xml version="1.0"?><DEVICESETUP deviceType="%s" audioOutputDeviceName="%s" audioDeviceRate="%d" '
             'audioDeviceBufferSize="%d" audioDeviceOutChans="11"/>' % (driver, device, rate, block))
    state = state.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    with open(os.path.join(root, "audio-settings.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                '  <VALUE name="driverType" val="%s"/>\n  <VALUE name="deviceName" val="%s"/>\n'
                '  <VALUE name="deviceManagerState" val="%s"/>\n</PROPERTIES>\n' % (driver, device, state))


class Peer:
    def __init__(self, binary, home, log=None):
        env = dict(os.environ, HOME=home)
        self.proc = subprocess.Popen([binary, "--player"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=log if log is not None else subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.events = queue.Queue()
        self.last = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            action = e.get("action", "")
            self.last[action] = e
            self.events.put(action)

    def send(self, action, **keys):
        keys["action"] = action
        self.proc.stdin.write(json.dumps(keys) + "\n")
        self.proc.stdin.flush()

    def transport(self, command, **keys):
        self.send("TRANSPORT_CONTROL", command=command, **keys)

    def wait_for(self, action, seconds):
        until = time.time() + seconds
        while time.time() < until:
            try:
                if self.events.get(timeout=0.2) == action:
                    return True
            except queue.Empty:
                pass
        return False

    def rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return -1.0

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))


class FloorClient:
    """The silent client's running count of the server's xruns, read from its lines."""

    def __init__(self, path):
        self.xruns = "?"
        self.proc = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("xruns "):
                self.xruns = line.split()[1]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--peer", required=True)
    ap.add_argument("--minutes", type=float, default=60.0)
    ap.add_argument("--driver", default="Virtual")
    ap.add_argument("--device", default="Virtual Stereo")
    ap.add_argument("--rate", type=int, default=48000)
    ap.add_argument("--block", type=int, default=128)
    ap.add_argument("--song-seconds", type=float, default=150.0)
    ap.add_argument("--change-every", type=float, default=120.0, help="seconds between tempo changes")
    ap.add_argument("--log", help="file for the program's own log lines (its standard error)")
    ap.add_argument("--floor-client", help="a JACK client that only writes silence, run beside the program")
    args = ap.parse_args()
    floor = FloorClient(args.floor_client) if args.floor_client else None

    home = tempfile.mkdtemp(prefix="cx-soak-")
    try:
        root = os.path.join(home, "Corvantix")
        os.makedirs(root)
        save_audio_setup(root, args.driver, args.device, args.rate, args.block)
        songs = [make_song(root, "soak%d" % i, args.song_seconds, args.rate, 16 * i) for i in range(3)]
        log = open(args.log, "w") if args.log else None
        peer = Peer(args.peer, home, log)
        if not peer.wait_for("PEER_READY", 60):
            sys.exit("the program did not start")
        time.sleep(3.0)
        peer.send("METRICS_SET_ACTIVE", active=True)
        peer.send("LOAD_SONG", **songs[0])
        if not peer.wait_for("SESSION_LOADED", 120):
            sys.exit("the first song did not load")
        peer.send("SET_METRONOME_MUTE", muted=False)
        peer.transport("PLAY")

        start = time.time()
        song, song_started, next_minute, next_change, faster = 0, start, start + 60, start + 30, True
        loop_on, planned = False, False
        print("minute  xruns  floor_xruns  rss_MB  fds  song")
        while time.time() - start < args.minutes * 60:
            now = time.time()
            played = now - song_started
            if now >= next_change:
                # The console's road for + and -: pause, the new tempo, resume where it was.
                peer.transport("PAUSE")
                time.sleep(0.2)
                peer.send("SET_BPM", bpm=BPM * (1.08 if faster else 0.92))
                peer.transport("RESUME")
                faster = not faster
                loop_on = not loop_on
                peer.transport("SET_LOOP_REGION", start=20.0, end=28.0, active=loop_on)
                next_change = now + args.change_every
            if not planned and played > args.song_seconds * 0.5:
                # The next song of the set, parked and planned to follow this one.
                if loop_on:
                    loop_on = False
                    peer.transport("SET_LOOP_REGION", start=20.0, end=28.0, active=False)
                following = songs[(song + 1) % 3]
                peer.send("PRELOAD_SONG", **following)
                peer.wait_for("PRELOAD_COMPLETE", 120)
                peer.send("SET_NEXT_PLAN", kind="AUTOLINK", forSongId=songs[song]["songId"], nextSongId=following["songId"],
                          endSec=args.song_seconds * 0.6, continuePad=False,
                          activate={"songId": following["songId"], "autoPlay": True})
                planned = True
            if planned and "ENGINE_ADVANCE_RESULT" in peer.last:
                peer.last.pop("ENGINE_ADVANCE_RESULT")
                song, song_started, planned = (song + 1) % 3, time.time(), False
            if now >= next_minute:
                metrics = peer.last.get("METRICS_NATIVE_SNAPSHOT", {})
                print("%6d  %5s  %11s  %6.0f  %3d  %s" % (round((now - start) / 60), metrics.get("xruns", "?"),
                                                          floor.xruns if floor else "-", peer.rss_mb(),
                                                          peer.descriptors(), songs[song]["songId"]), flush=True)
                next_minute += 60
            time.sleep(0.1)
        peer.transport("STOP")
        peer.proc.stdin.close()
        peer.proc.wait(timeout=60)
    finally:
        if floor:
            floor.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
