"""The real vantrel-sarv run for the benchmark: under the emulated libusb
(LD_PRELOAD of the build's fake-libusb) with an emulated receiver paced at
its real rate, in a temporary home and state directory, on a port of its
own, over plain HTTP or over HTTPS with the certificate it makes, and, when
asked, confined to a set of processors (as `taskset -c` would)."""

import os
import signal
import socket
import subprocess
import tempfile
import time

SERVING = "vantrel-sarv: IQ quality up to "


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, build_dir, fake_usb="RSP1A:1000AB1234", cpus=None, tls=False, env=None, args=None):
        self.dir = tempfile.TemporaryDirectory(prefix="sarv-bench-")
        self.port = free_port()
        self.cpus = cpus
        self.tls = tls
        self.log_path = os.path.join(self.dir.name, "server.log")
        binary = os.path.join(build_dir, "vantrel-sarv")
        command = [binary, "--port", str(self.port), "--bind", "127.0.0.1", "--no-mdns", "--no-logos",
                   "--state-dir", os.path.join(self.dir.name, "state"), "--max-margin", "lossless"]
        if not tls:
            command.append("--http")
        command += list(args or [])
        environment = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": self.dir.name,
            "LD_PRELOAD": os.path.join(build_dir, "fake-libusb", "libusb-1.0.so.0"),
            "VS_FAKE_USB": fake_usb,
            "VS_FAKE_USB_SPEED": "1",  # the receiver's own pace
        }
        environment.update(env or {})
        self.command = command
        self.environment = environment
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log, preexec_fn=self._confine)
        self.pid = self.process.pid
        self._wait_serving()

    def _confine(self):
        if self.cpus:
            os.sched_setaffinity(0, self.cpus)

    def _wait_serving(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"the server ended ({self.process.returncode}):\n{self.log()}")
            if SERVING in self.log():
                return
            time.sleep(0.05)
        raise RuntimeError(f"the server did not start serving:\n{self.log()}")

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def url(self):
        return f"{'wss' if self.tls else 'ws'}://127.0.0.1:{self.port}/iq"

    def describe(self):
        cores = f"taskset -c {','.join(map(str, sorted(self.cpus)))} " if self.cpus else ""
        return cores + " ".join(self.command[:1] + self.command[1:])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.dir.cleanup()
        return self.process.returncode
