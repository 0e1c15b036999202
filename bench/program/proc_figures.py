"""What the benchmark reads of processes and of the box through /proc.

Process CPU is utime + stime of /proc/PID/stat, which counts the threads
that have ended too; per-thread time is /proc/PID/task/TID/schedstat (run
time in nanoseconds), grouped by thread name. Memory is VmRSS and VmHWM of
/proc/PID/status; writing 5 to /proc/PID/clear_refs starts VmHWM afresh, so
each step has its own peak."""

import os
import re
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the whole process, ended threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def memory_kib(pid):
    """(VmRSS, VmHWM) in KiB."""
    found = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                found[name] = int(value.split()[0])
    return found.get("VmRSS", 0), found.get("VmHWM", 0)


def reset_peak(pid):
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


# Thread names (as the program and its libraries set them) folded into
# groups. The receiver API's client threads (among them the stream thread
# that calls the sessions with every block: fan-out, spectrum, channel
# stage) set no name and carry that of the "sarv-calls" thread whose Init
# started them, so they count in "calls+api".
GROUPS = [
    (re.compile(r"^iqpush"), "iqpush"),
    (re.compile(r"^sarv-send"), "sarv-send"),
    (re.compile(r"^sarv-chan"), "sarv-chan"),
    (re.compile(r"^sarv-calls"), "calls+api"),
    (re.compile(r"^(stream|usbEvents)$"), "receiver"),
    (re.compile(r"^civetweb"), "web"),
]


def group_of(name):
    for pattern, group in GROUPS:
        if pattern.search(name):
            return group
    return "other:" + name


def thread_times(pid):
    """{tid: (name, run seconds)} of the threads alive now."""
    times = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/{tid}/schedstat") as f:
                run_ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        times[tid] = (name, run_ns / 1e9)
    return times


def group_seconds(before, after):
    """Run time per group between two thread_times readings; a thread born
    in between counts from zero."""
    groups = {}
    for tid, (name, seconds) in after.items():
        start = before.get(tid, (name, 0.0))[1]
        group = group_of(name)
        groups[group] = groups.get(group, 0.0) + seconds - start
    return groups


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def box_busy():
    """(busy, total) jiffies of all processors since boot."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + fields[4]
    total = sum(fields[:8])
    return total - idle, total


class Span:
    """One measuring window over the server and the client processes."""

    def __init__(self, server_pid, client_pids):
        self.server = server_pid
        self.clients = list(client_pids)
        self.wall = time.monotonic()
        self.cpu = cpu_seconds(server_pid)
        self.threads = thread_times(server_pid)
        self.client_cpu = {pid: cpu_seconds(pid) for pid in self.clients}
        self.box = box_busy()
        self.peak_reset = reset_peak(server_pid)

    def finish(self):
        seconds = time.monotonic() - self.wall
        rss, hwm = memory_kib(self.server)
        busy, total = box_busy()
        client_pct = [100.0 * (cpu_seconds(pid) - start) / seconds for pid, start in self.client_cpu.items()]
        return {
            "seconds": seconds,
            "cpu_pct": 100.0 * (cpu_seconds(self.server) - self.cpu) / seconds,
            "groups_pct": {g: 100.0 * s / seconds for g, s in
                           group_seconds(self.threads, thread_times(self.server)).items()},
            "rss_mib": rss / 1024.0,
            "hwm_mib": hwm / 1024.0 if self.peak_reset else None,
            "threads": thread_count(self.server),
            "load": load_average(),
            "box_pct": 100.0 * (busy - self.box[0]) / max(1, total - self.box[1]),
            "client_max_pct": max(client_pct) if client_pct else 0.0,
        }
