#!/usr/bin/env python3
"""Loopback stand-in for the campus authentication gateway.

Serves the login and logout scripts, the heartbeat port, the online-information,
self-service and update-file pages, the interception page of the server discovery,
and sends notices to the client's port. Everything it sees and sends is recorded.
A small HTTP control endpoint lets tests script it. Standard library only.

Written from the protocol description alone, never from the client's code, so that
a mistake shared by both sides cannot hide.
"""

import argparse
import base64
import html
import ipaddress
import json
import os
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http import HTTPStatus

MAX_HEADER_BYTES = 64 * 1024
MAX_BODY_BYTES = 4 * 1024 * 1024
IDLE_TIMEOUT_S = 60.0
POLL_S = 0.25

DEMO_USER = (b"student", b"123456")


# ---------------------------------------------------------------- byte helpers

def escape_bytes(data):
    """Lossless readable text: printable ASCII stays, backslash doubles, the rest is \\xNN."""
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def form_url_decode(data):
    """URL-decode a form value: '+' is a blank, %xx in either case; a stray '%' stays."""
    out = bytearray()
    i = 0
    n = len(data)
    while i < n:
        b = data[i]
        if b == 0x2B:
            out.append(0x20)
            i += 1
        elif b == 0x25 and i + 2 < n and _is_hex(data[i + 1]) and _is_hex(data[i + 2]):
            out.append(int(data[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(b)
            i += 1
    return bytes(out)


def _is_hex(b):
    return b in b"0123456789abcdefABCDEF"


def scramble(text, key, high_base=0x30, low_base=0x40):
    """Reference scrambler: key walked from its last byte; pair order by key-index parity."""
    if not key:
        raise ValueError("empty key")
    out = bytearray()
    i = len(key) - 1
    for c in text:
        x = c ^ key[i]
        hi = high_base + (x >> 4)
        lo = low_base + (x & 0x0F)
        out += bytes((hi, lo)) if i % 2 == 0 else bytes((lo, hi))
        i -= 1
        if i < 0:
            i = len(key) - 1
    return bytes(out)


def unscramble(data, key, high_base=0x30, low_base=0x40):
    """Inverse of scramble; None when the bytes cannot have come from it."""
    if not key or len(data) % 2:
        return None
    out = bytearray()
    i = len(key) - 1
    for j in range(0, len(data), 2):
        a, b = data[j], data[j + 1]
        hi, lo = (a, b) if i % 2 == 0 else (b, a)
        hn, ln = hi - high_base, lo - low_base
        if not (0 <= hn <= 15 and 0 <= ln <= 15):
            return None
        out.append(((hn << 4) | ln) ^ key[i])
        i -= 1
        if i < 0:
            i = len(key) - 1
    return bytes(out)


def minute_key(gateway_time):
    return str(int(gateway_time) // 60).encode("ascii")


def parse_form(body):
    """Split a form body on '&' and the first '='; the first occurrence of a key wins.
    Values stay raw (as sent)."""
    fields = {}
    for part in body.split(b"&"):
        k, sep, v = part.partition(b"=")
        if k not in fields:
            fields[k] = v if sep else b""
    return fields


def to_int(data, default=None):
    try:
        return int(data.decode("ascii").strip())
    except (ValueError, UnicodeDecodeError, AttributeError):
        return default


def signed64(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= (1 << 63) else v


def tiny_png():
    """A 2x2 light-blue PNG, made here so no binary file needs shipping."""
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\xcc\xe6\xff" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def loopback_only(host):
    try:
        return ipaddress.IPv4Address(host) in ipaddress.IPv4Network("127.0.0.0/8")
    except ValueError:
        return False


# ---------------------------------------------------------------- record helpers

def record_to_json(rec):
    out = {}
    for k, v in rec.items():
        if isinstance(v, (bytes, bytearray)):
            out[k + "_hex"] = bytes(v).hex()
            out[k + "_text"] = escape_bytes(v)
        else:
            out[k] = v
    return out


def record_to_line(rec):
    """One line of key=value tokens; every value is the hex of its bytes (text as ASCII/UTF-8,
    true/false as 1/0, lists and maps as JSON). Absent and null fields are left out."""
    toks = []
    for k, v in rec.items():
        if v is None:
            continue
        if isinstance(v, (bytes, bytearray)):
            b = bytes(v)
        elif isinstance(v, bool):
            b = b"1" if v else b"0"
        elif isinstance(v, (int, float, str)):
            b = str(v).encode("utf-8")
        else:
            b = json.dumps(v).encode("utf-8")
        toks.append("%s=%s" % (k, b.hex()))
    return " ".join(toks)


def body_from(spec, prefix="body"):
    """Bytes from a control request: <prefix>_hex (exact bytes), <prefix>_b64, or <prefix> (UTF-8)."""
    if spec.get(prefix + "_hex") is not None:
        return bytes.fromhex(spec[prefix + "_hex"])
    if spec.get(prefix + "_b64") is not None:
        return base64.b64decode(spec[prefix + "_b64"])
    if spec.get(prefix) is not None:
        return spec[prefix].encode("utf-8")
    return None


# ---------------------------------------------------------------- raw HTTP

class HttpRequest:
    def __init__(self, raw, head, body):
        self.raw = raw
        self.body = body
        lines = head.split(b"\r\n")
        parts = lines[0].split(b" ")
        self.method = parts[0] if parts else b""
        self.target = parts[1] if len(parts) > 1 else b""
        self.version = parts[2] if len(parts) > 2 else b"HTTP/1.0"
        self.header_lines = lines[1:]
        self.headers = {}
        for line in self.header_lines:
            name, _, value = line.partition(b":")
            self.headers.setdefault(name.strip().lower(), value.strip())
        path, _, query = self.target.partition(b"?")
        self.path = path
        self.query = query

    def keep_alive(self):
        conn = self.headers.get(b"connection", b"").lower()
        if self.version == b"HTTP/1.1":
            return conn != b"close"
        return conn == b"keep-alive"


class Conn:
    """Reads requests off one client connection, polling so the sim can stop."""

    def __init__(self, sock, stop):
        self.sock = sock
        self.stop = stop
        self.buf = b""
        sock.settimeout(POLL_S)

    def _fill(self):
        idle = 0.0
        while not self.stop.is_set():
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                idle += POLL_S
                if idle >= IDLE_TIMEOUT_S:
                    return False
                continue
            except OSError:
                return False
            if not chunk:
                return False
            self.buf += chunk
            return True
        return False

    def read_request(self):
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > MAX_HEADER_BYTES or not self._fill():
                return None
        end = self.buf.index(b"\r\n\r\n") + 4
        head = self.buf[:end - 4]
        req = HttpRequest(b"", head, b"")
        if req.headers.get(b"expect", b"").lower() == b"100-continue":
            self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
        if req.headers.get(b"transfer-encoding", b"").lower() == b"chunked":
            body, used = self._read_chunked(end)
            if body is None:
                return None
        else:
            length = to_int(req.headers.get(b"content-length", b"0"), 0)
            if length < 0 or length > MAX_BODY_BYTES:
                return None
            while len(self.buf) < end + length:
                if not self._fill():
                    return None
            body, used = self.buf[end:end + length], end + length
        raw = self.buf[:used]
        self.buf = self.buf[used:]
        return HttpRequest(raw, head, body)

    def _read_chunked(self, pos):
        body = b""
        while True:
            line, pos = self._line(pos)
            if line is None:
                return None, 0
            try:
                size = int(line.split(b";")[0].strip() or b"0", 16)
            except ValueError:
                return None, 0
            if size == 0:
                while True:  # trailer lines up to the empty one
                    line, pos = self._line(pos)
                    if line is None:
                        return None, 0
                    if not line:
                        return body, pos
            while len(self.buf) < pos + size + 2:
                if not self._fill():
                    return None, 0
            body += self.buf[pos:pos + size]
            pos += size + 2
            if len(body) > MAX_BODY_BYTES:
                return None, 0

    def _line(self, pos):
        while self.buf.find(b"\r\n", pos) < 0:
            if len(self.buf) - pos > MAX_HEADER_BYTES or not self._fill():
                return None, pos
        eol = self.buf.index(b"\r\n", pos)
        return self.buf[pos:eol], eol + 2

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            return False

    def hang(self):
        """Accept the request but never answer: wait for the peer to give up or the sim to stop."""
        while not self.stop.is_set():
            try:
                if not self.sock.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return


def http_response(status, body, content_type=b"text/html", keep_alive=True, extra=()):
    try:
        reason = HTTPStatus(status).phrase.encode("ascii")
    except ValueError:
        reason = b"Status"
    head = [b"HTTP/1.1 %d %s" % (status, reason),
            b"Content-Type: " + content_type,
            b"Content-Length: %d" % len(body),
            b"Connection: " + (b"keep-alive" if keep_alive else b"close")]
    head.extend(extra)
    return b"\r\n".join(head) + b"\r\n\r\n" + body


class _TcpServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    request_queue_size = 64


def start_tcp(host, port, handler_fn, stop):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            handler_fn(Conn(self.request, stop), self.client_address)
    server = _TcpServer((host, port), Handler)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                     daemon=True).start()
    return server


# ---------------------------------------------------------------- the gateway

class Gateway:
    def __init__(self, args):
        self.args = args
        self.host = args.host
        self.lock = threading.RLock()
        self.stop = threading.Event()
        self.records = []
        self.seq = 0
        self.record_file = open(args.record, "a", encoding="utf-8") if args.record else None
        self.skew = args.skew
        self.clock = args.clock
        self.high_base = args.high_base
        self.low_base = args.low_base
        self.proxy = args.proxy
        self.reply_ip = args.reply_ip
        self.next_uid = args.uid_start
        self.min_version = args.min_version
        self.self_service_key = os.fsencode(args.self_service_key)
        self.checkid = args.checkid
        self.files_dir = args.files_dir
        self.users = {}
        if not args.no_demo_user:
            self.users[DEMO_USER[0]] = DEMO_USER[1]
        for spec in args.user or []:
            name, _, pw = os.fsencode(spec).partition(b":")
            self.users[name] = pw
        for spec in args.user_hex or []:
            name, _, pw = spec.partition(":")
            self.users[bytes.fromhex(name)] = bytes.fromhex(pw)
        self.online = {}
        self.scripts = {"login": [], "logout": [], "web": []}
        self.discovery = self._discovery_page(args.discovery_address or args.host)
        self.png = tiny_png()
        self.servers = {}
        self.ports = {}

    # -- time and records

    def gateway_time(self):
        with self.lock:
            if self.clock is not None:
                return int(self.clock)
            return int(time.time() + self.skew)

    def record(self, kind, **fields):
        with self.lock:
            self.seq += 1
            rec = {"seq": self.seq, "t": round(time.time(), 3), "kind": kind}
            rec.update(fields)
            self.records.append(rec)
            if self.record_file:
                self.record_file.write(json.dumps(record_to_json(rec)) + "\n")
                self.record_file.flush()
        return rec

    def pop_script(self, which):
        with self.lock:
            q = self.scripts[which]
            return q.pop(0) if q else None

    @staticmethod
    def _discovery_page(address):
        return (b"<html><head><title>Authentication required</title></head><body>"
                b"<p>Please log in first.</p>"
                b"<a href=\"http://" + address.encode("ascii") + b"/portal/index.html\">portal</a>"
                b"</body></html>")

    # -- start-up

    def bind_all(self, ports, demo=False):
        s = self.stop
        self.servers["login"] = start_tcp(self.host, ports["login"], self.serve_login, s)
        self.servers["web"] = start_tcp(self.host, ports["web"],
                                        lambda c, a: self.serve_web(c, a, "web"), s)
        try:
            self.servers["http"] = start_tcp(self.host, ports["http"],
                                             lambda c, a: self.serve_web(c, a, "http"), s)
        except OSError as e:
            if not demo:
                raise
            for fallback in (8080, 0):
                try:
                    self.servers["http"] = start_tcp(self.host, fallback,
                                                     lambda c, a: self.serve_web(c, a, "http"), s)
                    break
                except OSError:
                    if fallback == 0:
                        raise
            sys.stderr.write("gateway-sim: cannot bind HTTP port %d (%s); serving it on %d instead\n"
                             % (ports["http"], e, self.servers["http"].server_address[1]))
        self.servers["control"] = start_tcp(self.host, ports["control"], self.serve_control, s)
        hb = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        hb.bind((self.host, ports["heartbeat"]))
        hb.settimeout(POLL_S)
        self.heartbeat_sock = hb
        threading.Thread(target=self.serve_heartbeat, daemon=True).start()
        self.ports = {k: v.server_address[1] for k, v in self.servers.items()}
        self.ports["heartbeat"] = hb.getsockname()[1]
        return self.ports

    def shutdown(self):
        self.stop.set()
        for srv in self.servers.values():
            srv.shutdown()
            srv.server_close()
        self.heartbeat_sock.close()
        if self.record_file:
            self.record_file.close()
            self.record_file = None

    # -- login and logout

    def serve_login(self, conn, peer):
        while True:
            req = conn.read_request()
            if req is None:
                return
            path = req.path
            if path == b"/cgi-bin/do_login":
                rec = self.handle_login(req, peer)
            elif path == b"/cgi-bin/do_logout":
                rec = self.handle_logout(req, peer)
            else:
                rec = {"server": "login", "peer": peer[0], "peer_port": peer[1], "raw": req.raw,
                       "method": req.method, "path": req.path, "status": 404,
                       "reply": b"not found", "action": "reply"}
                self.record("login_other", **rec)
            if not self._answer(conn, req, rec):
                return

    def _answer(self, conn, req, rec):
        action = rec.get("action", "reply")
        if action == "hang":
            conn.hang()
            return False
        if action == "close":
            return False
        keep = req.keep_alive()
        if not conn.send(http_response(rec.get("status", 200), rec.get("reply", b""),
                                       keep_alive=keep)):
            return False
        return keep

    def _scripted(self, which, rec):
        item = self.pop_script(which)
        if item is None:
            return False
        rec["scripted"] = True
        rec["action"] = item["action"]
        rec["status"] = item["status"]
        rec["reply"] = item["body"]
        return True

    def handle_login(self, req, peer):
        f = parse_form(req.body)
        gtime = self.gateway_time()
        with self.lock:
            high, low = self.high_base, self.low_base
            users = dict(self.users)
        username = f.get(b"username", b"")
        pw_field = f.get(b"password", b"")
        mac_field = f.get(b"mac", b"")
        pw_scr = form_url_decode(pw_field)
        mac_scr = form_url_decode(mac_field)
        known = username in users
        # The client keys by the gateway minute it believes in; accept this one and the last.
        key = None
        password = None
        password_ok = False
        for k in (minute_key(gtime), minute_key(gtime - 60)):
            pw = unscramble(pw_scr, k, high, low)
            if password is None and pw is not None:
                key, password = k, pw
            if known and pw is not None and pw == users[username]:
                key, password, password_ok = k, pw, True
                break
        if key is None:
            key = minute_key(gtime)
        mac = unscramble(mac_scr, key, high, low)
        n = to_int(f.get(b"n", b""))
        ip_value = to_int(f.get(b"ip", b""), 0) & 0xFFFFFFFF
        rec = {
            "server": "login", "peer": peer[0], "peer_port": peer[1], "method": req.method, "path": req.path, "raw": req.raw,
            "body": req.body, "username": username, "password_field": pw_field,
            "password_scrambled": pw_scr, "password": password, "password_ok": password_ok,
            "mac_field": mac_field, "mac": mac, "key": key, "gateway_time": gtime,
            "ip": f.get(b"ip"), "drop": f.get(b"drop"), "type": f.get(b"type"), "n": f.get(b"n"),
            "mbytes": f.get(b"mbytes"), "minutes": f.get(b"minutes"), "user_known": known,
            "scripted": False, "action": "reply", "status": 200,
        }
        if not self._scripted("login", rec):
            with self.lock:
                if n is None or n < self.min_version:
                    rec["result"] = "version_error"
                    rec["reply"] = b"version_error"
                elif not known:
                    rec["result"] = "username_error"
                    rec["reply"] = b"username_error"
                elif not password_ok:
                    rec["result"] = "password_error"
                    rec["reply"] = b"password_error@%d" % gtime
                else:
                    uid = self.next_uid
                    self.next_uid += 1
                    self.online[uid] = username
                    client_ip = ip_value if self.reply_ip is None else self.reply_ip & 0xFFFFFFFF
                    second = signed64((client_ip << 32) | (self.proxy & 0xFFFFFFFF))
                    rec["result"] = "ok"
                    rec["uid"] = uid
                    rec["reply"] = b"%d,%d,0,0,0" % (uid, second)
        self.record("login", **rec)
        return rec

    def handle_logout(self, req, peer):
        f = parse_form(req.body)
        uid = to_int(f.get(b"uid", b""))
        rec = {"server": "login", "peer": peer[0], "peer_port": peer[1], "method": req.method,
               "path": req.path, "raw": req.raw, "body": req.body, "uid": f.get(b"uid"), "proxy": f.get(b"proxy"),
               "scripted": False, "action": "reply", "status": 200}
        if not self._scripted("logout", rec):
            with self.lock:
                if uid is not None and uid in self.online:
                    del self.online[uid]
                    rec["result"] = "logout_ok"
                else:
                    rec["result"] = "not_online_error"
            rec["reply"] = rec["result"].encode("ascii")
        self.record("logout", **rec)
        return rec

    # -- heartbeat

    def serve_heartbeat(self):
        while not self.stop.is_set():
            try:
                data, peer = self.heartbeat_sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            uid = struct.unpack("<q", data)[0] if len(data) == 8 else None
            self.record("heartbeat", peer=peer[0], peer_port=peer[1], data=data,
                        length=len(data), uid=uid)

    # -- web pages

    def serve_web(self, conn, peer, name):
        while True:
            req = conn.read_request()
            if req is None:
                return
            rec = {"server": name, "peer": peer[0], "peer_port": peer[1], "method": req.method,
                   "raw": req.raw, "path": req.path, "query": req.query,
                   "scripted": False, "action": "reply", "status": 200}
            ctype = b"text/html; charset=utf-8"
            if not self._scripted("web", rec):
                ctype = self.web_page(req, rec)
            self.record("web", **{k: v for k, v in rec.items() if k != "reply"},
                        reply_length=len(rec.get("reply", b"")))
            if rec["action"] == "hang":
                conn.hang()
                return
            if rec["action"] == "close":
                return
            keep = req.keep_alive()
            if not conn.send(http_response(rec["status"], rec["reply"], ctype, keep)):
                return
            if not keep:
                return

    def web_page(self, req, rec):
        path = req.path
        q = {}
        for part in req.query.split(b"&"):
            k, _, v = part.partition(b"=")
            q.setdefault(k, v)
        base = path.rsplit(b"/", 1)[-1]
        if base == b"user_info1.php":
            uid, r = q.get(b"uid", b""), q.get(b"r", b"")
            rec["uid"], rec["r"] = uid, r
            esc = lambda b: html.escape(b.decode("latin-1")).encode("latin-1")
            rec["reply"] = (
                b"<html><head><meta charset=\"utf-8\"><title>Online</title></head><body>"
                b"<h3>\xe5\x9c\xa8\xe7\xba\xbf\xe4\xbf\xa1\xe6\x81\xaf</h3>"
                b"<img src=\"/images/online.png\" alt=\"online\">"
                b"<p>uid=<span id=\"uid\">" + esc(uid) + b"</span></p>"
                b"<p>r=<span id=\"r\">" + esc(r) + b"</span></p>"
                b"<p><a href=\"app:refresh\">refresh</a> "
                b"<a href=\"/help.html\">help</a></p></body></html>")
            return b"text/html; charset=utf-8"
        if base == b"online.png" or path == b"/images/online.png":
            rec["reply"] = self.png
            return b"image/png"
        if base == b"help.html":
            rec["reply"] = b"<html><body><p id=\"help\">help page</p></body></html>"
            return b"text/html; charset=utf-8"
        if base == b"services1.php":
            pw_field = q.get(b"user_password", b"")
            rec["checkid"] = q.get(b"checkid")
            rec["checkid_ok"] = q.get(b"checkid") == self.checkid.encode("ascii")
            rec["user_login_name"] = q.get(b"user_login_name")
            rec["user_password_field"] = pw_field
            rec["user_password"] = unscramble(form_url_decode(pw_field), self.self_service_key,
                                              self.high_base, self.low_base)
            text = escape_bytes(req.query)
            rec["reply"] = (b"<html><head><title>Self-service</title></head><body>"
                            b"<p>query: <span id=\"query\">"
                            + html.escape(text).encode("ascii") + b"</span></p></body></html>")
            return b"text/html; charset=utf-8"
        if path.startswith(b"/files/"):
            return self.serve_file(path[len(b"/files/"):], rec)
        if path == b"/":
            with self.lock:
                rec["reply"] = self.discovery
            return b"text/html"
        rec["status"] = 404
        rec["reply"] = b"<html><body>404 not found</body></html>"
        return b"text/html"

    def serve_file(self, name_enc, rec):
        name = os.fsdecode(urllib.parse.unquote_to_bytes(name_enc))
        rec["file"] = name
        with self.lock:
            files_dir = self.files_dir
        # One plain component only: nothing outside the directory is ever served.
        if (not files_dir or not name or name in (".", "..") or "/" in name or "\0" in name):
            full = None
        else:
            full = os.path.join(files_dir, name)
        try:
            if full is None or not os.path.isfile(full):
                raise FileNotFoundError
            with open(full, "rb") as fh:
                rec["reply"] = fh.read()
            return b"application/octet-stream"
        except OSError:
            rec["status"] = 404
            rec["reply"] = b"<html><body>404 not found</body></html>"
            return b"text/html"

    # -- notices

    def send_notice(self, data, host, port, source, count):
        for h in (host, source):
            if not loopback_only(h):
                raise ValueError("notice addresses must be in 127.0.0.0/8: %s" % h)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((source, 0))
            src = sock.getsockname()
            for i in range(count):
                err = None
                try:
                    sock.sendto(data, (host, port))
                except OSError as e:
                    err = str(e)
                self.record("notice", data=data, dest=host, dest_port=port, source=src[0],
                            source_port=src[1], index=i, error=err)
        finally:
            sock.close()
        return src

    # -- control

    def serve_control(self, conn, peer):
        while True:
            req = conn.read_request()
            if req is None:
                return
            try:
                cmd = json.loads(req.body.decode("utf-8") or "{}")
                if not cmd.get("cmd"):
                    cmd["cmd"] = req.path.decode("ascii").strip("/")
                body, ctype = self.control(cmd)
                status = 200
            except Exception as e:  # noqa: BLE001 - any bad command is the caller's error
                body = json.dumps({"ok": False, "error": "%s: %s" % (type(e).__name__, e)})
                body, ctype, status = body.encode("utf-8"), b"application/json", 400
            keep = req.keep_alive()
            conn.send(http_response(status, body, ctype, keep))
            if cmd.get("cmd") == "shutdown" and status == 200:
                threading.Thread(target=self._stop_soon, daemon=True).start()
                return
            if not keep:
                return

    def _stop_soon(self):
        time.sleep(0.05)
        self.stop.set()

    def control(self, c):
        name = c["cmd"]
        ok = lambda **kw: (json.dumps(dict(ok=True, **kw)).encode("utf-8"), b"application/json")
        if name == "ping":
            return ok(ports=self.ports, gateway_time=self.gateway_time())
        if name == "set":
            with self.lock:
                if "skew" in c:
                    self.skew = float(c["skew"])
                if "clock" in c:
                    self.clock = None if c["clock"] is None else int(c["clock"])
                if "proxy" in c:
                    self.proxy = int(c["proxy"])
                if "reply_ip" in c:
                    self.reply_ip = None if c["reply_ip"] is None else int(c["reply_ip"])
                if "next_uid" in c:
                    self.next_uid = int(c["next_uid"])
                if "min_version" in c:
                    self.min_version = int(c["min_version"])
                files_dir = body_from(c, "files_dir")
                if files_dir is not None:
                    self.files_dir = os.fsdecode(files_dir)
                if "self_service_key" in c:
                    self.self_service_key = body_from(c, "self_service_key")
            return ok(gateway_time=self.gateway_time())
        if name == "clock":
            return ok(gateway_time=self.gateway_time())
        if name == "add_user":
            user, pw = body_from(c, "name"), body_from(c, "password") or b""
            if user is None:
                raise ValueError("name missing")
            with self.lock:
                self.users[user] = pw
            return ok()
        if name == "remove_user":
            with self.lock:
                self.users.pop(body_from(c, "name"), None)
            return ok()
        if name == "add_session":
            with self.lock:
                self.online[int(c["uid"])] = body_from(c, "name") or b""
            return ok()
        if name == "online":
            with self.lock:
                return ok(online={str(k): escape_bytes(v) for k, v in self.online.items()})
        if name in ("push_login", "push_logout", "push_web"):
            item = {"body": body_from(c) or b"", "status": int(c.get("status", 200)),
                    "action": c.get("action", "reply")}
            if item["action"] not in ("reply", "hang", "close"):
                raise ValueError("action must be reply, hang or close")
            with self.lock:
                for _ in range(int(c.get("count", 1))):
                    self.scripts[name[5:]].append(dict(item))
            return ok(queued=len(self.scripts[name[5:]]))
        if name == "clear_scripts":
            with self.lock:
                for q in self.scripts.values():
                    q.clear()
            return ok()
        if name == "notice":
            data = body_from(c, "data")
            if data is None:
                raise ValueError("data missing")
            src = self.send_notice(data, c.get("host", "127.0.0.1"), int(c.get("port", 10333)),
                                   c.get("source", self.host), int(c.get("count", 1)))
            return ok(source=src[0], source_port=src[1])
        if name == "set_discovery":
            page = body_from(c)
            if page is None:
                page = self._discovery_page(c.get("address", self.host))
            with self.lock:
                self.discovery = page
            return ok()
        if name == "reset":
            with self.lock:
                self.records.clear()
                if c.get("all"):
                    self.online.clear()
                    for q in self.scripts.values():
                        q.clear()
            return ok()
        if name == "records":
            kind = c.get("kind")
            with self.lock:
                recs = [r for r in self.records if not kind or r["kind"] == kind]
            if c.get("format") == "lines":
                text = "".join(record_to_line(r) + "\n" for r in recs)
                return text.encode("ascii"), b"text/plain"
            return ok(records=[record_to_json(r) for r in recs])
        if name == "shutdown":
            return ok()
        raise ValueError("unknown command %r" % name)


# ---------------------------------------------------------------- main

def build_parser():
    p = argparse.ArgumentParser(description="Loopback gateway simulator for tolm3 tests and demos.")
    p.add_argument("--host", default="127.0.0.1", help="address to bind (127.0.0.0/8 only)")
    p.add_argument("--login-port", type=int, default=None, help="default 3333")
    p.add_argument("--heartbeat-port", type=int, default=None, help="default 3335")
    p.add_argument("--web-port", type=int, default=None, help="default 8800")
    p.add_argument("--http-port", type=int, default=None, help="default 80")
    p.add_argument("--control-port", type=int, default=None, help="default 0")
    p.add_argument("--ephemeral", action="store_true", help="every port 0 unless given")
    p.add_argument("--record", help="append every event as a JSON line to this file")
    p.add_argument("--skew", type=float, default=0.0, help="gateway clock minus real clock, s")
    p.add_argument("--clock", type=int, default=None, help="freeze the gateway clock at this time")
    p.add_argument("--high-base", type=lambda s: int(s, 0), default=0x30)
    p.add_argument("--low-base", type=lambda s: int(s, 0), default=0x40)
    p.add_argument("--user", action="append", help="NAME:PASSWORD (bytes as given)")
    p.add_argument("--user-hex", action="append", help="HEXNAME:HEXPASSWORD")
    p.add_argument("--no-demo-user", action="store_true", help="leave out student/123456")
    p.add_argument("--uid-start", type=int, default=1000)
    p.add_argument("--proxy", type=int, default=1, help="low half of the success reply's 2nd number")
    p.add_argument("--reply-ip", type=int, default=None,
                   help="high half of the 2nd number (default: the form's ip)")
    p.add_argument("--min-version", type=int, default=0, help="n below this gets version_error")
    p.add_argument("--self-service-key", default="9!p@d4")
    p.add_argument("--checkid", default="4072")
    p.add_argument("--files-dir", default=None, help="directory served under /files/")
    p.add_argument("--discovery-address", default=None,
                   help="address named on the interception page (default: --host)")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="stop when stdin closes (the parent test process went away)")
    p.add_argument("--demo", action="store_true",
                   help="real default ports on 127.0.0.1; HTTP falls back when 80 is refused")
    return p


def main(argv=None):
    args = build_parser().parse_args(argv)
    if not loopback_only(args.host):
        sys.stderr.write("gateway-sim: --host must be in 127.0.0.0/8\n")
        return 2
    defaults = {"login": 3333, "heartbeat": 3335, "web": 8800, "http": 80, "control": 0}
    ports = {}
    for k, d in defaults.items():
        given = getattr(args, k + "_port")
        ports[k] = given if given is not None else (0 if args.ephemeral else d)
    gw = Gateway(args)
    try:
        actual = gw.bind_all(ports, demo=args.demo)
    except OSError as e:
        sys.stderr.write("gateway-sim: cannot bind: %s\n" % e)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: gw.stop.set())
    signal.signal(signal.SIGINT, lambda *_: gw.stop.set())
    sys.stdout.write(json.dumps(actual) + "\n")
    sys.stdout.flush()
    if args.demo:
        sys.stderr.write("gateway-sim: demo gateway on %s, user student / 123456, ports %s\n"
                         % (args.host, json.dumps(actual)))
    if args.exit_on_stdin_eof:
        def watch():
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            gw.stop.set()
        threading.Thread(target=watch, daemon=True).start()
    while not gw.stop.wait(POLL_S):
        pass
    gw.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
