#!/usr/bin/env python3
"""The hostile-page memory benchmark's driver, inside
scripts/e2e/run-in-sandbox.sh (see hostile_bench.sh and README.md): serves
site/ with a 64 Mpx PNG it makes, runs the unmodified shell on it, and at
each mark the page reports reads the shell's UI process from /proc (VmRSS,
VmHWM, RssAnon, PSS) and the framework's own counts, resets the peak
(VmHWM) and lets the page go on. Prints a table of the cases against the
figures of the red team's report."""
import argparse
import json
import os
import signal
import statistics
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
HOST = "vorpeldovuva.com"
SIDE = 8192  # 64 Mpx, the most an image may have

# The table: (case, mark before, mark after, the red team's figure). Delta
# is after minus before; peak is the largest VmHWM of the marks after
# `before` up to `after` (each mark resets it), minus before.
ROWS = [
    ("six from_bytes of a 64 Mpx PNG", "from_bytes:before", "from_bytes:6", "617->2,318 MB (+1,701)"),
    ("  its calls 7 to 10", "from_bytes:6", "from_bytes:10", ""),
    ("  the images closed", "from_bytes:before", "from_bytes:closed", ""),
    ("six Icon items on one 64 Mpx image", "icons:before", "icons:made", ""),
    ("  in a menu, installed", "icons:before", "icons:installed", "+331 MB"),
    ("  all closed, menu replaced", "icons:start", "icons:replaced", ""),
    ("4 Icon items, each image closed", "orphans:before", "orphans:made", ""),
    ("  the items closed", "orphans:before", "orphans:closed", ""),
    ("10 MiB emit, 40 listeners", "emit:before", "emit:delivered", "+452 MB until delivered"),
    ("  the same again", "emit:before:again", "emit:delivered:again", ""),
    ("  listeners removed", "emit:before", "emit:unlistened", ""),
    ("20,000 menu items held", "items:before", "items:held", ""),
    ("  and closed", "items:before", "items:closed", "+41 MB"),
    ("  made and closed again", "items:before:again", "items:closed:again", ""),
    ("  and a third time", "items:before:third", "items:closed:third", ""),
    ("20,000 16x16 images held", "images:before", "images:held", ""),
    ("  and closed", "images:before", "images:closed", "+54 MB"),
    ("  made and closed again", "images:before:again", "images:closed:again", ""),
    ("  and a third time", "images:before:third", "images:closed:third", ""),
    ("the whole run, idle end", "start", "end", ""),
]


def log(*words):
    print("hostile:", *words, file=sys.stderr, flush=True)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def measure(pid):
    """VmRSS, VmHWM, RssAnon and PSS of a process, in KiB."""
    fields = {}
    for line in read(f"/proc/{pid}/status").splitlines():
        key, _, value = line.partition(":")
        if value.split():
            fields[key] = int(value.split()[0]) if value.split()[0].isdigit() else 0
    pss = 0
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Pss:"):
            pss = int(line.split()[1])
    return dict(rss=fields.get("VmRSS", 0), hwm=fields.get("VmHWM", 0),
                anon=fields.get("RssAnon", 0), pss=pss)


def reset_peak(pid):
    """Sets VmHWM to the present RSS (Linux 4.0 and later); False when refused."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def big_png(path):
    """A SIDE×SIDE PNG of one grey (8-bit greyscale): about 65 KB that decode
    to 256 MiB of RGBA."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\x00" + b"\x80" * SIDE
    z = zlib.compressobj(9)
    data = b"".join(z.compress(row) for _ in range(SIDE)) + z.flush()
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 0, 0, 0, 0))
           + chunk(b"IDAT", data) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)
    return len(png)


class Run:
    def __init__(self, args, number):
        self.args = args
        self.number = number
        self.work = os.path.join(os.environ["VORPEL_E2E_DIR"], f"run-{number}")
        self.site = os.path.join(self.work, "site")
        self.marks = {}
        self.order = []
        self.failure = None
        self.done = False
        self.peak_reset = True

    def start(self):
        host_dir = os.path.join(self.site, HOST)
        os.makedirs(os.path.join(host_dir, "m"), exist_ok=True)
        for name in os.listdir(os.path.join(HERE, "site", HOST)):
            with open(os.path.join(HERE, "site", HOST, name), "rb") as f:
                data = f.read()
            with open(os.path.join(host_dir, name), "wb") as f:
                f.write(data)
        self.png_bytes = big_png(os.path.join(host_dir, "big.png"))
        self.answers = os.path.join(host_dir, "m")
        self.site_log = os.path.join(self.args.out, f"site-{self.number}.log")
        self.server = subprocess.Popen([self.args.server, "--root", self.site, "--log"],
                                       stdout=open(self.site_log, "w"), stderr=subprocess.STDOUT)
        for _ in range(100):
            if os.path.getsize(self.site_log) > 0 or self.server.poll() is not None:
                break
            time.sleep(0.1)
        time.sleep(0.5)
        self.log_offset = 0

        home = os.path.join(self.work, "home")
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "XAUTHORITY", "LC_ALL", "LANGUAGE"):
            env.pop(key, None)
        env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_CACHE_HOME=home + "/.cache", XDG_STATE_HOME=home + "/.local/state",
                   XDG_RUNTIME_DIR=home + "/runtime", GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   GTK_A11Y="none", GSETTINGS_BACKEND="memory", LANG="C.UTF-8",
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={home}/runtime/bus",
                   DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={home}/runtime/system_bus_socket",
                   ORRERY_DIAGNOSTICS_FILE=os.path.join(self.work, "diagnostics.json"))
        # A sanitizer build: without the quarantine of freed memory, which
        # would read as memory held.
        supp = os.path.join(ROOT, "tests", "e2e", "harness", "lsan-toolkit.supp")
        env["ASAN_OPTIONS"] = "intercept_tls_get_addr=0:quarantine_size_mb=0:malloc_context_size=10"
        env["LSAN_OPTIONS"] = f"suppressions={supp}:print_suppressions=0"
        os.makedirs(home + "/runtime", mode=0o700, exist_ok=True)
        self.diagnostics = env["ORRERY_DIAGNOSTICS_FILE"]
        self.shell_err = open(os.path.join(self.args.out, f"shell-{self.number}.err"), "w")
        self.shell = subprocess.Popen([self.args.shell], env=env, stdout=self.shell_err,
                                      stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        log(f"run {self.number}: shell {self.shell.pid} on https://{HOST}/, PNG of {self.png_bytes} bytes")

    def counts(self):
        try:
            return json.loads(read(self.diagnostics) or "{}")
        except ValueError:
            return {}

    def on_mark(self, r):
        # The framework's counts are written every 2 s: the next sample is
        # taken after the mark (which also lets the memory settle).
        before = self.counts().get("sample", 0)
        deadline = time.monotonic() + 5
        counts = {}
        while time.monotonic() < deadline:
            counts = self.counts()
            if counts.get("sample", 0) > before:
                break
            time.sleep(0.1)
        m = measure(self.shell.pid)
        m["counts"] = counts
        m["report"] = r
        m["time_s"] = round(time.monotonic() - self.started, 1)
        label = r["label"]
        self.marks[label] = m
        self.order.append(label)
        self.peak_reset = reset_peak(self.shell.pid) and self.peak_reset
        extra = ""
        if "answer" in r:
            extra = " " + json.dumps(r["answer"])
        log(f"  {label:18} RSS {m['rss'] / 1024:7.1f} MiB  peak {m['hwm'] / 1024:7.1f}  "
            f"PSS {m['pss'] / 1024:7.1f}  resources {counts.get('resources')} "
            f"({counts.get('resource_bytes', 0) / 1048576:.0f} MiB)  channel "
            f"{counts.get('channel_bytes', 0) / 1048576:.1f} MiB{extra}")
        path = os.path.join(self.answers, f"{r['seq']}.json")
        with open(path + ".partial", "w") as f:
            f.write("{}\n")
        os.rename(path + ".partial", path)

    def read_reports(self):
        with open(self.site_log, encoding="utf-8", errors="replace") as f:
            f.seek(self.log_offset)
            data = f.read()
        end = data.rfind("\n")
        if end < 0:
            return
        self.log_offset += len(data[: end + 1].encode("utf-8"))
        for line in data[: end + 1].splitlines():
            if not line.startswith("report from "):
                continue
            try:
                r = json.loads(line.partition(": ")[2])
            except ValueError:
                continue
            kind = r.get("kind")
            if kind == "mark":
                self.on_mark(r)
            elif kind == "failed":
                self.failure = "the page failed: " + str(r.get("error"))
            elif kind == "done":
                self.done = True
            self.last_report = time.monotonic()

    def loop(self):
        self.last_report = time.monotonic()
        while not self.done and not self.failure:
            self.read_reports()
            if self.shell.poll() is not None:
                self.failure = f"the shell ended with {self.shell.returncode}"
            elif time.monotonic() - self.last_report > self.args.timeout:
                self.failure = f"no report from the page for {self.args.timeout} s"
            time.sleep(0.1)

    def stop(self):
        if self.shell.poll() is None:
            self.shell.send_signal(signal.SIGTERM)
            try:
                self.shell.wait(60)
            except subprocess.TimeoutExpired:
                self.shell.kill()
                self.shell.wait()
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(20)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def rows(self):
        """Per row of ROWS: RSS before, after, delta, peak and its delta,
        PSS delta (MiB)."""
        out = []
        for name, a, b, _ in ROWS:
            if a not in self.marks or b not in self.marks:
                out.append(None)
                continue
            first, last = self.order.index(a), self.order.index(b)
            before, after = self.marks[a], self.marks[b]
            peak = max(self.marks[label]["hwm"] for label in self.order[first + 1:last + 1])
            out.append(dict(before=before["rss"] / 1024, after=after["rss"] / 1024,
                            delta=(after["rss"] - before["rss"]) / 1024, peak=peak / 1024,
                            peak_delta=(peak - before["rss"]) / 1024,
                            pss_delta=(after["pss"] - before["pss"]) / 1024))
        return out

    @staticmethod
    def answered(answers):
        """How many of `answers` ({value} or {error}) made an image, and the
        refusals' texts."""
        made = sum(1 for a in answers if "value" in a)
        refusals = sorted({a["error"] for a in answers if "error" in a})
        return (f"{made} of {len(answers)} calls made an image; refused with: "
                + "; ".join(json.dumps(t) for t in refusals))

    def findings(self):
        """What did not hold: a bound passed, resources left, answers."""
        notes = []
        limit = 512 << 20
        for label in self.order:
            counts = self.marks[label]["counts"]
            if counts.get("resource_bytes", 0) > limit:
                notes.append(f"at {label} the web view's images hold "
                             f"{counts['resource_bytes'] / 1048576:.0f} MiB, past the bound of 512")
        for label in ("from_bytes:closed", "icons:replaced", "orphans:closed", "emit:unlistened",
                      "items:closed", "items:closed:again", "items:closed:third", "images:closed",
                      "images:closed:again", "images:closed:third", "end"):
            counts = self.marks.get(label, {}).get("counts", {})
            for key in ("resources", "resource_bytes", "channel_bytes", "pending_calls"):
                if counts.get(key):
                    notes.append(f"at {label}: {key} {counts[key]}, expected 0")
        if "orphans:made" in self.marks:
            held = self.marks["orphans:made"]["rss"] - self.marks["orphans:before"]["rss"]
            counted = self.marks["orphans:made"]["counts"].get("resource_bytes", 0)
            if held > (64 << 10) and held * 1024 > 2 * counted:
                notes.append(f"Icon items hold {held / 1024:.0f} MiB the bound does not count "
                             f"(the web view's images: {counted / 1048576:.0f} MiB)")
        answers = [self.marks[f"from_bytes:{i}"]["report"]["answer"]
                   for i in range(1, 100) if f"from_bytes:{i}" in self.marks]
        notes.append("from_bytes: " + self.answered(answers))
        if "orphans:made" in self.marks:
            answers = self.marks["orphans:made"]["report"].get("answers", [])
            notes.append("Icon items, each image closed: " + self.answered(answers))
        if not self.peak_reset:
            notes.append("VmHWM could not be reset (clear_refs): peaks are since the start")
        return notes


def table(rows_per_run, runs):
    def cell(values, key):
        v = [r[key] for r in values if r is not None]
        return f"{statistics.median(v):8.1f}" if v else "       -"

    head = (f"{'case':36} {'before':>8} {'after':>8} {'delta':>8} {'VmHWM':>8} {'peak d':>8} "
            f"{'PSS d':>8}  red team (ASan build)")
    lines = [f"UI process, MiB{' (median of %d runs)' % runs if runs > 1 else ''}:", head]
    for i, (name, _, _, red) in enumerate(ROWS):
        values = [rows[i] for rows in rows_per_run]
        lines.append(f"{name:36} " + " ".join(cell(values, k) for k in
                                              ("before", "after", "delta", "peak", "peak_delta",
                                               "pss_delta")) + f"  {red}".rstrip())
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=600,
                    help="seconds without a report from the page before the run fails")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    args.out = os.path.abspath(args.out)
    os.makedirs(args.out, exist_ok=True)
    args.shell = os.path.join(build, "src", "vorpel-dovuva")
    args.server = next((c for c in (os.path.join(build, "tests/e2e/harness/serve_site"),
                                    os.path.join(build, "bench/startup/e2e_harness/serve_site"),
                                    os.path.join(build, "demo-harness/serve_site"))
                        if os.access(c, os.X_OK)), None)
    if not os.access(args.shell, os.X_OK) or not args.server:
        log(f"build vorpel-dovuva and serve_site in {build} first")
        return 2
    load = [read("/proc/loadavg").split()[:3]]
    rows_per_run, runs, failed = [], [], False
    for number in range(1, args.runs + 1):
        run = Run(args, number)
        run.start()
        try:
            run.loop()
        finally:
            run.stop()
        runs.append(run)
        if run.failure:
            log(f"run {number} FAILED: {run.failure}")
            failed = True
        rows_per_run.append(run.rows())
    load.append(read("/proc/loadavg").split()[:3])
    print(table(rows_per_run, args.runs))
    print("found:")
    for run in runs:
        for note in run.findings():
            print(f"  run {run.number}: {note}")
    print(f"load average {' '.join(load[0])} at the start, {' '.join(load[1])} at the end")
    with open(os.path.join(args.out, "hostile.json"), "w") as f:
        json.dump(dict(load=load, runs=[dict(marks=r.marks, order=r.order, failure=r.failure,
                                             rows=r.rows(), findings=r.findings()) for r in runs]),
                  f, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
