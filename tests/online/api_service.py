#!/usr/bin/env python3
"""A stand-in of the web API (and of the mail service's messages endpoint)
over HTTPS on 127.0.0.1, for the online services' tests.

It makes a self-signed certificate with openssl at start, listens on a free
port and prints one JSON line: {"port": PORT, "ca": CERTIFICATE_FILE,
"tls": {FAULT: PORT, ...}}. Only clients told to trust that file can connect.
The "tls" ports serve the same API with a faulty certificate each: "expired"
and "other_host" (signed by the trusted one, expired or naming another host)
and "untrusted" (self-signed by a key nobody trusts).

It checks bearer tokens against its accounts and "X-Signature" against the
HMAC-SHA256 of the raw body bytes it received, and records every request.
The test drives it through JSON lines on stdin; each command gets one JSON
line on stdout:

  {"cmd": "requests"}                  -> {"requests": [record, ...]}
  {"cmd": "clear"}                     forgets the records, scripts,
                                       accounts and add-ons; ends hung
                                       requests
  {"cmd": "account", "email", "password", "token", "id", "status", "meta",
   "cloud"}                            adds an account
  {"cmd": "addon", "identifier", "name", "data_b64", "size"}
  {"cmd": "script", "method", "path", "status", "json" | "raw_b64",
   "delay_ms", "action": "respond" | "hold" | "hang" | "close", "times",
   "no_length", "chunks", "chunk_delay_ms"}
                                       the next "times" (default 1, -1 for
                                       ever) requests to method and path get
                                       this answer instead of the usual one
                                       (after the delay; with neither status
                                       nor body, the usual one late;
                                       "hold" answers once released)
  {"cmd": "release"}                   hung requests end (without an answer),
                                       held ones are answered; later ones
                                       wait for the next release
  {"cmd": "quit"}

Tests keep apart by a test key: a request whose path starts with "/~KEY/"
belongs to that key's space (its records, scripts, accounts and add-ons; the
prefix is not part of the recorded path), any other request to the space of
the empty key. Every command acts on the space named by its "test" member
(the empty key when absent), and "clear" drops every space, so a request a
finished test sent late lands in a space nobody reads any more.

A record: method, path, headers (lower-case names), body_b64, body (text),
bearer (the token or null), bearer_ok, signature_ok (null when unsigned),
basic (the decoded Basic credentials or null), form (the parts of a
multipart form, in order, or null).

A scripted answer may leave out Content-Length (no_length: the connection
closes after the body) and come in chunks with pauses between them
("piece_bytes": N makes every chunk N bytes long, each sent on its own, a
TLS record of its own);
"hold_after_bytes": N sends the head and the first N bytes of the body, then
the rest once released.
"encoded": "gzip" | "deflate" | "deflate-raw" with "inflated_bytes": N answers
N zero bytes in that Content-Encoding (zlib data for "deflate", bare deflate
data for "deflate-raw"): 1 GiB of them makes about 1 MB. "encoding": E sends
a raw_b64 body as it is, labelled with that Content-Encoding.
"compress": "gzip" | "deflate" | "deflate-raw" sends a json or raw_b64 body
compressed so, in "members": N gzip members (default 1), and "cut": "trailer"
(without the last gzip trailer or zlib check value), "half" (the first half
of the bytes) or "last member half" (every member whole but the last, which
is cut in half).
"filler_bytes": N answers N bytes of "a" made as they are sent (-1: without
end, until the client goes), with Content-Length, without it (no_length) or
in HTTP chunks ("chunked": true); "drip_ms": M sends them one byte at a time,
M milliseconds apart. "empty_gzip_members": true sends them as gzip members
holding nothing (20 bytes each), labelled gzip, instead of "a" bytes.
{"cmd": "wait_filler"} answers {"sent", "done"} once
the last filler answer is sent whole, or once it has not moved for a second
(its client reads no more).
"""
import argparse
import base64
import email.parser
import email.policy
import gzip
import hashlib
import hmac
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

PRODUCT = "zelm"


class Space:
    """What one test sees: its records, accounts, add-ons and scripts."""

    def __init__(self, lock):
        self.lock = lock
        self.records = []
        self.accounts = {}  # email -> account
        self.addons = {}
        self.scripts = []
        self.next_access = 42
        self.accesses = {}
        self.release = threading.Event()
        # The last filler answer's progress: bytes sent, and whether all were.
        self.filler = {"sent": 0, "done": False}

    def account_by_token(self, token):
        for account in self.accounts.values():
            if token and account["token"] == token:
                return account
        return None

    def take_script(self, method, path):
        with self.lock:
            for script in self.scripts:
                if script["method"] == method and script["path"] == path:
                    if script["times"] > 0:
                        script["times"] -= 1
                        if script["times"] == 0:
                            self.scripts.remove(script)
                    return script
        return None


class State:
    def __init__(self, signing_key, mail_key):
        self.lock = threading.Lock()
        self.signing_key = signing_key.encode()
        self.mail_key = mail_key
        self.spaces = {}

    def space(self, key):
        """The space of a test key, made on first use; call under the lock."""
        space = self.spaces.get(key)
        if space is None:
            space = self.spaces[key] = Space(self.lock)
        return space


def split_test_key(path):
    """("KEY", "/rest") for "/~KEY/rest", ("", path) for any other path."""
    if path.startswith("/~"):
        end = path.find("/", 2)
        if end > 2:
            return path[2:end], path[end:]
    return "", path


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PATCH(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def send(self, status, payload=None, raw=None, content_type="application/json", length=True, chunks=1,
             chunk_delay_ms=0, hold_after_bytes=None, released=None, encoding=None, piece_bytes=None):
        body = raw if raw is not None else json.dumps(payload if payload is not None else {}).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        if hold_after_bytes is not None:
            self.wfile.write(body[:hold_after_bytes])
            self.wfile.flush()
            released.wait(60)
            body = body[hold_after_bytes:]
        if piece_bytes:
            # Each piece leaves at once, not held back until the last is
            # acknowledged.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        step = piece_bytes or max(1, -(-len(body) // max(1, chunks)))
        for start in range(0, len(body), step):
            if start and chunk_delay_ms:
                time.sleep(chunk_delay_ms / 1000.0)
            self.wfile.write(body[start:start + step])
            self.wfile.flush()

    def send_filler(self, status, total, length, chunked, drip_ms=0, empty_gzip_members=False):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        if empty_gzip_members:
            self.send_header("Content-Encoding", "gzip")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif length and total >= 0:
            self.send_header("Content-Length", str(total))
        else:
            self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        if empty_gzip_members:
            member = gzip.compress(b"", mtime=0)
            block = member * (1 if drip_ms else 65536 // len(member))
        else:
            block = b"a" * (1 if drip_ms else 65536)
        progress = self.space.filler = {"sent": 0, "done": False}
        sent = 0
        try:
            while total < 0 or sent < total:
                piece = block if total < 0 else block[:min(len(block), total - sent)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                sent += len(piece)
                progress["sent"] = sent
                if drip_ms:
                    self.wfile.flush()
                    time.sleep(drip_ms / 1000.0)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            progress["done"] = True
        except OSError:
            pass

    def close_without_answer(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def handle_any(self):
        state = self.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        key, path = split_test_key(urllib.parse.urlsplit(self.path).path)
        with state.lock:
            space = state.space(key)
        self.space = space
        authorization = self.headers.get("Authorization")
        bearer = None
        basic = None
        if authorization is not None and authorization.startswith("Bearer "):
            bearer = authorization[len("Bearer "):]
        if authorization is not None and authorization.startswith("Basic "):
            try:
                basic = base64.b64decode(authorization[len("Basic "):]).decode("latin-1")
            except ValueError:
                basic = ""
        signature = self.headers.get("X-Signature")
        signature_ok = None
        if signature is not None:
            expected = hmac.new(state.signing_key, body, hashlib.sha256).hexdigest()
            signature_ok = hmac.compare_digest(expected, signature)
        with state.lock:
            account = space.account_by_token(bearer)
            space.records.append({
                "method": self.command,
                "path": path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body_b64": base64.b64encode(body).decode(),
                "body": body.decode("utf-8", "replace"),
                "bearer": bearer,
                "bearer_ok": account is not None,
                "signature_ok": signature_ok,
                "basic": basic,
                "form": parse_form(self.headers.get("Content-Type", ""), body),
                "time": time.monotonic(),
            })
            # Taken with the record: a release the test sends once it sees
            # the record ends this request's wait.
            released = space.release

        script = space.take_script(self.command, path)
        if script is not None:
            if script.get("delay_ms"):
                time.sleep(script["delay_ms"] / 1000.0)
            action = script.get("action", "respond")
            if action == "hang":
                released.wait(60)
                self.close_without_answer()
                return
            if action == "close":
                self.close_without_answer()
                return
            if action == "hold":
                released.wait(60)
            if "filler_bytes" in script:
                return self.send_filler(script.get("status", 200), script["filler_bytes"],
                                        not script.get("no_length", False), script.get("chunked", False),
                                        script.get("drip_ms", 0), script.get("empty_gzip_members", False))
            if "encoded" in script:
                kind = script["encoded"]
                return self.send(script.get("status", 200), raw=zero_bomb(kind, script["inflated_bytes"]),
                                 content_type="application/octet-stream",
                                 encoding="gzip" if kind == "gzip" else "deflate",
                                 length=not script.get("no_length", False))
            if not any(key in script for key in ("status", "json", "raw_b64")):
                return self.answer(path, body, account, signature_ok, basic)
            shape = {"length": not script.get("no_length", False), "chunks": script.get("chunks", 1),
                     "chunk_delay_ms": script.get("chunk_delay_ms", 0),
                     "hold_after_bytes": script.get("hold_after_bytes"), "released": released,
                     "piece_bytes": script.get("piece_bytes")}
            if "compress" in script:
                raw = (base64.b64decode(script["raw_b64"]) if "raw_b64" in script
                       else json.dumps(script.get("json", {})).encode())
                kind = script["compress"]
                self.send(script.get("status", 200), raw=compressed(raw, kind, script.get("members", 1),
                                                                    script.get("cut")),
                          content_type="application/octet-stream",
                          encoding="gzip" if kind == "gzip" else "deflate", **shape)
            elif "raw_b64" in script:
                self.send(script.get("status", 200), raw=base64.b64decode(script["raw_b64"]),
                          content_type="application/octet-stream", encoding=script.get("encoding"), **shape)
            else:
                self.send(script.get("status", 200), script.get("json", {}), **shape)
            return
        self.answer(path, body, account, signature_ok, basic)

    def answer(self, path, body, account, signature_ok, basic):
        state = self.state
        space = self.space
        method = self.command
        try:
            data = json.loads(body) if body else {}
        except ValueError:
            data = None
        if not isinstance(data, dict):
            return self.send(400, {"error": "the body is not a JSON object"})
        parts = path.split("/")

        if method == "POST" and path == "/accesses/enter":
            with state.lock:
                access = space.next_access
                space.next_access += 1
                space.accesses[str(access)] = data
            return self.send(200, {"id": access})
        if method == "PATCH" and len(parts) == 5 and parts[1] == "accesses" and parts[3] == "user_token":
            ok = urllib.parse.unquote(parts[2]) in space.accesses
            return self.send(200 if ok else 404, {})
        if method == "POST" and path == "/auth/signin":
            with state.lock:
                found = space.accounts.get(data.get("email"))
            if found is None or found["password"] != data.get("password"):
                return self.send(401, {"error": "invalid credentials"})
            return self.send(200, {"access": found["token"]})
        if method == "POST" and path == "/auth/signup":
            email = data.get("email")
            with state.lock:
                if email in space.accounts:
                    return self.send(409, {"error": "exists"})
                token = "token-%d" % (len(space.accounts) + 1)
                space.accounts[email] = new_account(email, data.get("password"), token,
                                                    "id-%d" % (len(space.accounts) + 1), "pending",
                                                    data.get("meta", {}))
            return self.send(200, {"access": token})
        if method == "POST" and path == "/auth/recover":
            return self.send(200, {})
        if method == "POST" and path == "/products/modules/resource/info":
            if not signature_ok:
                return self.send(403, {"error": "bad signature"})
            addon = space.addons.get(data.get("identifier"))
            if addon is None:
                return self.send(404, {"error": "no such add-on"})
            return self.send(200, {"name": addon["name"], "size": addon["size"]})
        if method == "POST" and path == "/products/modules/resource":
            if account is None:
                return self.send(401, {"error": "token refused"})
            if not signature_ok:
                return self.send(403, {"error": "bad signature"})
            addon = space.addons.get(data.get("identifier"))
            if addon is None:
                return self.send(404, {"error": "no such add-on"})
            return self.send(200, raw=addon["data"], content_type="application/octet-stream")
        if method == "POST" and len(parts) == 5 and parts[1] == "v3" and parts[4] == "messages":
            if basic != "api:" + state.mail_key:
                return self.send(401, {"message": "Forbidden"})
            return self.send(200, {"id": "<message@test>", "message": "Queued. Thank you."})

        if path.startswith("/me"):
            if account is None:
                return self.send(401, {"error": "token refused"})
            if method == "GET" and path == "/me":
                return self.send(200, {"id": account["id"], "email": account["email"],
                                       "meta": account["meta"], "status": account["status"]})
            if method == "PATCH" and path == "/me":
                with state.lock:
                    account["meta"] = data.get("meta", {})
                return self.send(200, {})
            if method == "GET" and path == "/me/cloud_sync":
                return self.send(200, {PRODUCT: account["cloud"]})
            if method == "PUT" and path.startswith("/me/cloud_sync/"):
                if not signature_ok:
                    return self.send(403, {"error": "bad signature"})
                with state.lock:
                    account["cloud"]["total_docs"] = data.get("total_docs")
                    account["cloud"]["total_size"] = data.get("total_size")
                return self.send(200, {})
        return self.send(404, {"error": "not found"})


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that went away (a finished test's, or one that closed on
        # purpose) is no error of the service.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)


def parse_form(content_type, body):
    """The parts of a multipart/form-data body in order: the Content-Disposition
    header and the body as UTF-8 text; null for any other body."""
    if not content_type.startswith("multipart/form-data"):
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        parts.append({"disposition": part.get("Content-Disposition", ""),
                      "body": part.get_payload(decode=True).decode("utf-8", "replace"),
                      "headers": sorted(k.lower() for k in part.keys())})
    return parts


def new_account(email, password, token, account_id, status, meta, cloud=None):
    return {"email": email, "password": password, "token": token, "id": account_id, "status": status,
            "meta": meta or {}, "cloud": cloud if cloud is not None else
            {"max_docs": 100, "total_docs": 0, "status": "active"}}


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    # An EC key: made at once even on a loaded machine, where an RSA key can
    # take seconds.
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-addext", "basicConstraints=critical,CA:TRUE"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def make_faulty_certificates(folder, ca_key, ca_cert):
    """{fault: (key, cert)}: expired and other_host signed by the trusted
    certificate, untrusted self-signed."""
    made = {}
    for fault, days, name in (("expired", "-1", "IP:127.0.0.1"), ("other_host", "2", "DNS:other.example")):
        key = os.path.join(folder, fault + ".key")
        request = os.path.join(folder, fault + ".csr")
        cert = os.path.join(folder, fault + ".pem")
        extensions = os.path.join(folder, fault + ".ext")
        with open(extensions, "w") as out:
            out.write("subjectAltName=%s\n" % name)
        subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=" + name.split(":")[1]],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
                        "-CAcreateserial", "-days", days, "-extfile", extensions, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made[fault] = (key, cert)
    untrusted = os.path.join(folder, "untrusted")
    os.mkdir(untrusted)
    made["untrusted"] = make_certificate(untrusted)
    return made


def serve(key, cert):
    """A server of the API over TLS with this certificate, running; returns it."""
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def compressed(data, kind, members=1, cut=None):
    """data compressed as kind ("gzip" in that many members, "deflate" as
    zlib data, "deflate-raw" bare), then cut as the script asks."""
    if kind == "gzip":
        step = max(1, -(-len(data) // members))
        parts = [gzip.compress(data[at:at + step], mtime=0) for at in range(0, len(data), step)] or \
            [gzip.compress(b"", mtime=0)]
    elif kind == "deflate":
        parts = [zlib.compress(data)]
    else:
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        parts = [packer.compress(data) + packer.flush()]
    out = b"".join(parts)
    if cut == "trailer":
        out = out[:-8] if kind == "gzip" else out[:-4]
    elif cut == "half":
        out = out[:len(out) // 2]
    elif cut == "last member half":
        out = b"".join(parts[:-1]) + parts[-1][:len(parts[-1]) // 2]
    return out


BOMBS = {}


def zero_bomb(kind, size):
    """size zero bytes, compressed: one full-flushed deflate block of a MiB of
    zeros repeated (every such block is the same bytes), then the rest."""
    key = (kind, size)
    if key in BOMBS:
        return BOMBS[key]
    import struct
    mib = 1 << 20
    whole, rest = divmod(size, mib)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = packer.compress(bytes(mib)) + packer.flush(zlib.Z_FULL_FLUSH)
    tail = zlib.compressobj(9, zlib.DEFLATED, -15)
    end = tail.compress(bytes(rest)) + tail.flush(zlib.Z_FINISH)
    raw = block * whole + end
    check = 1 if kind == "deflate" else 0
    for _ in range(whole):
        check = zlib.adler32(bytes(mib), check) if kind == "deflate" else zlib.crc32(bytes(mib), check)
    check = zlib.adler32(bytes(rest), check) if kind == "deflate" else zlib.crc32(bytes(rest), check)
    if kind == "gzip":
        data = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff" + raw + struct.pack("<II", check, size & 0xffffffff)
    elif kind == "deflate":
        data = b"\x78\xda" + raw + struct.pack(">I", check)
    else:
        data = raw
    BOMBS[key] = data
    return data


def wait_filler(space):
    """Waits until the last filler answer is sent whole, or has stopped
    moving (its client takes no more) for a second; returns its progress."""
    last, still = -1, 0.0
    while True:
        progress = dict(space.filler)
        if progress["done"] or still >= 1.0:
            return progress
        if progress["sent"] == last:
            still += 0.05
        else:
            last, still = progress["sent"], 0.0
        time.sleep(0.05)


def command(state, line):
    message = json.loads(line)
    cmd = message.get("cmd")
    if cmd == "wait_filler":
        with state.lock:
            space = state.space(message.get("test", ""))
        return wait_filler(space)
    with state.lock:
        if cmd == "clear":
            for space in state.spaces.values():
                space.release.set()
            state.spaces.clear()
            return {}
        space = state.space(message.get("test", ""))
        if cmd == "requests":
            return {"requests": list(space.records)}
        if cmd == "account":
            space.accounts[message["email"]] = new_account(
                message["email"], message.get("password"), message["token"], message.get("id", "id-1"),
                message.get("status", "active"), message.get("meta"), message.get("cloud"))
            return {}
        if cmd == "addon":
            data = base64.b64decode(message.get("data_b64", ""))
            space.addons[message["identifier"]] = {"name": message.get("name", ""), "data": data,
                                                   "size": message.get("size", len(data))}
            return {}
        if cmd == "script":
            space.scripts.append({"method": message["method"], "path": message["path"],
                                  "times": message.get("times", 1), **message})
            return {}
        if cmd == "release":
            # Ends what waits now; a later hold or hang waits for the next.
            space.release.set()
            space.release = threading.Event()
            return {}
    return {"error": "unknown command %r" % cmd}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--signing-key", default="")
    parser.add_argument("--mail-key", default="")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="api-service-")
    key, cert = make_certificate(folder)
    state = State(args.signing_key, args.mail_key)
    Handler.state = state
    server = serve(key, cert)
    faulty = {fault: serve(*pair) for fault, pair in make_faulty_certificates(folder, key, cert).items()}

    print(json.dumps({"port": server.server_address[1], "ca": cert,
                      "tls": {fault: each.server_address[1] for fault, each in faulty.items()}}), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            message = json.loads(line)
        except ValueError:
            print(json.dumps({"error": "not JSON"}), flush=True)
            continue
        if message.get("cmd") == "quit":
            print("{}", flush=True)
            break
        print(json.dumps(command(state, line)), flush=True)
    with state.lock:
        for space in state.spaces.values():
            space.release.set()
    server.shutdown()
    for each in faulty.values():
        each.shutdown()
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
