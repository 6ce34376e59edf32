"""A stranger on the control port: what the primary does with someone who lacks the pairing key.

usage: control_stranger.py HOST PORT MODE [SOURCE]
  idle      connects and sends nothing
  badproof  says hello, then answers the primary's hello with a made-up proof
  deephello says a hello nested 30000 deep with a 21-digit token
  Prints "closed after N s" when the primary ends the connection, "answered" when it said hello."""
import json
import socket
import sys
import time

import stranger_frames


def frame(obj):
    return stranger_frames.frame(json.dumps(obj).encode())


def read_frame(s):
    body = stranger_frames.read_frame(s)
    return None if body is None else json.loads(body)


host, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.socket()
if len(sys.argv) > 4:
    s.bind((sys.argv[4], 0))
s.settimeout(5)
s.connect((host, port))
start = time.time()
if mode == "badproof":
    s.sendall(frame({"type": "HELLO", "token": 0, "id": "stranger", "nonce": "00" * 16, "probe": False}))
    answer = read_frame(s)
    if answer is not None and answer.get("type") == "HELLO":
        print("answered", flush=True)
        s.sendall(frame({"type": "AUTH", "token": 0, "proof": "00" * 32}))
elif mode == "deephello":
    body = (b'{"type": "HELLO", "token": 123456789012345678901, "id": "stranger", "nonce": "' + b"00" * 16
            + b'", "probe": false, "x": ' + b"[" * 30000 + b"]" * 30000 + b"}")
    s.sendall(stranger_frames.frame(body))
stranger_frames.until_closed(s, start)
