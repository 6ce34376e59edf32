"""A stranger on the backup link's network, for the namespace tests only.

usage:
  link_stranger.py takeover HOST PORT PEERID
      does the control handshake with the key every machine without a PIN shares, claiming
      to be PEERID, then sends TAKEOVER. Prints "authenticated" when the primary took the
      proof and kept the connection, then "closed after N s".
  link_stranger.py replay IFACE SOURCE COUNT ROUNDS
      waits for one announcement that SOURCE sends out of IFACE and sends it again, unchanged,
      as if from COUNT other addresses of that network, ROUNDS times 200 ms apart. Prints
      "replayed N".
  link_stranger.py reseal IFACE SOURCE COUNT ROUNDS
      waits for one announcement that SOURCE sends out of IFACE, keeps its body (id, role,
      ports and public key, all in clear) and seals it afresh with the key every machine
      without a PIN shares, for each of COUNT other addresses of that network with new
      sequences, ROUNDS times 200 ms apart. Prints "resealed N".
  link_stranger.py junk HOST PORT SECONDS
      sends datagrams of junk to HOST:PORT as fast as it can for that long."""
import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import time

from stranger_frames import frame, read_frame, until_closed


def mac(key, data):
    return hmac.new(key, data, hashlib.sha256).digest()


def takeover(host, port, peer_id):
    key = no_pin_key()
    s = socket.create_connection((host, port), timeout=5)
    start = time.time()
    cn = os.urandom(16).hex()
    s.sendall(frame(json.dumps({"type": "HELLO", "token": 0, "id": peer_id, "nonce": cn, "probe": False}).encode()))
    answer = read_frame(s)
    if answer is None:
        print("closed after %.1f s" % (time.time() - start), flush=True)
        return
    hello = json.loads(answer)
    sn, sid = hello.get("nonce", ""), hello.get("id", "")
    proof = mac(key, ("control cliente\x1f%s\x1f%s\x1f%s\x1f%s" % (cn, sn, peer_id, sid)).encode())
    s.sendall(frame(json.dumps({"type": "AUTH", "token": 0, "proof": proof.hex()}).encode()))
    session = mac(key, ("control sesion\x1f%s\x1f%s" % (cn, sn)).encode())
    text = json.dumps({"type": "TAKEOVER", "token": 0}).encode()
    tag = mac(session, b"C" + struct.pack(">Q", 0) + text)[:16]
    try:
        s.sendall(frame(tag + text))
        s.settimeout(1.5)
        if s.recv(4096):
            print("authenticated", flush=True)   # the primary writes to an adopted channel only
    except (ConnectionResetError, BrokenPipeError, socket.timeout):
        pass
    until_closed(s, start, 10)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def no_pin_key():
    return mac(mac(bytes(32), b"corvantix redundancy without pin"), b"corvantix redundancy datagrams v4")


def capture(raw, iface, source):
    wanted = socket.inet_aton(source)
    deadline = time.time() + 12   # a paired machine announces every three seconds or so
    while time.time() < deadline:
        packet = raw.recv(65535)
        if packet[12:14] != b"\x08\x00" or packet[14 + 9] != 17 or packet[14 + 12:14 + 16] != wanted:
            continue
        ihl = (packet[14] & 15) * 4
        udp = packet[14 + ihl:]
        dport = struct.unpack(">H", udp[2:4])[0]
        if udp[8:12] == b"CXRD" and dport == 8770:   # an announcement, not a heartbeat or position
            return udp[8:], dport
    return None, 0


def send_from(raw, own_mac, src_text, dport, k, payload):
    src = socket.inet_aton(src_text)
    udp = struct.pack(">HHHH", 40000 + k, dport, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), k, 0, 64, 17, 0, src, b"\xff\xff\xff\xff")
    ip = ip[:10] + struct.pack(">H", checksum(ip)) + ip[12:]
    raw.send(b"\xff" * 6 + own_mac + b"\x08\x00" + ip + udp)


def listen(iface, source):
    """A raw socket on IFACE (every frame, outgoing ones too), its address and the first
    announcement SOURCE sends, or None when none came."""
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    raw.bind((iface, 0))
    raw.settimeout(12)
    own_mac = bytes.fromhex(open("/sys/class/net/%s/address" % iface).read().strip().replace(":", ""))
    payload, dport = capture(raw, iface, source)
    print("heard" if payload is not None else "nothing heard", flush=True)
    return raw, own_mac, payload, dport


def reseal(iface, source, count, rounds):
    raw, own_mac, payload, dport = listen(iface, source)
    if payload is None:
        return
    body = payload[:7 + struct.unpack(">H", payload[5:7])[0]]
    key = no_pin_key()
    network = source.rsplit(".", 1)[0]
    sent = 0
    for _ in range(rounds):
        for k in range(count):
            src_text = "%s.%d" % (network, 100 + k)
            signed = body + struct.pack(">Q", time.time_ns())
            tag = mac(key, signed + b"\x1f" + b"anuncio\x1f" + src_text.encode())[:16]
            send_from(raw, own_mac, src_text, dport, k, signed + tag)
            sent += 1
        time.sleep(0.2)
    print("resealed %d" % sent, flush=True)


def replay(iface, source, count, rounds):
    raw, own_mac, payload, dport = listen(iface, source)
    if payload is None:
        return
    network = source.rsplit(".", 1)[0]
    sent = 0
    for _ in range(rounds):
        for k in range(count):
            send_from(raw, own_mac, "%s.%d" % (network, 100 + k), dport, k, payload)
            sent += 1
        time.sleep(0.2)
    print("replayed %d" % sent, flush=True)


def junk(host, port, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.time() + seconds
    while time.time() < end:
        try:
            s.sendto(os.urandom(64), (host, port))
        except OSError:
            time.sleep(0.001)


mode = sys.argv[1]
if mode == "takeover":
    takeover(sys.argv[2], int(sys.argv[3]), sys.argv[4])
elif mode == "replay":
    replay(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
elif mode == "reseal":
    reseal(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
elif mode == "junk":
    junk(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
