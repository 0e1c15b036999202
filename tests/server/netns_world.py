"""What the network-namespace fixtures of the server's tests share: entering
a namespace of their own (or exiting with the skip code when the machine
cannot make one), the dummy interface that carries their addresses, a test CA
and its leaf certificates, TLS server contexts, listening sockets with their
accept threads, the control socket a test program asks its questions on, and
the DNS handler that sends oversized UDP answers truncated."""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading

SKIP = 77


def enter_namespace(name, flag, unshare_flags, tools):
    """Re-runs the calling script inside `unshare unshare_flags`, marked by the
    environment variable `flag`; returns at once when already inside. Exits
    with SKIP when a tool in `tools`, python3-dnslib or the namespace itself
    is missing."""
    if os.environ.get(flag) == "1":
        return
    if any(shutil.which(tool) is None for tool in tools):
        print("%s: no %s" % (name, " or ".join(tools)), file=sys.stderr)
        sys.exit(SKIP)
    try:
        import dnslib  # noqa: F401
    except ImportError:
        print("%s: python3-dnslib is not installed (make deps)" % name, file=sys.stderr)
        sys.exit(SKIP)
    probe = subprocess.run(["unshare", unshare_flags, "true"], capture_output=True)
    if probe.returncode != 0:
        print("%s: cannot make a namespace: %s" % (name, probe.stderr.decode().strip()), file=sys.stderr)
        sys.exit(SKIP)
    env = dict(os.environ, **{flag: "1"})
    script = os.path.abspath(sys.argv[0])
    os.execvpe("unshare", ["unshare", unshare_flags, "--", sys.executable, script] + sys.argv[1:], env)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bring_up_interface():
    """Loopback up, and vs0 to carry the fixture's addresses: a dummy
    interface where the kernel has the module, else one end of a veth pair."""
    run("ip", "link", "set", "lo", "up")
    if subprocess.run(["ip", "link", "add", "vs0", "type", "dummy"], capture_output=True).returncode != 0:
        run("ip", "link", "add", "vs0", "type", "veth", "peer", "name", "vs0peer")
        run("ip", "link", "set", "vs0peer", "up")
    run("ip", "link", "set", "vs0", "up")


def make_ca(d, subject):
    """d/ca.key and d/ca.pem: a P-256 CA valid for two days."""
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
        "-subj", "/CN=" + subject, "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")


def make_leaf(d, name, sans):
    """d/name.key and d/name.pem, signed by the CA, for the DNS names sans."""
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
        "/CN=" + sans[0], "-keyout", "%s/%s.key" % (d, name), "-out", "%s/%s.csr" % (d, name))
    with open("%s/%s.ext" % (d, name), "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + s for s in sans) + "\n")
    run("openssl", "x509", "-req", "-in", "%s/%s.csr" % (d, name), "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "%s/%s.ext" % (d, name), "-out", "%s/%s.pem" % (d, name))


def server_context(d, cert, tls11=False):
    """A TLS server context for d/cert.pem; tls11: that version only."""
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain("%s/%s.pem" % (d, cert), "%s/%s.key" % (d, cert))
    if tls11:
        c.set_ciphers("DEFAULT:@SECLEVEL=0")
        c.minimum_version = ssl.TLSVersion.TLSv1_1
        c.maximum_version = ssl.TLSVersion.TLSv1_1
    return c


def listen(address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        scope = socket.if_nametoindex("vs0") if address.startswith("fe80") else 0
        s.bind((address, port, 0, scope))
    else:
        s.bind((address, port))
    s.listen(64)
    return s


def accept_loop(sock, on_conn):
    """Calls on_conn(conn, peer) on a thread of its own for every connection."""
    while True:
        try:
            conn, peer = sock.accept()
        except OSError:
            return
        threading.Thread(target=on_conn, args=(conn, peer), daemon=True).start()


def serve_in_background(sock, on_conn):
    threading.Thread(target=accept_loop, args=(sock, on_conn), daemon=True).start()


def start_control(path, on_conn):
    """The control socket at path: each connection goes to on_conn(conn)."""
    ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    ctl.bind(path)
    ctl.listen(8)
    serve_in_background(ctl, lambda conn, peer: on_conn(conn))


def answer_lines(conn, answer):
    """Answers each line the control connection sends with the line
    answer(words) returns (nothing when it returns None), until it closes."""
    f = conn.makefile("rw")
    for line in f:
        out = answer(line.split())
        if out is None:
            continue
        f.write(out + "\n")
        f.flush()
    conn.close()


def dns_pieces():
    """(TruncatingHandler, QuietLogger) for dnslib's DNSServer; dnslib is
    imported here, inside the namespace, after enter_namespace checked it."""
    from dnslib import DNSRecord
    from dnslib.server import DNSHandler

    class TruncatingHandler(DNSHandler):
        """Over UDP, an answer larger than 512 bytes goes as its header with TC
        set and the question kept (a reply without the question is not taken
        as the reply by the resolver), so the resolver asks again over TCP."""

        def get_reply(self, data):
            request = DNSRecord.parse(data)
            packed = self.server.resolver.resolve(request, self).pack()
            if self.protocol == "udp" and len(packed) > 512:
                cut = request.reply()
                cut.header.tc = 1
                packed = cut.pack()
            return packed

    class QuietLogger:
        def __getattr__(self, name):
            return lambda *args: None

    return TruncatingHandler, QuietLogger
