"""A stranger on the control port: what the primary does with someone who lacks the pairing key.

usage: control_stranger.py HOST PORT MODE [SOURCE]
  idle      connects and sends nothing
  badproof  says hello, then answers the primary's hello with a made-up proof
  deephello says a hello nested 30000 deep with a 21-digit token
  Prints "closed after N s" when the primary ends the connection, "answered" when it said hello."""
import json
import socket
import struct
import sys
import time


def frame(obj):
    data = json.dumps(obj).encode()
    return struct.pack(">I", len(data)) + data


def read_frame(s):
    head = s.recv(4)
    if len(head) < 4:
        return None
    n = struct.unpack(">I", head)[0]
    body = b""
    while len(body) < n:
        chunk = s.recv(n - len(body))
        if not chunk:
            return None
        body += chunk
    return json.loads(body)


def until_closed(s, start):
    s.settimeout(15)
    try:
        while s.recv(4096):
            pass
    except (ConnectionResetError, socket.timeout):
        pass
    print("closed after %.1f s" % (time.time() - start), flush=True)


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
    s.sendall(struct.pack(">I", len(body)) + body)
until_closed(s, start)
