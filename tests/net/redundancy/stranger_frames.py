"""The control channel's framing, for the strangers of the namespace tests: a 4-byte
big-endian length, then the payload."""
import socket
import struct
import time


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def read_frame(s):
    """The next payload, or None when the connection ends first."""
    head = b""
    while len(head) < 4:
        chunk = s.recv(4 - len(head))
        if not chunk:
            return None
        head += chunk
    n = struct.unpack(">I", head)[0]
    body = b""
    while len(body) < n:
        chunk = s.recv(n - len(body))
        if not chunk:
            return None
        body += chunk
    return body


def until_closed(s, start, timeout=15):
    """Waits for the other side to end the connection and says after how long."""
    s.settimeout(timeout)
    try:
        while s.recv(4096):
            pass
    except (ConnectionResetError, socket.timeout):
        pass
    print("closed after %.1f s" % (time.time() - start), flush=True)
