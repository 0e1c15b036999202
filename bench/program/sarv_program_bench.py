"""The cost of users in the running program: the real vantrel-sarv with an
emulated RSP1A paced at its real rate, and real WebSocket pages
(python3-websockets, in processes of their own) added in steps. Each step
is measured over a window once the new pages stream:

- server CPU in % of one core (utime + stime of the process, so the pages'
  processes are not in it), and its split by thread name;
- RSS at the end of the window and the window's peak (VmHWM, reset at the
  window's start);
- for codec packets (IQ and channel), the latency from the time the
  packet's last frame was due (the codec's start time plus the frames
  before it at the stream's rate: the receiver delivers at that pace) to
  the page's receipt, as median, p99 and maximum;
- the samples the server's "stats" messages counted as missed (the codec
  fell further behind than the tuner's sample store holds) or dropped (its
  output queue was full) in the window;
- the pace: how far the packets' due times advanced against the wall
  clock (off 100 % by more than 3 %: the streams fell behind real time or
  were catching up, and such a step is left out of the slopes, as is one
  where the processors the server is confined to were full);
- the load average and the box's busy share over the window, and the
  busiest page process (near 100 % it may not keep up, and its latencies
  are its own).

The figure of a series is the slope of a least-squares line through its
steps: CPU and RSS per added page (or channel).

    sarv_program_bench.py [--build DIR] [--scenarios iq,spectrum,channels,storm,churn]
        [--rates 2e6,10e6] [--iq-steps 0,1,10,20] [--spectrum-steps 0,2,4,8]
        [--channel-steps 0,1,2,4] [--fft 32768] [--cpus 0-3] [--box-load 80]
        [--window 8] [--warmup 3] [--repeat 1] [--tls] [--server-env NAME=VALUE]...
        [--json FILE]
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency import Histogram  # noqa: E402
from page_processes import PYTHON, PageSet  # noqa: E402
from proc_figures import Span, load_average, memory_kib, thread_count  # noqa: E402
from server_run import Server  # noqa: E402

CENTRE_HZ = 100.1e6
# The tuner's IF bandwidth code (kHz) for a sample rate, the widest that fits.
BANDWIDTHS = [(2.5e6, 1536), (6e6, 5000), (float("inf"), 8000)]
MARGINS = [10, 13, 20]


def bandwidth_khz(fs_hz):
    return next(code for limit, code in BANDWIDTHS if fs_hz <= limit)


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def slope(points):
    """Least-squares slope of (x, y) points; None with fewer than two x values."""
    xs = [x for x, _ in points]
    if len(set(xs)) < 2:
        return None
    mx = sum(xs) / len(xs)
    my = sum(y for _, y in points) / len(points)
    return sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x in xs)


class Run:
    """One server, its controller and the pages added in steps."""

    def __init__(self, opts, fs_hz):
        self.opts = opts
        self.fs_hz = fs_hz
        self.server = Server(opts.build, cpus=opts.cpus, tls=opts.tls, env=opts.server_env)
        self.pages = PageSet(self.server.url(), opts.cpus)
        self.settings = {"fs_hz": fs_hz, "rf_hz": CENTRE_HZ, "bw_khz": bandwidth_khz(fs_hz),
                         "margins": MARGINS, "fft": opts.fft, "bins": opts.bins, "fps": opts.fps,
                         "channels": 33, "channel_rate": opts.channel_rate}
        try:
            controller = self.pages.add("controller", 1, self.settings, 1)[0]
        except Exception:
            self.close()
            raise
        self.sample_rate = controller.facts["sample_rate"]

    def measure(self, roles):
        """One window: the server's figures and what the pages of these roles
        received. The pace of spectrum pages is their spectrum frames against
        the rate they asked for: the engine makes them from the samples, so a
        stream that falls behind real time makes them late."""
        time.sleep(self.opts.warmup)
        measured = self.pages.measured(roles)
        for process in measured:
            process.tell("start")
        for process in measured:
            process.answer()
        span = Span(self.server.pid, self.pages.pids())
        time.sleep(self.opts.window)
        for process in measured:
            process.tell("report")
        reports = [process.answer() for process in measured]
        figures = span.finish()
        latency = Histogram()
        streams = sum(r["streams"] for r in reports)
        stream_seconds = sum(r["stream_seconds"] for r in reports)
        for report in reports:
            latency.merge(Histogram.from_json(report["latency"]))
        figures.update(
            packets=sum(r["packets"] for r in reports), mbytes=sum(r["bytes"] for r in reports) / 1e6,
            frames=sum(sum(r["frames"].get(k, 0) for k in ("2", "3", "4")) for r in reports),
            missed=sum(r["missed"] for r in reports), dropped=sum(r["dropped"] for r in reports),
            p50=latency.quantile(0.5), p99=latency.quantile(0.99), pmax=latency.quantile(1.0),
            latency_count=latency.count(),
            pace=stream_seconds / (streams * self.opts.window) if streams else None)
        spectra = sum(r["frames"].get("2", 0) for r in reports)
        asked = sum(p.count for p in measured if p.role == "spectrum") * self.opts.fps * figures["seconds"]
        if asked > 0:
            figures["pace"] = spectra / asked
        return figures

    def close(self):
        self.pages.close()
        self.server.stop()


# ---- printing

def ms(value):
    return "-" if value is None else f"{value:.1f}"


def pace(f):
    return "-" if f["pace"] is None else f"{100 * f['pace']:.0f}"


def keeping_up(f, cores=None):
    """Whether the streams kept real time: nothing missed or dropped, and the
    packets' due times advanced with the wall clock (an emulated receiver
    whose transfers the server does not take in time slows down instead of
    losing samples, so that shows as a pace below 100 %, and one catching up
    on a lag as a pace above it), and, for a server confined to some
    processors, those not full: a full one makes the slope flatten."""
    if cores and f["cpu_pct"] >= 95.0 * cores:
        return False
    return f["missed"] == 0 and f["dropped"] == 0 and (f["pace"] is None or abs(f["pace"] - 1.0) <= 0.03)


def print_header(title, server):
    print(f"\n== {title}", flush=True)
    print(f"   server: {server.describe()}")
    print(f"   {'N':>4} {'cpu%':>7} {'rss':>7} {'hwm':>7} {'p50ms':>7} {'p99ms':>7} {'maxms':>7} "
          f"{'pace%':>5} {'pkts/s':>7} {'MB/s':>6} {'frm/s':>6} {'missed':>8} {'dropd':>8} {'cli%':>5} {'load':>5} "
          f"{'box%':>5}  busiest threads (% of a core)")


def print_step(n, f):
    groups = sorted(f["groups_pct"].items(), key=lambda kv: -kv[1])[:4]
    hwm = "-" if f["hwm_mib"] is None else f"{f['hwm_mib']:.1f}"
    print(f"   {n:>4} {f['cpu_pct']:>7.1f} {f['rss_mib']:>7.1f} {hwm:>7} {ms(f['p50']):>7} {ms(f['p99']):>7} "
          f"{ms(f['pmax']):>7} {pace(f):>5} {f['packets'] / f['seconds']:>7.0f} {f['mbytes'] / f['seconds']:>6.1f} "
          f"{f['frames'] / f['seconds']:>6.0f} {f['missed']:>8.0f} {f['dropped']:>8.0f} "
          f"{f['client_max_pct']:>5.0f} {f['load']:>5.1f} {f['box_pct']:>5.0f}  "
          + ", ".join(f"{g} {v:.1f}" for g, v in groups), flush=True)


def figure(label, unit, steps, results, cores=None):
    """The slopes of a series over the steps that kept real time, printed as
    its figure line, and returned for the summary."""
    kept = [(n, f) for n, f in zip(steps, results) if keeping_up(f, cores)]
    behind = [n for n, f in zip(steps, results) if not keeping_up(f, cores)]
    cpu = slope([(n, f["cpu_pct"]) for n, f in kept]) or 0.0
    rss = slope([(n, f["rss_mib"]) for n, f in kept]) or 0.0
    at, top = kept[-1] if kept else (steps[-1], results[-1])  # the last step that kept up
    loads = [f["load"] for f in results]
    line = {"label": label, "unit": unit, "cpu_pct_per": cpu, "per_core": 100.0 / cpu if cpu and cpu > 0 else None,
            "rss_mib_per": rss, "p50_ms": top["p50"], "p99_ms": top["p99"], "at": at,
            "load": (min(loads), max(loads)), "behind": behind}
    per_core = "-" if line["per_core"] is None else f"{line['per_core']:.1f}"
    print(f"FIGURE {label}: {cpu:.2f} % of a core per added {unit} ({per_core} per core), "
          f"RSS {rss:.2f} MiB per added {unit}; at {at}: latency p50 {ms(top['p50'])} ms, "
          f"p99 {ms(top['p99'])} ms; load {min(loads):.1f}-{max(loads):.1f}"
          + (f"; behind real time or cores full at {behind} (left out of the slopes)" if behind else ""),
          flush=True)
    return line


# ---- scenarios

def series(opts, title, fs_hz, role, steps, per_process, unit, label, multiplier=1):
    run = Run(opts, fs_hz)
    results = []
    try:
        print_header(f"{title} (the receiver at {run.sample_rate / 1e6:g} MS/s)", run.server)
        for n in steps:
            more = n - run.pages.pages(role)
            if more > 0:
                run.pages.add(role, more, run.settings, per_process)
            result = run.measure([role])
            results.append(result)
            print_step(n, result)
    finally:
        run.close()
    return figure(label, unit, [n * multiplier for n in steps], results, len(opts.cpus) if opts.cpus else None)


def iq_scenario(opts, fs_hz):
    per_process = max(1, int(8e6 // fs_hz))
    return series(opts, "IQ listeners (margins 10, 13, 20 in turn)", fs_hz, "iq", opts.iq_steps, per_process,
                  "listener", f"iq {fs_hz / 1e6:g} MS/s")


def spectrum_scenario(opts, fs_hz):
    zoom = f", zoom {opts.zoom_span:g} Hz" if opts.zoom_span else ""
    return series(opts, f"spectrum listeners (band off, fft {opts.fft}, {opts.bins} bins, {opts.fps:g} fps{zoom})",
                  fs_hz, "spectrum", opts.spectrum_steps, 10, "listener",
                  f"spectrum {fs_hz / 1e6:g} MS/s fft {opts.fft}")


def channels_scenario(opts, fs_hz):
    cores = f" on cpus {','.join(map(str, sorted(opts.cpus)))}" if opts.cpus else ""
    return series(opts, f"channel pages (33 channels of {opts.channel_rate:g} Hz each, band off){cores}", fs_hz,
                  "channels", opts.channel_steps, 2, "channel", f"channels {fs_hz / 1e6:g} MS/s{cores}",
                  multiplier=33)


def churn_scenario(opts, fs_hz):
    """Channel pages measured alone, then with one more page sending fresh lists without pause."""
    run = Run(opts, fs_hz)
    try:
        print_header(f"{opts.churn_pages} channel pages, then one page sending fresh lists without pause "
                     f"(the receiver at {run.sample_rate / 1e6:g} MS/s)", run.server)
        run.pages.add("channels", opts.churn_pages, run.settings, 2)
        calm = run.measure(["channels"])
        print_step(opts.churn_pages, calm)
        run.pages.add("churn", 1, run.settings, 1)
        churned = run.measure(["channels"])
        print_step(opts.churn_pages, churned)
    finally:
        run.close()
    print(f"FIGURE churn {fs_hz / 1e6:g} MS/s: the other pages' latency p99 {ms(calm['p99'])} -> "
          f"{ms(churned['p99'])} ms, max {ms(calm['pmax'])} -> {ms(churned['pmax'])} ms, missed+dropped "
          f"{calm['missed'] + calm['dropped']:.0f} -> {churned['missed'] + churned['dropped']:.0f}; "
          f"server cpu {calm['cpu_pct']:.1f} -> {churned['cpu_pct']:.1f} %; "
          f"load {calm['load']:.1f}, {churned['load']:.1f}", flush=True)
    return {"label": f"churn {fs_hz / 1e6:g} MS/s", "calm": calm, "churned": churned}


def settle(pid, threads, seconds=60):
    """Waits until the server has no more threads than it had before a storm
    (every page's session has ended) and a second more for its frees."""
    deadline = time.monotonic() + seconds
    while thread_count(pid) > threads and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(1.0)


def storm_scenario(opts, fs_hz):
    run = Run(opts, fs_hz)
    rss = []
    try:
        env = " ".join(f"{k}={v}" for k, v in opts.server_env.items())
        print(f"\n== {opts.storms} storms of {opts.storm_pages} pages selecting, listening with a spectrum and "
              f"releasing (the receiver at {run.sample_rate / 1e6:g} MS/s){' with ' + env if env else ''}")
        print(f"   server: {run.server.describe()}")
        time.sleep(opts.warmup)
        threads = thread_count(run.server.pid)
        before = memory_kib(run.server.pid)[0] / 1024.0
        storm = run.pages.add("storm", opts.storm_pages, run.settings, opts.storm_pages)[0]
        for k in range(opts.storms):
            storm.tell("storm")
            took = storm.answer()["seconds"]
            settle(run.server.pid, threads)
            rss.append(memory_kib(run.server.pid)[0] / 1024.0)
            print(f"   storm {k + 1:>2}: {took:5.1f} s, RSS {rss[-1]:.1f} MiB (threads {thread_count(run.server.pid)},"
                  f" load {load_average():.1f})", flush=True)
    finally:
        run.close()
    print(f"FIGURE storm: RSS {before:.1f} MiB before, {rss[0]:.1f} after the first storm, {rss[-1]:.1f} after "
          f"storm {len(rss)}: {rss[-1] - rss[0]:+.1f} MiB", flush=True)
    return {"label": "storm", "before_mib": before, "rss_mib": rss}


SCENARIOS = {"iq": iq_scenario, "spectrum": spectrum_scenario, "channels": channels_scenario,
             "churn": churn_scenario, "storm": storm_scenario}
# The rates a scenario runs at when --rates does not say.
SCENARIO_RATES = {"iq": None, "spectrum": None, "channels": [10e6], "churn": [10e6], "storm": [2e6]}


def steps(text):
    return [int(v) for v in text.split(",")]


def options():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--scenarios", default="iq,spectrum,channels,storm")
    parser.add_argument("--rates", default="2e6,10e6", help="sample rates of iq and spectrum")
    parser.add_argument("--channel-rates", default="10e6")
    parser.add_argument("--iq-steps", type=steps, default=steps("0,1,10,20"))
    parser.add_argument("--spectrum-steps", type=steps, default=steps("0,2,4,8"))
    parser.add_argument("--channel-steps", type=steps, default=steps("0,1,2,4"))
    parser.add_argument("--fft", type=int, default=32768)
    parser.add_argument("--bins", type=int, default=1024)
    parser.add_argument("--fps", type=float, default=25)
    parser.add_argument("--zoom-span", type=float, default=0.0, help="Hz; 0: no zoom")
    parser.add_argument("--channel-rate", type=float, default=12000)
    parser.add_argument("--churn-pages", type=int, default=2)
    parser.add_argument("--storms", type=int, default=10)
    parser.add_argument("--storm-pages", type=int, default=20)
    parser.add_argument("--cpus", type=cpu_list, default=None, help="confine the server (taskset -c LIST)")
    parser.add_argument("--box-load", type=float, default=0.0, help="keep the box this %% busy meanwhile")
    parser.add_argument("--window", type=float, default=8.0, help="seconds measured per step")
    parser.add_argument("--warmup", type=float, default=3.0, help="seconds before each window")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--tls", action="store_true", help="HTTPS/WSS instead of --http")
    parser.add_argument("--server-env", action="append", default=[], help="NAME=VALUE for the server")
    parser.add_argument("--json", help="append every figure to this file as JSON lines")
    opts = parser.parse_args()
    opts.server_env = dict(kv.split("=", 1) for kv in opts.server_env)
    opts.build = os.path.abspath(opts.build)
    return opts


def rates_of(opts, scenario):
    if scenario in ("channels", "churn"):
        return [float(r) for r in opts.channel_rates.split(",")]
    if scenario == "storm":
        return SCENARIO_RATES["storm"]
    return [float(r) for r in opts.rates.split(",")]


def main():
    opts = options()
    for needed in ("vantrel-sarv", "fake-libusb/libusb-1.0.so.0"):
        if not os.path.exists(os.path.join(opts.build, needed)):
            print(f"sarv_program_bench: {needed} is not built in {opts.build}; skipped")
            return 0
    load = None
    if opts.box_load > 0:
        load = subprocess.Popen([PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)), "box_load.py"),
                                 str(opts.box_load)], stdout=subprocess.DEVNULL)
        print(f"box kept near {opts.box_load:g} % busy (box_load.py, pid {load.pid})")
        time.sleep(3)
    figures = []
    try:
        for repeat in range(opts.repeat):
            if opts.repeat > 1:
                print(f"\n######## repetition {repeat + 1} of {opts.repeat}")
            for scenario in opts.scenarios.split(","):
                for fs_hz in rates_of(opts, scenario):
                    line = SCENARIOS[scenario](opts, fs_hz)
                    line["repeat"] = repeat
                    figures.append(line)
                    if opts.json:
                        with open(opts.json, "a") as f:
                            f.write(json.dumps(line) + "\n")
    finally:
        if load:
            load.terminate()
            load.wait()
    if opts.repeat > 1:
        summary(figures)
    return 0


def summary(figures):
    print("\n== figures over the repetitions (min-max)")
    labels = []
    for line in figures:
        if line["label"] not in labels and "cpu_pct_per" in line:
            labels.append(line["label"])
    for label in labels:
        lines = [f for f in figures if f["label"] == label]
        cpu = [f["cpu_pct_per"] for f in lines if f["cpu_pct_per"]]
        rss = [f["rss_mib_per"] for f in lines if f["rss_mib_per"] is not None]
        if not cpu or not rss:
            continue
        p99 = [f["p99_ms"] for f in lines if f["p99_ms"] is not None]
        loads = [v for f in lines for v in f["load"]]
        print(f"   {label}: {min(cpu):.2f}-{max(cpu):.2f} % per {lines[0]['unit']} "
              f"({100 / max(cpu):.1f}-{100 / min(cpu):.1f} per core), RSS {min(rss):.2f}-{max(rss):.2f} MiB, "
              + (f"p99 {min(p99):.1f}-{max(p99):.1f} ms, " if p99 else "")
              + f"load {min(loads):.1f}-{max(loads):.1f}")


if __name__ == "__main__":
    sys.exit(main())
