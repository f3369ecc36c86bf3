"""Tests of the gateway simulator itself: run with `python3 -m unittest` in this directory."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

import gateway_sim as gs

HERE = os.path.dirname(os.path.abspath(__file__))


def http(port, data, timeout=3.0):
    """Send raw bytes, read until the server closes; returns (status, body, raw reply)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            out += chunk
    if not out:
        return None, b"", out
    head, _, body = out.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body, out


def post(port, path, body, close=True):
    return http(port, b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: my session\r\n"
                b"Content-Type:application/x-www-form-urlencoded\r\n"
                + (b"Connection: close\r\n" if close else b"")
                + b"Content-Length: %d\r\n\r\n" % len(body) + body)


def enc(data):
    """Form URL-encoding as the client does it (letters, digits, . - _ kept, blank as +)."""
    keep = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_"
    return b"".join(bytes([c]) if c in keep else b"+" if c == 32 else b"%%%02x" % c for c in data)


def login_form(user, password_field, n=20, ip=67305985, mac=b""):
    return (b"username=" + user + b"&password=" + password_field + b"&drop=0&type=2&n=%d" % n
            + b"&mac=" + mac + b"&ip=%d&mbytes=0&minutes=0" % ip)


class ScramblerTest(unittest.TestCase):
    def test_hand_computed_values(self):
        # key "12", text "ab": 'a'^'2' = 0x53 at odd index 1 (low first) -> "C5";
        # 'b'^'1' = 0x53 at even index 0 (high first) -> "5C".
        self.assertEqual(gs.scramble(b"ab", b"12"), b"C55C")
        # key "10" (gateway minute 10), text "123456"; worked out by hand.
        self.assertEqual(gs.scramble(b"123456", b"10"), b"A00CC00EE00G")
        # a byte equal to its key byte gives the two bases, high first at index 0
        self.assertEqual(gs.scramble(b"1", b"1"), b"0@")

    def test_unscramble_inverts_and_rejects_foreign_bytes(self):
        for text, key in [(b"123456", b"10"), (b"\xc3\xdc\xc2\xeb", b"28333333"), (b"", b"7"),
                          (bytes(range(256)), b"9!p@d4")]:
            self.assertEqual(gs.unscramble(gs.scramble(text, key), key), text)
        self.assertIsNone(gs.unscramble(b"A0C", b"10"))      # odd length
        self.assertIsNone(gs.unscramble(b"zz", b"10"))       # outside both nibble ranges

    def test_form_url_decode(self):
        self.assertEqual(gs.form_url_decode(b"a+%3a%3A%b0%"), b"a ::\xb0%")


class SimCase(unittest.TestCase):
    """A simulator in this process on ephemeral ports, gateway clock frozen at 600 s."""

    extra_args = []

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.record_path = os.path.join(self.tmp.name, "rec.jsonl")
        args = gs.build_parser().parse_args(
            ["--ephemeral", "--clock", "600", "--record", self.record_path] + self.extra_args)
        self.gw = gs.Gateway(args)
        self.ports = self.gw.bind_all({k: 0 for k in ("login", "heartbeat", "web", "http",
                                                      "control")})

    def tearDown(self):
        self.gw.shutdown()
        self.tmp.cleanup()

    def control(self, **cmd):
        body = json.dumps(cmd).encode()
        status, reply, _ = http(self.ports["control"], b"POST /control HTTP/1.0\r\n"
                                b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual(status, 200, reply)
        return reply if cmd.get("format") == "lines" else json.loads(reply)

    def records(self, kind):
        return self.control(cmd="records", kind=kind)["records"]


class LoginTest(SimCase):
    def test_default_replies(self):
        self.control(cmd="add_user", name_hex="d5c5c8fd", password_hex="c3dcc2eb")  # GBK
        cases = [
            # (clock, user, password field, n, expected reply)
            (600, b"student", b"A00CC00EE00G", 20, b"1000,289077004400066561,0,0,0"),
            (660, b"student", b"A00CC00EE00G", 20, b"1001,289077004400066561,0,0,0"),  # last minute
            (720, b"student", b"A00CC00EE00G", 20, b"password_error@720"),            # too old
            (600, b"student", b"A00CC00EE00", 20, b"password_error@600"),             # undecodable
            (600, b"nobody", b"A00CC00EE00G", 20, b"username_error"),
            (600, b"\xd5\xc5\xc8\xfd", enc(gs.scramble(b"\xc3\xdc\xc2\xeb", b"10")), 20,
             b"1002,289077004400066561,0,0,0"),
        ]
        for clock, user, pw, n, want in cases:
            with self.subTest(clock=clock, user=user, pw=pw):
                self.control(cmd="set", clock=clock)
                status, body, _ = post(self.ports["login"], b"/cgi-bin/do_login",
                                       login_form(user, pw, n))
                self.assertEqual((status, body), (200, want))
        self.control(cmd="set", min_version=21)
        self.assertEqual(post(self.ports["login"], b"/cgi-bin/do_login",
                              login_form(b"student", b"x"))[1], b"version_error")

    def test_record_holds_raw_bytes_and_decoded_fields(self):
        mac_field = enc(gs.scramble(b"00:11:22:33:44:55", b"10")).upper()  # %XX upper case too
        form = login_form(b"student", b"A00CC00EE00G", mac=mac_field)
        _, _, _ = post(self.ports["login"], b"/cgi-bin/do_login", form)
        rec = self.records("login")[-1]
        raw = bytes.fromhex(rec["raw_hex"])
        self.assertIn(b"\r\nContent-Type:application/x-www-form-urlencoded\r\n", raw)
        self.assertIn(b"\r\nUser-Agent: my session\r\n", raw)
        self.assertTrue(raw.endswith(b"\r\n\r\n" + form))
        self.assertEqual(bytes.fromhex(rec["password_hex"]), b"123456")
        self.assertEqual(bytes.fromhex(rec["mac_hex"]), b"00:11:22:33:44:55")
        self.assertEqual((rec["key_text"], rec["ip_text"], rec["n_text"], rec["uid"]),
                         ("10", "67305985", "20", 1000))
        with open(self.record_path, encoding="utf-8") as fh:
            self.assertEqual(json.loads(fh.readlines()[-1])["raw_hex"], rec["raw_hex"])

    def test_proxy_and_reply_ip_settings(self):
        self.control(cmd="set", proxy=0, reply_ip=0, next_uid=4294967296)
        body = post(self.ports["login"], b"/cgi-bin/do_login",
                    login_form(b"student", b"A00CC00EE00G"))[1]
        self.assertEqual(body, b"4294967296,0,0,0,0")

    def test_logout_and_sessions(self):
        post(self.ports["login"], b"/cgi-bin/do_login", login_form(b"student", b"A00CC00EE00G"))
        lo = lambda form: post(self.ports["login"], b"/cgi-bin/do_logout", form)[1]
        self.assertEqual(lo(b"uid=1000&proxy=1"), b"logout_ok")
        self.assertEqual(lo(b"uid=1000"), b"not_online_error")
        self.assertEqual(lo(b"uid=-1"), b"not_online_error")
        recs = self.records("logout")
        self.assertEqual([(r["uid_text"], r.get("proxy_text")) for r in recs],
                         [("1000", "1"), ("1000", None), ("-1", None)])

    def test_scripted_replies_override_one_request_each(self):
        big = b"x" * 3000
        for body_hex, status in [(b"mac_error".hex(), 200), (b"a\x00b".hex(), 200), ("", 200),
                                 (big.hex(), 200), (b"oops".hex(), 500)]:
            self.control(cmd="push_login", body_hex=body_hex, status=status)
        self.control(cmd="push_logout", body="logout_ok\r\n")
        got = [post(self.ports["login"], b"/cgi-bin/do_login", b"")[:2] for _ in range(6)]
        self.assertEqual(got, [(200, b"mac_error"), (200, b"a\x00b"), (200, b""), (200, big),
                               (500, b"oops"), (200, b"version_error")])
        self.assertEqual(post(self.ports["login"], b"/cgi-bin/do_logout", b"uid=1")[1],
                         b"logout_ok\r\n")
        self.assertTrue(all(r["scripted"] for r in self.records("login")[:5]))

    def test_scripted_close_and_hang(self):
        self.control(cmd="push_login", action="close")
        self.assertEqual(post(self.ports["login"], b"/cgi-bin/do_login", b"")[2], b"")
        self.control(cmd="push_login", action="hang")
        with socket.create_connection(("127.0.0.1", self.ports["login"]), timeout=0.5) as s:
            s.sendall(b"POST /cgi-bin/do_login HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
            with self.assertRaises(socket.timeout):
                s.recv(100)
        self.assertEqual([r["action"] for r in self.records("login")], ["close", "hang"])

    def test_keep_alive_serves_two_requests_on_one_connection(self):
        self.control(cmd="push_login", body="a@1", count=1)
        self.control(cmd="push_login", body="b")
        req = b"POST /cgi-bin/do_login HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.ports["login"]), timeout=2) as s:
            s.sendall(req)
            first = s.recv(65536)
            s.sendall(req)
            second = s.recv(65536)
        self.assertTrue(first.endswith(b"\r\n\r\na@1") and second.endswith(b"\r\n\r\nb"))


class UdpAndWebTest(SimCase):
    def test_heartbeat_recorded(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(struct.pack("<q", 4294967296), ("127.0.0.1", self.ports["heartbeat"]))
        for _ in range(100):
            recs = self.records("heartbeat")
            if recs:
                break
            self.gw.stop.wait(0.02)
        self.assertEqual((recs[0]["data_hex"], recs[0]["uid"]), ("0000000001000000", 4294967296))

    def test_notice_sent_from_chosen_loopback_source(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.settimeout(2)
            port = s.getsockname()[1]
            self.control(cmd="notice", data="0&time_policy_error", port=port, count=2)
            self.control(cmd="notice", data_hex="3126c4e3bac3", port=port, source="127.0.0.2")
            got = [s.recvfrom(4096) for _ in range(3)]
        self.assertEqual([(d, a[0]) for d, a in got],
                         [(b"0&time_policy_error", "127.0.0.1")] * 2
                         + [(b"1&\xc4\xe3\xba\xc3", "127.0.0.2")])
        self.assertEqual(len(self.records("notice")), 3)
        bad = json.dumps({"cmd": "notice", "data": "x", "host": "10.0.0.1"}).encode()
        self.assertEqual(http(self.ports["control"], b"POST / HTTP/1.0\r\nContent-Length: %d\r\n\r\n"
                              % len(bad) + bad)[0], 400)

    def test_pages(self):
        get = lambda port, target: http(port, b"GET " + target + b" HTTP/1.0\r\nHost: x\r\n\r\n")
        status, body, _ = get(self.ports["http"], b"/user_info1.php?uid=1000&r=1700000000")
        self.assertEqual(status, 200)
        for part in (b"1000", b"1700000000", b"app:", b"<img src=\"/images/online.png\""):
            self.assertIn(part, body)
        status, body, raw = get(self.ports["http"], b"/images/online.png")
        self.assertTrue(body.startswith(b"\x89PNG") and b"image/png" in raw)
        pw = gs.scramble(b"123456", b"9!p@d4")
        status, body, _ = get(self.ports["web"], b"/services1.php?checkid=4072&user_login_name=student"
                              b"&user_password=" + enc(pw))
        self.assertIn(b"user_login_name=student", body)
        rec = self.records("web")[-1]
        self.assertEqual((bytes.fromhex(rec["user_password_hex"]), rec["checkid_ok"]),
                         (b"123456", True))
        status, body, _ = get(self.ports["http"], b"/")
        self.assertEqual(body[body.index(b"http://"):][7:17], b"127.0.0.1/")
        self.control(cmd="set_discovery", body="no marker here")
        self.assertEqual(get(self.ports["http"], b"/")[1], b"no marker here")
        self.control(cmd="set_discovery", address="10.1.2.3")
        self.assertIn(b"http://10.1.2.3/", get(self.ports["http"], b"/")[1])
        self.assertEqual(get(self.ports["web"], b"/nothing")[0], 404)

    def test_files_byte_for_byte_and_confined_to_directory(self):
        data = bytes(range(256)) * 40
        with open(os.path.join(self.tmp.name, "tolm3_update.exe"), "wb") as fh:
            fh.write(data)
        self.control(cmd="set", files_dir=self.tmp.name)
        get = lambda target: http(self.ports["http"], b"GET " + target + b" HTTP/1.0\r\n\r\n")
        self.assertEqual(get(b"/files/tolm3_update.exe")[:2], (200, data))
        for bad in (b"/files/missing.sig", b"/files/..%2frec.jsonl", b"/files/%2e%2e", b"/files/"):
            self.assertEqual(get(bad)[0], 404, bad)


class ProcessTest(unittest.TestCase):
    def test_prints_ports_and_stops_on_sigterm(self):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "gateway_sim.py"), "--ephemeral"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            ports = json.loads(proc.stdout.readline())
            self.assertEqual(set(ports), {"login", "heartbeat", "web", "http", "control"})
            self.assertTrue(all(p > 0 for p in ports.values()))
            proc.terminate()
            self.assertEqual(proc.wait(timeout=5), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def test_refuses_non_loopback_host(self):
        self.assertEqual(gs.main(["--host", "0.0.0.0"]), 2)


if __name__ == "__main__":
    unittest.main()
