"""The driver's side of pages.py: client processes started, told and read
one JSON line at a time, kept off the server's processors when the server
is confined to some."""

import json
import os
import subprocess

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages.py")
PYTHON = "/usr/bin/python3"  # Debian's, with python3-websockets


class PageProcess:
    def __init__(self, role, url, count, settings, avoid_cpus=None):
        self.role = role
        self.count = count
        cpus = None
        if avoid_cpus:
            cpus = set(os.sched_getaffinity(0)) - set(avoid_cpus) or None
        self.process = subprocess.Popen([PYTHON, PAGES, role, url, str(count), json.dumps(settings)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                        preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        self.pid = self.process.pid
        self.facts = None

    def tell(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def answer(self):
        line = self.process.stdout.readline()
        if not line:
            code = self.process.wait()
            raise RuntimeError(f"{self.role} pages ended ({code}) without answering")
        return json.loads(line)

    def ready(self):
        self.facts = self.answer()
        return self.facts

    def close(self):
        if self.process.poll() is None:
            try:
                self.tell("quit")
                self.process.wait(60)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


class PageSet:
    """Every client process of one run; pages are added in steps."""

    def __init__(self, url, avoid_cpus=None):
        self.url = url
        self.avoid = avoid_cpus
        self.processes = []

    def add(self, role, count, settings, per_process):
        """count more pages of a role, per_process of them to a process; waits until all are ready."""
        started = []
        while count > 0:
            n = min(count, per_process)
            count -= n
            first = sum(p.count for p in self.processes if p.role == role) + sum(p.count for p in started)
            started.append(PageProcess(role, self.url, n, dict(settings, first=first), self.avoid))
        for process in started:
            process.ready()
        self.processes += started
        return started

    def pages(self, role):
        return sum(p.count for p in self.processes if p.role == role)

    def measured(self, roles):
        return [p for p in self.processes if p.role in roles]

    def pids(self):
        return [p.pid for p in self.processes]

    def close(self):
        for process in reversed(self.processes):
            process.close()
        self.processes = []
