"""Peers that hold connections open against the real program, beside the
clients that must still be answered: a page ("/"), "/sarv.json", "/admin/"
and a hello on a new WebSocket, each within 2 s, over and over while the
connections are held; and a page streaming from the emulated RSP1A, which
must lose no samples meanwhile.

    hostile_peers.py CASE SERVER FAKE_LIBUSB WORK_DIR [losses-counted]

CASE one-address: 200 connections from 127.0.0.2 to the program over HTTPS,
a quarter of each kind: plain TCP that sends nothing, a TLS handshake and
then nothing, a part of a request line, headers a byte at a time.
CASE many-addresses: 4 connections of those kinds from each of 64 addresses
(a network namespace of their own, joined to the program's by a veth pair),
over plain HTTP.
CASE burst: 100 connections from one address opened at once, as a browser, a
NAT or the quick tunnel's connector may, each then sending its request: every
one is answered, over HTTPS.
CASE slow-readers: 32 connections from each of 127.0.0.2, .3 and .4, more
than the server has workers, each asking for a file of 8 MB over HTTPS with a
small receive buffer, half of them then reading nothing and half reading
512 bytes twice a second: a worker writing to them waits for them. Meanwhile
a reader from 127.0.0.5 takes the same file at its own pace, more slowly than
the server sends it, and must get it whole: a request that finds no worker
free ends a slow reader of the address waiting with the most, not this one.

With losses-counted (a server too slow for real time, such as one built with
a sanitizer) the stream's lost samples are counted, not failed; so are they
when threads waited for a processor more than 1 % of the hold.

A peer whose connection the server closes opens it again 100 ms later, as a
hostile one would. Everything runs in a network namespace of its own
(unshare -n), made for the run and gone with it; without one the script
exits 77 (skipped). Prints what it measured; exits 0 when every check held.
"""

import asyncio
import hashlib
import http.client
import json
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "web", "clients"))
from wsclient import RawWebSocket  # noqa: E402

SKIP = 77
PORT = 8073
SERIAL = "1000AB1234"
ANSWER_S = 2.0      # every probe is answered within this
HOLD_S = 12.0       # longer than the server's 10 s for a request to arrive
REOPEN_S = 0.1
KINDS = ("silent", "tls-silent", "partial", "trickle")
SLOW_KINDS = ("reads-nothing", "reads-slowly")
SLOW_SOURCES = ("127.0.0.2", "127.0.0.3", "127.0.0.4")
SLOW_PER_SOURCE = 32
BIG_FILE = "big.bin"
BIG_BYTES = 8 << 20
VETH = ("vsh0", "vsh1")
SERVER_ADDRESS = "10.45.0.1"


def peer_address(n):
    return "10.45.1.%d" % (n + 1)


# ---- the namespace

def enter_namespace():
    if os.environ.get("VS_HOSTILE_NETNS") == "1":
        return
    for tool in ("unshare", "ip"):
        if shutil.which(tool) is None:
            print("hostile_peers: no %s" % tool, file=sys.stderr)
            sys.exit(SKIP)
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        print("hostile_peers: cannot make a network namespace: %s" % probe.stderr.decode().strip(),
              file=sys.stderr)
        sys.exit(SKIP)
    env = dict(os.environ, VS_HOSTILE_NETNS="1")
    os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


def ip(*args):
    run = subprocess.run(("ip",) + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise RuntimeError("ip %s: %s" % (" ".join(args), run.stderr.strip()))


# ---- the peers that hold connections (a process of their own)

def client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class Holder(threading.Thread):
    """One connection of a kind, opened again whenever the server ends it."""

    def __init__(self, kind, source, target, tls, stop):
        super().__init__(daemon=True)
        self.kind, self.source, self.target, self.tls, self.stop = kind, source, target, tls, stop
        self.opened = 0   # connections that got as far as their kind goes
        self.ended = 0    # of those, ended by the server
        self.tried = threading.Event()

    def open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.kind in SLOW_KINDS:
            # A small window: the server's writes wait for this reader.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((self.source, 0))
        s.settimeout(5)
        s.connect(self.target)
        if self.kind != "silent" and self.tls:
            s = client_context().wrap_socket(s)
        if self.kind == "partial":
            s.sendall(b"GET /index.ht")
        elif self.kind == "trickle":
            s.sendall(b"GET / HTTP/1.1\r\nHost: peer\r\nX-Slow: ")
        elif self.kind in SLOW_KINDS:
            s.sendall(b"GET /" + BIG_FILE.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        return s

    def hold(self, s):
        """Until the server ends the connection, or the run does."""
        if self.kind == "reads-nothing":
            return self.hold_reading_nothing(s)
        s.settimeout(0.5)
        while not self.stop.is_set():
            try:
                if not s.recv(1):
                    return True
            except socket.timeout:
                if self.kind == "trickle":
                    s.sendall(b"a")
            except (OSError, ssl.SSLError):
                return True
            if self.kind == "reads-slowly":
                # 512 bytes at a time, twice a second.
                try:
                    if not s.recv(511):
                        return True
                except (OSError, ssl.SSLError):
                    return True
                if self.stop.wait(0.5):
                    break
        return False

    def hold_reading_nothing(self, s):
        """Never reads: waits for the server to reset or close the
        connection (the answer's bytes are left unread)."""
        watch = select.poll()
        watch.register(s.fileno(), select.POLLRDHUP | select.POLLERR | select.POLLHUP)
        while not self.stop.is_set():
            if watch.poll(500):
                return True
        return False

    def run(self):
        while not self.stop.is_set():
            s = None
            try:
                s = self.open()
                self.opened += 1
                self.tried.set()
                if self.hold(s):
                    self.ended += 1
            except (OSError, ssl.SSLError):
                self.tried.set()
            finally:
                if s is not None:
                    s.close()
            self.stop.wait(REOPEN_S)


def holders_main(case, target_host, count_per_source, sources_text, tls, kinds="hold"):
    """The peers' process: in a namespace of its own it says "in" and waits
    for "go" on standard input (its veth end is then there) before it gives
    it its addresses; then holds its connections and says "up"; at the end
    of standard input prints its counts. kinds: "hold" for connections that
    never finish their request, "slow-read" for readers that read slowly or
    not at all."""
    sources = sources_text.split(",")
    kind_set = SLOW_KINDS if kinds == "slow-read" else KINDS
    if case == "netns":
        # In the namespace now: the veth end may be moved in.
        print("in", flush=True)
        assert sys.stdin.readline().strip() == "go"
        ip("link", "set", "lo", "up")
        for n, source in enumerate(sources):
            ip("addr", "add", source + "/16", "dev", VETH[1])
        ip("link", "set", VETH[1], "up")
    stop = threading.Event()
    holders = []
    for source in sources:
        for n in range(int(count_per_source)):
            holders.append(Holder(kind_set[n % len(kind_set)], source, (target_host, PORT), tls == "tls", stop))
    for h in holders:
        h.start()
    for h in holders:
        h.tried.wait()
    print("up %d" % len(holders), flush=True)
    sys.stdin.read()
    stop.set()
    for h in holders:
        h.join()
    print("held %d opened %d ended %d" % (len(holders), sum(h.opened for h in holders),
                                            sum(h.ended for h in holders)), flush=True)


# ---- the server

class Server:
    def __init__(self, binary, fake_libusb, work, http, webroot=None):
        os.makedirs(work, exist_ok=True)
        args = [binary, "--no-mdns", "--state-dir", os.path.join(work, "state"), "--port", str(PORT)]
        if http:
            args.append("--http")
        if webroot:
            args += ["--webroot", webroot]
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "LD_PRELOAD": fake_libusb,
               "VS_FAKE_USB": "RSP1A:" + SERIAL, "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=1"}
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stderr:
            with self.changed:
                self.lines.append(raw.decode(errors="replace"))
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)  # the end
            self.changed.notify_all()

    def wait_for(self, text):
        with self.changed:
            ok = self.changed.wait_for(lambda: any(l is None or text in l for l in self.lines), 120)
            return ok and any(l is not None and text in l for l in self.lines)

    def log(self):
        return "".join(l for l in self.lines if l is not None)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(120)
        self.wait_for("\0")  # the whole log read
        return code


# ---- the page that streams

class StreamPage(threading.Thread):
    """Selects the receiver, starts it and keeps every "stats" message until
    told to stop; then ends the stream. Its page reads on a task of its own
    (shared.Page), so no message is lost between waits."""

    def __init__(self, base):
        super().__init__(daemon=True)
        self.base = base
        self.stats = []
        self.packets = 0
        self.streaming = threading.Event()
        self.done = threading.Event()
        self.error = None

    def run(self):
        try:
            asyncio.run(self.page())
        except Exception as e:  # reported by the main thread
            self.error = repr(e)
        self.streaming.set()

    async def page(self):
        import websockets
        from shared import Page, edited

        outer = self

        class Counting(Page):
            async def _read(self):
                try:
                    async for raw in self.ws:
                        if isinstance(raw, bytes):
                            outer.packets += 1
                            continue
                        message = json.loads(raw)
                        if message.get("type") == "stats":
                            outer.stats.append((time.monotonic(), message))
                        async with self.changed:
                            self.messages.append(message)
                            self.changed.notify_all()
                except websockets.ConnectionClosed:
                    pass

        options = {"max_size": None}
        if self.base.startswith("wss"):
            options["ssl"] = client_context()
        page = Counting(await websockets.connect(self.base + "/iq", **options))
        await page.ws.send(json.dumps({"type": "hello", "protocol": "vantrel-iq"}))
        await page.wait(lambda m: m["type"] == "devices")
        assert await page.outcome("SelectDevice", serial=SERIAL) == (0, "")
        params = await page.call("GetDeviceParams")
        assert params["err"] == 0, params
        assert await page.outcome("Init", **edited(params, fs_hz=2e6, rf_hz=100.1e6)) == (0, ""), page.messages[-1]
        await page.wait(lambda m: m["type"] == "stream")
        self.streaming.set()
        while not self.done.is_set():
            await asyncio.sleep(0.1)  # the reader task takes what comes meanwhile
        assert await page.outcome("Uninit") == (0, "")
        await page.close()


# ---- the clients that must be answered

def probe_once(base, tls):
    """(what, seconds) of each answer; raises when one did not come."""
    results = []
    host = base.split("://")[1].split(":")[0]
    for path in ("/", "/sarv.json", "/admin/"):
        start = time.monotonic()
        if tls:
            conn = http.client.HTTPSConnection(host, PORT, timeout=ANSWER_S, context=client_context())
        else:
            conn = http.client.HTTPConnection(host, PORT, timeout=ANSWER_S)
        try:
            conn.request("GET", path)
            answer = conn.getresponse()
            answer.read()
            if answer.status != 200:
                raise AssertionError("%s answered %d" % (path, answer.status))
        finally:
            conn.close()
        results.append((path, time.monotonic() - start))
    start = time.monotonic()
    ws = RawWebSocket(PORT, timeout=ANSWER_S, tls=tls)
    try:
        if ws.status != 101:
            raise AssertionError("the upgrade answered %d" % ws.status)
        ws.hello()
    finally:
        ws.close()
    results.append(("hello", time.monotonic() - start))
    return results


def burst(base_port):
    """Opens 100 connections from 127.0.0.3 before any sends its request,
    then a request on each; the failures (none when all were answered)."""
    context = client_context()
    sockets = []
    for _ in range(100):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.3", 0))
        s.settimeout(30)
        s.connect(("127.0.0.1", base_port))
        sockets.append(s)
    failures = []
    for n, s in enumerate(sockets):
        try:
            t = context.wrap_socket(s)
            t.sendall(b"GET /sarv.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            head = t.recv(64)
            if not head.startswith(b"HTTP/1.1 200"):
                failures.append("connection %d answered %r" % (n, head))
            t.close()
        except (OSError, ssl.SSLError) as e:
            failures.append("connection %d: %r" % (n, e))
    return failures


def big_file_webroot(work):
    """The web client's files and one of 8 MB beside them; the web root and
    the file's SHA-256."""
    webroot = os.path.join(work, "webroot")
    shutil.copytree(os.path.join(HERE, "..", "..", "..", "..", "web", "app"), webroot)
    content = os.urandom(BIG_BYTES)
    with open(os.path.join(webroot, BIG_FILE), "wb") as f:
        f.write(content)
    return webroot, hashlib.sha256(content).hexdigest()


class PatientReader(threading.Thread):
    """Takes the big file from 127.0.0.5 in reads of 64 kB 20 ms apart,
    slower than the server sends: the server's worker waits for it."""

    def __init__(self):
        super().__init__(daemon=True)
        self.body = b""
        self.error = None

    def run(self):
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.bind(("127.0.0.5", 0))
            s.settimeout(30)
            s.connect(("127.0.0.1", PORT))
            t = client_context().wrap_socket(s)
            t.sendall(b"GET /" + BIG_FILE.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            got = b""
            while True:
                chunk = t.recv(65536)
                if not chunk:
                    break
                got += chunk
                time.sleep(0.02)  # this reader's pace
            t.close()
            head, _, self.body = got.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                self.error = "answered %r" % head[:60]
        except (OSError, ssl.SSLError) as e:
            self.error = repr(e)


STALL_SHARE = 0.01  # threads runnable without a processor longer than this: no real time promised


def stalled_us():
    """The kernel's CPU pressure: microseconds some thread stood runnable
    without a processor ("some ... total="), or None without it."""
    try:
        with open("/proc/pressure/cpu") as f:
            for word in f.read().split():
                if word.startswith("total="):
                    return int(word[len("total="):])
    except OSError:
        pass
    return None


class RealTimeRun:
    """Whether the machine let the stream keep real time over a stretch: the
    share of it some thread waited for a processor, measured from start to
    end; without the kernel's pressure, the load average against the
    processors this process may use (taskset leaves it fewer than the
    machine has)."""

    def __init__(self):
        self.start_us = stalled_us()
        self.start = time.monotonic()

    def kept(self):
        end_us = stalled_us()
        if self.start_us is None or end_us is None:
            with open("/proc/loadavg") as f:
                return float(f.read().split()[0]) <= len(os.sched_getaffinity(0))
        share = (end_us - self.start_us) / 1e6 / (time.monotonic() - self.start)
        print("threads waited for a processor %.1f%% of the hold" % (100 * share))
        return share <= STALL_SHARE


def hold(case, server, tls, losses_counted, big_sha256=None):
    """Holds the case's connections while a page streams and the probes run;
    the failures (none when every check held)."""
    failures = []
    base = ("wss" if tls else "ws") + "://127.0.0.1:%d" % PORT
    page = StreamPage(base)
    page.start()
    page.streaming.wait(120)
    if page.error or not page.streaming.is_set():
        return ["the streaming page failed: %s" % (page.error or "no stream within 120 s")]

    me = os.path.abspath(__file__)
    if case == "slow-readers":
        holders = subprocess.Popen([sys.executable, me, "holders", "plain", "127.0.0.1", str(SLOW_PER_SOURCE),
                                    ",".join(SLOW_SOURCES), "tls", "slow-read"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    elif tls:
        sources = ["127.0.0.2"]
        holders = subprocess.Popen([sys.executable, me, "holders", "plain", "127.0.0.1", "200", ",".join(sources),
                                    "tls"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    else:
        sources = [peer_address(n) for n in range(64)]
        holders = subprocess.Popen(["unshare", "-n", "--", sys.executable, me, "holders", "netns", SERVER_ADDRESS,
                                    "4", ",".join(sources), "plain"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # Moved only once the holders' namespace exists: before, it would
        # land in this one.
        if holders.stdout.readline().strip() != "in":
            return ["the holders' namespace was not made"]
        ip("link", "set", VETH[1], "netns", str(holders.pid))
        holders.stdin.write("go\n")
        holders.stdin.flush()
    up = holders.stdout.readline().strip()
    if not up.startswith("up "):
        return ["the holders did not come up: %r" % up]
    stats_before = len(page.stats)
    patient = None
    if case == "slow-readers":
        patient = PatientReader()
        patient.start()
    timing = RealTimeRun()

    slowest = {}
    rounds = 0
    end = time.monotonic() + HOLD_S
    while time.monotonic() < end:
        try:
            for what, seconds in probe_once(base.replace("ws", "http", 1), tls):
                slowest[what] = max(slowest.get(what, 0.0), seconds)
                if seconds > ANSWER_S:
                    failures.append("%s answered after %.2f s" % (what, seconds))
        except (OSError, ssl.SSLError, http.client.HTTPException, AssertionError) as e:
            failures.append("round %d: %r" % (rounds, e))
        rounds += 1
        time.sleep(0.2)  # a page's pace; the connections stay held meanwhile
    real_time = timing.kept()

    if patient is not None:
        patient.join(120)
        if patient.error or patient.is_alive():
            failures.append("the reader from 127.0.0.5: %s" % (patient.error or "not done within 120 s"))
        elif len(patient.body) != BIG_BYTES or hashlib.sha256(patient.body).hexdigest() != big_sha256:
            failures.append("the reader from 127.0.0.5 got %d bytes, not the file's %d" % (len(patient.body),
                                                                                       BIG_BYTES))
        else:
            print("the reader from 127.0.0.5 got the whole file")
    holders.stdin.close()
    counts = holders.stdout.read().strip()
    holders.wait(60)
    page.done.set()
    page.join(60)
    during = [m for _, m in page.stats[stats_before:]]
    print("%s: %s; %d rounds; slowest %s" % (case, counts, rounds,
                                             ", ".join("%s %.3f s" % kv for kv in sorted(slowest.items()))))
    print("stream: %d packets, stats during the hold: %s" % (
        page.packets, [(m["raw_bytes"], m["dropped"], m["missed"]) for m in during]))
    if page.error:
        failures.append("the streaming page failed: " + page.error)
    if not during:
        failures.append("no stats while the connections were held")
    elif losses_counted or not real_time:
        print("a slow server, or threads waiting for a processor: samples lost are only counted")
    elif any(m["dropped"] or m["missed"] for m in during):
        failures.append("the stream lost samples while the connections were held")
    return failures


def main():
    if sys.argv[1] == "holders":
        holders_main(*sys.argv[2:8])
        return 0
    case, binary, fake_libusb, work = sys.argv[1:5]
    enter_namespace()
    ip("link", "set", "lo", "up")
    tls = case in ("one-address", "burst", "slow-readers")
    if case == "many-addresses":
        ip("link", "add", VETH[0], "type", "veth", "peer", "name", VETH[1])
        ip("addr", "add", SERVER_ADDRESS + "/16", "dev", VETH[0])
        ip("link", "set", VETH[0], "up")
    webroot, big_sha256 = None, None
    if case == "slow-readers":
        webroot, big_sha256 = big_file_webroot(work)
    server = Server(binary, fake_libusb, work, http=not tls, webroot=webroot)
    try:
        if not server.wait_for("vantrel-sarv: admin page "):
            failures = ["the server did not come up"]
        elif case == "burst":
            failures = burst(PORT)
            print("burst: %d of 100 connections not answered" % len(failures))
        else:
            failures = hold(case, server, tls, sys.argv[5:6] == ["losses-counted"], big_sha256)
    except Exception as e:  # a client that failed: reported with the server's log
        failures = ["%s: %r" % (case, e)]
    return finish(server, failures)


def finish(server, failures):
    """Stops the server and says how the run went: 0 when every check held."""
    code = server.stop()
    log = server.log()
    if code != 0:
        failures.append("the server exited with %d" % code)
    if "Sanitizer" in log or "runtime error" in log:
        failures.append("a sanitizer's report")
    for f in failures[:20]:
        print("FAILED: " + f)
    if failures:
        print("server log:\n" + log[-20000:])
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
