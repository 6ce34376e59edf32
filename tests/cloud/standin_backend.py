#!/usr/bin/env python3
"""A local stand-in of the cloud backend for the tests: the remote procedures, the functions,
the parts function and an object store behind "signed" URLs, on loopback only, with scripted
faults. Started by the tests; prints "READY <https port> <http port>" when it listens.

Control (plain http port only): POST /__config {"validToken", "slowPartMs", ...},
POST /__fault {"path": prefix, "method", "status", "body", "times", "delayMs", "cut"},
GET /__log (every request seen), GET /__state (stored objects and parts)."""
import hashlib, json, ssl, sys, threading, time, uuid
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

PART = 5242880
lock = threading.Lock()
state = {
    "validToken": "tok-1", "anonKey": "anon-1", "slowPartMs": 0, "uploadStatus": "",
    "faults": [], "log": [], "files": {}, "objects": {}, "uploads": {}, "inflight": 0, "maxInflight": 0,
    "partPuts": {}, "completed": [], "signed": {}, "httpsPort": 0, "verifyAnswers": [],
}


def take_fault(method, path, accion=None):
    with lock:
        for f in state["faults"]:
            if "accion" in f and f["accion"] != accion:
                continue
            if path.startswith(f["path"]) and f.get("method", method) == method and f.get("times", 1) != 0:
                if f.get("times", 1) > 0:
                    f["times"] = f.get("times", 1) - 1
                return dict(f)
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def body(self, step=None, pause=0.0):
        """The request's body. A body that ends before its Content-Length is a cut request,
        as a real server sees it: it is marked, and nothing of it is stored or answered."""
        n = int(self.headers.get("Content-Length") or 0)
        data = b""
        while len(data) < n:
            chunk = self.rfile.read(min(step or n, n - len(data)))
            if not chunk:
                break
            data += chunk
            if pause:
                time.sleep(pause)
        self.cut = len(data) < n
        return data

    def answer(self, status, payload=b"", ctype="application/json", extra=None):
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload).encode()
        elif isinstance(payload, str):
            payload = payload.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(payload)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(payload)

    def base(self):
        return "https://127.0.0.1:%d" % state["httpsPort"]

    def handle_any(self, method):
        path = self.path
        with lock:
            trickle = any(path.startswith(f["path"]) and f.get("trickle") and f.get("times", 1) != 0 for f in state["faults"])
        self.cut = False
        if method in ("POST", "PUT"):
            data = self.body(65536, 0.02) if trickle else self.body()
        else:
            data = b""
        tls = isinstance(self.connection, ssl.SSLSocket)
        with lock:
            state["log"].append({"method": method, "path": path, "tls": tls,
                                 "authorization": self.headers.get("Authorization", ""),
                                 "apikey": self.headers.get("apikey", ""), "size": len(data),
                                 "contentType": self.headers.get("Content-Type", ""), "t": time.time(),
                                 "cut": self.cut})
        if self.cut:
            # The client went away mid-body: there is no one to answer and nothing was received whole.
            self.close_connection = True
            return
        if path.startswith("/__"):
            return self.control(method, path, data)
        accion = None
        if path.endswith("-partes"):
            try:
                accion = json.loads(data.decode()).get("accion")
            except ValueError:
                pass
        fault = take_fault(method, path, accion)
        if fault:
            time.sleep(fault.get("delayMs", 0) / 1000.0)
            if fault.get("cut"):
                self.send_response(200)
                self.send_header("Content-Length", str(fault.get("cutLength", 1 << 20)))
                self.end_headers()
                self.wfile.write(b"x" * fault.get("cutAfter", 10))
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if fault.get("endless") or "drip" in fault or "extra" in fault:
                return self.stream(path, fault)
            if "status" in fault:
                return self.answer(fault["status"], fault.get("body", ""))
        if path.startswith("/rest/") or path.startswith("/functions/"):
            if self.headers.get("Authorization", "") != "Bearer " + state["validToken"]:
                return self.answer(401, {"message": "JWT expired"})
        try:
            req = json.loads(data.decode() or "null") if path.startswith("/rest/") or path.endswith("-url") or path.endswith("-partes") else None
        except ValueError:
            req = None
        if path == "/rest/v1/rpc/claim_audio_file" or path == "/rest/v1/rpc/claim_image_file":
            fid = "f-" + req["p_content_hash"][:12]
            with lock:
                state["files"].setdefault(fid, {"hash": req["p_content_hash"], "claim": req, "bytes": None})
                uploaded = state["files"][fid]["bytes"] is not None
            return self.answer(200, [{"id": fid, "upload_status": "uploaded" if uploaded else state["uploadStatus"]}])
        if path == "/functions/v1/audio-upload" or path == "/functions/v1/image-upload":
            fid = self.headers.get("X-Audio-File-Id") or self.headers.get("X-Image-File-Id")
            with lock:
                state["files"].setdefault(fid, {"hash": "", "claim": None, "bytes": None})["bytes"] = hashlib.sha256(data).hexdigest()
                state["objects"][fid] = data
            return self.answer(200, {"sizeBytes": len(data)})
        if path == "/rest/v1/rpc/complete_audio_upload":
            with lock:
                state["completed"].append(req["p_audio_file_id"])
            return self.answer(200, "")
        if path == "/functions/v1/audio-upload-partes":
            return self.parts(req)
        if path.startswith("/parts/") and method == "PUT":
            _, _, uid, n = path.split("?")[0].split("/")
            n = int(n)
            with lock:
                state["inflight"] += 1
                state["maxInflight"] = max(state["maxInflight"], state["inflight"])
                state["partPuts"][str(n)] = state["partPuts"].get(str(n), 0) + 1
            time.sleep(state["slowPartMs"] / 1000.0)
            with lock:
                state["inflight"] -= 1
                up = state["uploads"].get(uid)
                if up is None:
                    return self.answer(404, "<Error><Code>NoSuchUpload</Code></Error>", "application/xml")
                up["parts"][n] = data
            return self.answer(200, "", "text/plain", {"ETag": '"%s"' % hashlib.md5(data).hexdigest()})
        if path in ("/functions/v1/audio-download-url", "/functions/v1/image-download-url"):
            fid = req.get("audioFileId") or req.get("imageFileId")
            with lock:
                obj = state["objects"].get(fid)
                signed = state["signed"].get(fid)
            if obj is None:
                return self.answer(404, {"error": "not_found"})
            url = signed or (self.base() + "/objects/" + fid + "?sig=" + uuid.uuid4().hex)
            if state.get("noSize"):
                return self.answer(200, {"signedUrl": url, "mimeType": "audio/flac"})
            return self.answer(200, {"signedUrl": url, "mimeType": "audio/flac", "sizeBytes": len(obj)})
        if path.startswith("/objects/") and method == "GET":
            fid = path.split("?")[0][len("/objects/"):]
            with lock:
                obj = state["objects"].get(fid)
            if obj is None:
                return self.answer(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml")
            return self.answer(200, obj, "application/octet-stream")
        if path.startswith("/signed/") and method == "PUT":
            with lock:
                state["objects"][path.split("?")[0][len("/signed/"):]] = data
            return self.answer(200, "")
        return self.answer(404, {"error": "no_route"})

    def stream(self, path, fault):
        """An object's body that never ends ("endless"), comes a few bytes at a time ("drip"
        bytes every 100 ms) or runs "extra" bytes past the object; no Content-Length but for a drip."""
        fid = path.split("?")[0][len("/objects/"):]
        with lock:
            obj = state["objects"].get(fid, b"")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "drip" in fault:
            self.send_header("Content-Length", str(len(obj)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            if fault.get("endless"):
                chunk = b"\0" * 65536
                while True:
                    self.wfile.write(chunk)
                    time.sleep(fault.get("pauseMs", 0) / 1000.0)
            elif "drip" in fault:
                n = fault["drip"]
                for i in range(0, len(obj), n):
                    self.wfile.write(obj[i:i + n])
                    self.wfile.flush()
                    time.sleep(0.1)
            else:
                self.wfile.write(obj + b"\0" * fault["extra"])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def parts(self, req):
        accion = req.get("accion")
        with lock:
            if accion == "iniciar":
                uid = "up-" + uuid.uuid4().hex[:10]
                f = state["files"].get(req["audioFileId"], {})
                size = f.get("claim", {}).get("p_size_bytes", 0) if f.get("claim") else 0
                n = (size + PART - 1) // PART
                state["uploads"][uid] = {"fid": req["audioFileId"], "n": n, "parts": {}, "size": size}
                urls = [{"n": i, "url": self.base() + "/parts/%s/%d?sig=%s" % (uid, i, uuid.uuid4().hex)} for i in range(1, min(n, 16) + 1)]
                return self.answer(200, {"uploadId": uid, "tamanoDeParte": PART, "partes": n, "urls": urls})
            up = state["uploads"].get(req.get("uploadId"))
            if up is None:
                if accion == "abortar":
                    return self.answer(200, {})
                return self.answer(410, {"error": "subida_por_partes_perdida"})
            if accion == "firmar":
                urls = [{"n": i, "url": self.base() + "/parts/%s/%d?sig=%s" % (req["uploadId"], i, uuid.uuid4().hex)} for i in req["partes"]]
                return self.answer(200, {"urls": urls})
            if accion == "estado":
                return self.answer(200, {"fase": "abierta", "hechas": [{"n": k} for k in sorted(up["parts"])]})
            if accion == "completar":
                if state["verifyAnswers"]:
                    v = state["verifyAnswers"].pop(0)
                    return self.answer(202, {"estado": "verificando", "verificados": v})
                missing = [i for i in range(1, up["n"] + 1) if i not in up["parts"]]
                if missing:
                    return self.answer(409, {"error": "faltan_partes", "faltan": missing})
                blob = b"".join(up["parts"][i] for i in range(1, up["n"] + 1))
                state["objects"][up["fid"]] = blob
                state["files"].setdefault(up["fid"], {})["bytes"] = hashlib.sha256(blob).hexdigest()
                return self.answer(200, {"sizeBytes": len(blob)})
            if accion == "abortar":
                del state["uploads"][req["uploadId"]]
                return self.answer(200, {})
        return self.answer(400, {"error": "accion_desconocida"})

    def control(self, method, path, data):
        if path == "/__config" and method == "POST":
            with lock:
                state.update(json.loads(data.decode()))
            return self.answer(200, {})
        if path == "/__fault" and method == "POST":
            with lock:
                state["faults"].append(json.loads(data.decode()))
            return self.answer(200, {})
        if path == "/__object" and method == "POST":
            o = json.loads(data.decode())
            with lock:
                state["objects"][o["id"]] = bytes.fromhex(o["hex"]) if "hex" in o else (o["text"].encode())
            return self.answer(200, {})
        if path == "/__log":
            with lock:
                return self.answer(200, state["log"])
        if path == "/__state":
            with lock:
                s = {"files": state["files"], "completed": state["completed"], "maxInflight": state["maxInflight"],
                     "partPuts": state["partPuts"], "uploads": {k: sorted(v["parts"]) for k, v in state["uploads"].items()},
                     "objects": {k: hashlib.sha256(v).hexdigest() for k, v in state["objects"].items()}}
            return self.answer(200, s)
        return self.answer(404, {})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")


def main():
    cert, key = sys.argv[1], sys.argv[2]
    secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure.daemon_threads = plain.daemon_threads = True
    state["httpsPort"] = secure.server_address[1]
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print("READY %d %d" % (secure.server_address[1], plain.server_address[1]), flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our input or goes away
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
