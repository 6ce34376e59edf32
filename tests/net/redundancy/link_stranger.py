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
      sends datagrams of junk to HOST:PORT as fast as it can for that long.
  link_stranger.py own SECONDS RATE KEYS
      a machine of its own without a PIN that speaks the whole pairing: it announces RATE
      times a second and answers every machine it hears with a valid proof under its own
      key; KEYS "one" keeps one key, "fresh" makes a new one for every datagram. Prints
      "answered N".
  link_stranger.py pinned IFACE SOURCE SECONDS
      takes the public key that SOURCE announces out of IFACE and announces it as its own,
      under a new id from its own address, answering every nonce it hears with the best
      proof it can make without the private key. Prints "answered N".
  link_stranger.py record IFACE SECONDS FILE
      keeps every datagram of the link leaving IFACE for that long (whole frames).
  link_stranger.py crowd COUNT
      broadcasts COUNT announcements from its own address, each with a new id, sealed
      with the key every machine without a PIN shares: more senders than a listener
      remembers. Prints "crowded N".
  link_stranger.py flood IFACE SOURCE COUNT SECONDS [RATE]
      announcements as fast as it can (at most RATE a second when given and not 0), each from one of COUNT other addresses of the
      network in turn, each with a new id and a new public key, sealed with the key every
      machine without a PIN shares, answering the nonce SOURCE announces last (learned as
      it goes) with a made-up proof: every one asks SOURCE for a key agreement. Prints
      "flooded N, nonces M" (M: how many of SOURCE's nonces it answered).
  link_stranger.py play IFACE FILE
      sends those frames out of IFACE again, unchanged, in their order and pace. Prints
      "played N"."""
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


def x25519():
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    private = X25519PrivateKey.generate()
    public = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return private, public


def agree(private, their_public):
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PublicKey
    return private.exchange(X25519PublicKey.from_public_bytes(their_public))


def announcement(instance_id, public, nonce, echo):
    body = instance_id.encode().ljust(36, b"\0")[:36] + b"\0" + struct.pack(">HI", 8771, 0) + public + nonce + echo
    return b"CXRD" + bytes([6]) + struct.pack(">H", len(body)) + body


def sealed(datagram, source, session):
    """Both trailers, the second under `session` when there is one."""
    context = b"\x1f" + b"anuncio\x1f" + source.encode()
    signed = datagram + struct.pack(">Q", time.time_ns())
    out = signed + mac(no_pin_key(), signed + context)[:16]
    if session is not None:
        second = out + struct.pack(">Q", struct.unpack(">Q", signed[-8:])[0])
        out = second + mac(session, second + context)[:16]
    return out


def session_key(link, a, b):
    low, high = sorted([a, b])
    return mac(link, b"corvantix redundancy session" + low + high)


def parse(data):
    """(public key, nonce, echo, control port) of an announcement, or None."""
    if len(data) < 7 + 107 or data[:4] != b"CXRD" or data[4] != 6:
        return None
    body = data[7:]
    return body[43:75], body[75:91], body[91:107], struct.unpack(">H", body[37:39])[0]


def own_address():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.connect(("10.77.0.254", 9))
    return probe.getsockname()[0]


def speak(seconds, rate, key_for_answer, public_for):
    """Announces and answers as a machine of its own; key_for_answer(their_public) gives the
    session key it seals answers with (None: no valid one)."""
    me = own_address()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 8770))
    s.settimeout(0.05)
    nonce = os.urandom(16)
    end = time.time() + seconds
    next_hello = 0
    answered = 0
    while time.time() < end:
        if time.time() >= next_hello:
            next_hello = time.time() + 1.0 / rate
            hello = announcement(os.urandom(16).hex()[:32], public_for(), nonce, bytes(16))
            s.sendto(sealed(hello, me, None), ("255.255.255.255", 8770))
        try:
            data, (host, _) = s.recvfrom(512)
        except socket.timeout:
            continue
        heard = parse(data)
        if host == me or heard is None or heard[2] == nonce:
            continue
        their_public, their_nonce, _, port = heard
        public, link = key_for_answer(their_public)
        answer = announcement("stranger-%d" % answered, public, nonce, their_nonce)
        s.sendto(sealed(answer, me, session_key(link, nonce, their_nonce)), (host, port - 1))
        answered += 1
    print("answered %d" % answered, flush=True)


def own(seconds, rate, keys):
    kept = x25519()
    current = [kept]

    def public_for():
        if keys == "fresh":
            current[0] = x25519()
        return current[0][1]

    def key_for_answer(their_public):
        private, public = x25519() if keys == "fresh" else kept
        return public, mac(no_pin_key(), agree(private, their_public))

    speak(seconds, rate, key_for_answer, public_for)


def pinned(iface, source, seconds):
    _, _, payload, _ = listen(iface, source)
    if payload is None:
        return
    stolen = parse(payload)[0]
    mine, _ = x25519()

    def key_for_answer(their_public):
        # Without the private key of the stolen public one the best it has is its own agreement.
        return stolen, mac(no_pin_key(), agree(mine, their_public))

    speak(seconds, 5, key_for_answer, lambda: stolen)


def record(iface, seconds, path):
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    raw.bind((iface, 0))
    raw.settimeout(0.2)
    start = time.time()
    kept = []
    while time.time() - start < seconds:
        try:
            packet, address = raw.recvfrom(65535)
        except socket.timeout:
            continue
        if address[2] != socket.PACKET_OUTGOING or packet[12:14] != b"\x08\x00" or packet[14 + 9] != 17:
            continue
        ihl = (packet[14] & 15) * 4
        if packet[14 + ihl + 8:14 + ihl + 12] == b"CXRD":
            kept.append((time.time() - start, packet.hex()))
    with open(path, "w") as f:
        json.dump(kept, f)
    print("recorded %d" % len(kept), flush=True)


def crowd(count):
    me = own_address()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((me, 0))
    _, public = x25519()
    for _ in range(count):
        hello = announcement(os.urandom(16).hex(), public, os.urandom(16), bytes(16))
        s.sendto(sealed(hello, me, None), ("255.255.255.255", 8770))
        time.sleep(0.005)
    print("crowded %d" % count, flush=True)


def flood(iface, source, count, seconds, rate):
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    raw.bind((iface, 0))
    own_mac = bytes.fromhex(open("/sys/class/net/%s/address" % iface).read().strip().replace(":", ""))
    heard = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    heard.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    heard.bind(("0.0.0.0", 8770))
    heard.setblocking(False)
    network = source.rsplit(".", 1)[0]
    key = no_pin_key()
    echo, nonces = bytes(16), set()
    sent = 0
    start = time.time()
    end = start + seconds
    while time.time() < end and sent < 2000000:
        if rate > 0 and sent > rate * (time.time() - start):
            time.sleep(0.005)
            continue
        for _ in range(8):
            try:
                data, (host, _) = heard.recvfrom(512)
            except BlockingIOError:
                break
            fields = parse(data)
            if host == source and fields is not None:
                echo = fields[1]
                nonces.add(echo)
        for _ in range(64):
            k = sent % count
            src_text = "%s.%d" % (network, 100 + k)
            hello = announcement(os.urandom(16).hex(), os.urandom(32), os.urandom(16), echo)
            signed = hello + struct.pack(">Q", time.time_ns())
            first = signed + mac(key, signed + b"\x1f" + b"anuncio\x1f" + src_text.encode())[:16]
            send_from(raw, own_mac, src_text, 8770, k, first + signed[-8:] + os.urandom(16))
            sent += 1
    print("flooded %d, nonces %d" % (sent, len(nonces)), flush=True)


def play(iface, path):
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    raw.bind((iface, 0))
    kept = json.load(open(path))
    start = time.time()
    for at, packet in kept:
        time.sleep(max(0.0, at - (time.time() - start)))
        frame = bytearray(bytes.fromhex(packet))
        # Left to the interface when it was sent, the UDP checksum was never filled in:
        # none (0) is a valid one, the datagram itself goes unchanged.
        ihl = (frame[14] & 15) * 4
        frame[14 + ihl + 6:14 + ihl + 8] = b"\0\0"
        raw.send(bytes(frame))
    print("played %d" % len(kept), flush=True)


mode = sys.argv[1]
if mode == "takeover":
    takeover(sys.argv[2], int(sys.argv[3]), sys.argv[4])
elif mode == "replay":
    replay(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
elif mode == "reseal":
    reseal(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
elif mode == "junk":
    junk(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
elif mode == "own":
    own(float(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
elif mode == "pinned":
    pinned(sys.argv[2], sys.argv[3], float(sys.argv[4]))
elif mode == "record":
    record(sys.argv[2], float(sys.argv[3]), sys.argv[4])
elif mode == "crowd":
    crowd(int(sys.argv[2]))
elif mode == "flood":
    flood(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]) if len(sys.argv) > 6 else 0)
elif mode == "play":
    play(sys.argv[2], sys.argv[3])
