#!/usr/bin/env python3
"""The package's program run as its service runs it: unpacked with dpkg-deb
into a temporary root whose usr/share/vantrel is bound over /usr/share/vantrel
in a mount namespace of its own, started as an unprivileged user (a uid of
no account, no capabilities, no new privileges) with STATE_DIRECTORY set and
every file system read-only but the directory that holds the state directory
(as the unit's ProtectSystem=strict leaves it), on the emulated RSP1A (still
in its boot loader) behind the stand-in libusb.

It must serve the installed web client over HTTPS, upload the bridge
firmware from the installed firmware directory, keep its certificate, key,
token and admin password in STATE_DIRECTORY and nowhere else, let a page see
the receiver, and stop cleanly on SIGTERM.

    installed_run_test.py BUILD_DIR PACKAGE_DIR"""
import hashlib
import os
import pwd
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

from package_files import need_tools, run, skip, the_package, unpack

NAME = "packaging.installed_run"
SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SERIAL = "1000AB1234"
SERVING = "vantrel-sarv: IQ quality up to "
FIRMWARE_BYTES = 6083  # fw_common.bin, the RSP1A's image


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def unused_id():
    """A uid (and gid) that no account has: the program must not need one."""
    for uid in range(61000, 62000):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise SystemExit("no unused uid between 61000 and 62000")


class Log:
    """The server's standard error, read as it comes."""

    def __init__(self, stream):
        self.stream = stream
        self.text = ""

    def wait_for(self, *texts):
        """Reads until every text has appeared; False when the stream ends
        (or a minute passes) first."""
        deadline = time.monotonic() + 60
        while not all(t in self.text for t in texts):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.stream], [], [], left)[0]:
                return False
            chunk = os.read(self.stream.fileno(), 65536)
            if not chunk:
                return all(t in self.text for t in texts)
            self.text += chunk.decode(errors="replace")
        return True

    def read_to_end(self):
        while self.wait_for("\0never\0"):
            pass


def make_firmware_set(directory):
    """A firmware set "own" of one random image and its manifest; returns the
    image."""
    os.makedirs(directory)
    image = os.urandom(FIRMWARE_BYTES)
    with open(os.path.join(directory, "fw_common.bin"), "wb") as f:
        f.write(image)
    with open(os.path.join(directory, "manifest.sha256"), "w") as f:
        f.write(f"{hashlib.sha256(image).hexdigest()}  fw_common.bin\n")
    return image


def uploaded_image(control_log):
    """The bytes the boot loader's RAM writes (vendor request 0x44, wValue the
    offset) carried, as the emulated receiver logged its control transfers."""
    ram = bytearray()
    with open(control_log) as f:
        for line in f:
            fields = line.split()
            if fields[:2] != ["40", "44"] or len(fields) < 6:
                continue
            offset, data = int(fields[2], 16), bytes.fromhex(fields[5])
            ram[len(ram):] = bytes(max(0, offset + len(data) - len(ram)))
            ram[offset:offset + len(data)] = data
    return bytes(ram)


# Runs in the new mount namespace: /usr/share/vantrel becomes the package's.
# Where nothing is installed there is no directory to bind over; a read-only
# overlay on /usr/share, whose upper layer holds only that empty directory,
# makes one. Then the root file system is made read-only, but for the one
# directory that holds what the run may write.
NAMESPACE_SCRIPT = r"""
set -e
package=$1 layer=$2 writable=$3 id=$4
shift 4
if [ ! -d /usr/share/vantrel ]; then
    mount -t overlay overlay -o "lowerdir=$layer:/usr/share" /usr/share
fi
mount --bind "$package/usr/share/vantrel" /usr/share/vantrel
mount --bind "$writable" "$writable"
mount -o remount,bind,ro /
exec setpriv --reuid="$id" --regid="$id" --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all "$@"
"""


def curl(args):
    return subprocess.run(["curl", "-sS", "--max-time", "30"] + args, capture_output=True, check=False)


def mode_owner(path):
    st = os.stat(path)
    return stat.S_IMODE(st.st_mode), st.st_uid


class Layout:
    """The temporary root and what the run reads and writes, all below tmp:
    the unpacked package (with a firmware set and a probe file added), the
    overlay layer that makes a mount point, the stand-in libusb, and the one
    writable directory with the state directory, a HOME and the emulated
    receiver's control log."""

    def __init__(self, tmp, deb, fake_libusb):
        os.chmod(tmp, 0o755)  # the unprivileged user walks through it
        self.root = os.path.join(tmp, "root")
        unpack(deb, self.root)
        self.webapp = os.path.join(self.root, "usr/share/vantrel/webapp")
        self.image = make_firmware_set(os.path.join(self.root, "usr/share/vantrel/firmware/own"))
        # A file only the unpacked web root has: served, it shows which root is served.
        self.probe = f"probe-{os.getpid()}.txt"
        with open(os.path.join(self.webapp, self.probe), "w") as f:
            f.write(f"installed web root {tmp}\n")
        self.layer = os.path.join(tmp, "layer")
        os.makedirs(os.path.join(self.layer, "vantrel"))
        self.libusb = os.path.join(tmp, "lib", "libusb-1.0.so.0")
        os.makedirs(os.path.dirname(self.libusb))
        shutil.copy(fake_libusb, self.libusb)
        os.chmod(self.libusb, 0o755)

        self.uid = unused_id()
        self.writable = os.path.join(tmp, "rw")
        os.mkdir(self.writable, 0o755)
        self.state = self.owned_dir("state")
        # Where the program would turn without STATE_DIRECTORY, writable by
        # its user: it stays empty.
        self.home = self.owned_dir("home")
        # The emulated receiver's record of the control transfers it was sent.
        self.control_log = os.path.join(self.writable, "control.log")
        open(self.control_log, "w").close()
        os.chown(self.control_log, self.uid, self.uid)

    def owned_dir(self, name):
        path = os.path.join(self.writable, name)
        os.mkdir(path, 0o700)
        os.chown(path, self.uid, self.uid)
        return path

    def server_argv(self, port):
        environment = [
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
            f"STATE_DIRECTORY={self.state}",
            f"HOME={self.home}",
            f"LD_PRELOAD={self.libusb}",
            f"VS_FAKE_USB=RSP1A:{SERIAL}:boot:ctllog={self.control_log}",
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
        ]
        return (["unshare", "-m", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT, "namespace",
                 self.root, self.layer, self.writable, str(self.uid), "env", "-i"] + environment +
                [os.path.join(self.root, "usr/bin/vantrel-sarv"), "--port", port, "--no-mdns", "--token-rotate"])


def serve_and_stop(layout):
    """Runs the server until it serves with the RSP1A offered, checks it
    there, stops it with SIGTERM; returns the failures and the log."""
    failures = []
    port = str(free_port())
    server = subprocess.Popen(layout.server_argv(port), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    log = Log(server.stderr)
    try:
        if log.wait_for(SERVING, f"offered: RSP1A {SERIAL}"):
            failures += check_serving(log.text, port, layout)
        else:
            failures.append("the installed server did not come up with the RSP1A offered")
        server.send_signal(signal.SIGTERM)
        log.read_to_end()
        code = server.wait(timeout=60)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
    if code != 0:
        failures.append(f"after SIGTERM the server ended with {code}")
    if not log.text.endswith("vantrel-sarv: stopping\n"):
        failures.append("the log does not end with \"vantrel-sarv: stopping\"")
    return failures, log.text


def main(build_dir, package_dir):
    if os.geteuid() != 0:
        skip(NAME, "needs root to make a mount namespace and change user")
    need_tools(NAME, "unshare", "setpriv", "dpkg-deb", "curl")
    if run(["unshare", "-m", "true"])[0] != 0:
        skip(NAME, "this machine cannot make mount namespaces")
    deb = the_package(NAME, package_dir)
    fake_libusb = os.path.join(build_dir, "fake-libusb", "libusb-1.0.so.0")
    if not os.path.exists(fake_libusb):
        skip(NAME, "the stand-in libusb is not built")

    tmp = tempfile.mkdtemp(prefix="vantrel-installed-")
    try:
        layout = Layout(tmp, deb, fake_libusb)
        failures, log = serve_and_stop(layout)
        failures += check_state(layout)
        if uploaded_image(layout.control_log) != layout.image:
            failures.append("the receiver was not sent the installed firmware set's image")
        if failures:
            print(log, file=sys.stderr)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for failure in failures:
        print(f"{NAME}: {failure}", file=sys.stderr)
    return 1 if failures else 0


def check_serving(log, port, layout):
    """The log's lines about where things were found and kept, the installed
    web root over HTTPS, and a page that sees the receiver."""
    failures = []
    state, webapp, probe = layout.state, layout.webapp, layout.probe
    expected_lines = [
        "(web client /usr/share/vantrel/webapp, WebSocket /iq)",
        f"vantrel-sarv: TLS: made a self-signed certificate {state}/cert.pem",
        f"vantrel-sarv: LAN token made and kept in {state}/lan-token",
        f"vantrel-sarv: admin: password made and kept in {state}/admin-password",
    ]
    failures += [f"the log lacks {line!r}" for line in expected_lines if line not in log]
    if "firmware upload failed" in log:
        failures.append("a firmware upload failed")

    ca = ["--cacert", os.path.join(state, "cert.pem")]
    base = f"https://localhost:{port}"
    page = curl(ca + [f"{base}/"])
    with open(os.path.join(webapp, "index.html"), "rb") as f:
        if page.returncode != 0 or page.stdout != f.read():
            failures.append(f"/ is not the installed index.html: {page.returncode} {page.stderr!r}")
    served = curl(ca + ["-f", f"{base}/{probe}"])
    if served.returncode != 0 or b"installed web root" not in served.stdout:
        failures.append(f"/{probe} of the installed web root was not served: {served.stderr!r}")
    json = curl(ca + [f"{base}/sarv.json"])
    if not json.stdout.startswith(b'{"ws":"/iq"'):
        failures.append(f"/sarv.json answered {json.stdout!r}")

    # A page over wss sees the receiver whose firmware came from the installed set.
    page_client = os.path.join(SOURCE_DIR, "tests/server/startup/clients/page.py")
    client = subprocess.Popen([sys.executable, page_client, port, os.path.join(state, "cert.pem"), SERIAL],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    first = client.stdout.readline()
    if first != "ready\n":
        failures.append(f"the page did not get the RSP1A: {first}{client.stdout.read()}")
    client.kill()
    client.wait()
    return failures


def check_state(layout):
    """The files the run left: in the state directory with the service's modes,
    owned by the user it ran as, and nothing in HOME."""
    failures = []
    state, uid, home = layout.state, layout.uid, layout.home
    wanted = {"cert.pem": 0o644, "key.pem": 0o600, "lan-token": 0o600, "admin-password": 0o600}
    for name, mode in wanted.items():
        path = os.path.join(state, name)
        if not os.path.exists(path):
            failures.append(f"STATE_DIRECTORY has no {name}")
            continue
        got_mode, owner = mode_owner(path)
        if (got_mode, owner) != (mode, uid):
            failures.append(f"{name}: mode {got_mode:o} owner {owner}, want {mode:o} owner {uid}")
    token = os.path.join(state, "lan-token")
    if os.path.exists(token) and len(open(token).read().strip()) < 16:
        failures.append("lan-token holds no token")
    leftovers = [n for n in os.listdir(state) if n.endswith(".new")]
    if leftovers:
        failures.append(f"temporary files left in the state directory: {leftovers}")
    if os.listdir(home):
        failures.append(f"the run wrote into HOME: {os.listdir(home)}")
    return failures


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
