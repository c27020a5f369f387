#!/usr/bin/env python3
"""The soak run's supervisor, inside scripts/e2e/run-in-sandbox.sh (see
soak.sh and README.md): serves the soak site, runs the shell on it, ends its
content process now and then, samples both processes every few seconds into
a CSV, checks the pass criteria and draws the plot."""
import argparse
import csv
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# What a run does: steps (one page load each: a navigation or a reload),
# calls and events per trusted step, a menu every `menu` steps, the foreign
# host every `foreign` steps, a reload every `reload` steps; content-process
# ends, one every `kill_period` seconds (a reload within 10 s of the last
# would be delayed by the shell's back-off); samples every `period` seconds.
PROFILES = {
    "full": dict(steps=10000, calls=110, events=12, menu=8, foreign=20, reload=5,
                 kills=200, kill_period=10.5, period=3.0,
                 targets=dict(calls=1_000_000, navigations=10_000, menus=1_000,
                              events=100_000, kills=200),
                 warmup=0.2,
                 bounds=dict(ui_calls=1.0, ui_navigations=1.0, web_calls=8.0, web_navigations=8.0)),
    "short": dict(steps=150, calls=60, events=10, menu=6, foreign=20, reload=5,
                  kills=4, kill_period=10.5, period=2.0,
                  targets=dict(calls=9_000, navigations=150, menus=20,
                               events=1_200, kills=4),
                  warmup=0.4,
                  bounds=dict(ui_calls=40.0, ui_navigations=40.0, web_calls=200.0, web_navigations=200.0)),
}

COLUMNS = ["time_s", "step", "calls", "navigations", "menus", "events", "kills",
           "ui_rss_kib", "ui_pss_kib", "ui_anon_kib", "ui_fds", "ui_threads",
           "web_processes", "web_rss_kib", "web_pss_kib", "web_fds", "web_threads",
           "network_rss_kib", "glib_sources", "resources", "page_listeners",
           "pending_calls", "channel_bytes", "menu_installs"]


def log(*words):
    print("soak:", *words, flush=True)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def process_name(pid):
    return read(f"/proc/{pid}/comm").strip()


def children(pid):
    found = []
    for tid in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
        found += [int(c) for c in read(f"/proc/{pid}/task/{tid}/children").split()]
    return found


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for c in children(todo.pop()):
            out.append(c)
            todo.append(c)
    return out


def process_age(pid):
    """Seconds since the process started."""
    try:
        fields = read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()
        started = int(fields[19]) / os.sysconf("SC_CLK_TCK")
        return float(read("/proc/uptime").split()[0]) - started
    except (IndexError, ValueError):
        return 0.0


def measure(pid):
    """RSS, PSS and anonymous RSS (KiB), open descriptors and threads."""
    status = read(f"/proc/{pid}/status")
    fields = {}
    for line in status.splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.split()[0] if value.split() else "0"
    pss = 0
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Pss:"):
            pss = int(line.split()[1])
    try:
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        fds = 0
    return dict(rss=int(fields.get("VmRSS", 0)), pss=pss, anon=int(fields.get("RssAnon", 0)),
                fds=fds, threads=int(fields.get("Threads", 0)))


def slope(xs, ys):
    """Least-squares slope of ys against xs."""
    if len(xs) < 3:
        return 0.0
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else 0.0


class Run:
    def __init__(self, args):
        self.args = args
        self.p = dict(PROFILES[args.profile])
        # Fewer steps or ends than the profile's scale its targets down.
        targets = dict(self.p["targets"])
        for key, target in (("steps", ("calls", "navigations", "menus", "events")), ("kills", ("kills",))):
            value = getattr(args, key)
            if value is not None:
                for name in target:
                    targets[name] = targets[name] * value // self.p[key]
                self.p[key] = value
        self.p["targets"] = targets
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        self.work = os.environ["VORPEL_E2E_DIR"]
        hosts = os.environ["VORPEL_E2E_HOSTS"].split()
        self.home_host = args.production_host
        self.away = args.foreign_host
        assert self.home_host in hosts and self.away in hosts, hosts
        self.calls = self.navigations = self.menus = self.events = 0
        self.step = 0
        self.kills = 0
        self.kill_times = []
        self.recovered = 0
        self.reports_after_kill = False
        self.recovered_at = None
        self.foreign_seen = 0
        self.trusted_seen = 0
        self.idle = None
        self.failures = []
        self.samples = []
        self.last_report = time.monotonic()
        self.log_offset = 0

    # --- the site and the shell ------------------------------------------------
    def start(self):
        site = os.path.join(self.work, "site")
        for host in (self.home_host, "www." + self.home_host, "api." + self.home_host, self.away):
            os.makedirs(os.path.join(site, host), exist_ok=True)
            for name in ("soak.html", "soak.js"):
                with open(os.path.join(HERE, "site", name), "rb") as f:
                    data = f.read()
                with open(os.path.join(site, host, name), "wb") as f:
                    f.write(data)
        plan = ".".join(str(self.p[k]) for k in ("steps", "calls", "events", "menu", "foreign", "reload"))
        plan += ".1" if self.args.leave_resources else ".0"
        first = (f"/soak.html?step=0&plan={plan}&home={self.home_host}&away={self.away}")
        with open(os.path.join(site, self.home_host, "index.html"), "w") as f:
            f.write("<!doctype html><meta charset=utf-8><title>Soak</title>"
                    f"<script>location.replace({json.dumps(first)});</script>\n")
        self.site_log = os.path.join(self.out, "site.log")
        self.server = subprocess.Popen([self.args.server, "--root", site, "--log"],
                                       stdout=open(self.site_log, "w"), stderr=subprocess.STDOUT)
        for _ in range(100):
            if os.path.getsize(self.site_log) > 0 or self.server.poll() is not None:
                break
            time.sleep(0.1)
        time.sleep(0.5)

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
        # Sanitizer builds: as the end-to-end harness runs programs, without
        # the quarantine of freed memory, which would read as growth.
        supp = os.path.join(ROOT, "tests", "e2e", "harness", "lsan-toolkit.supp")
        env["ASAN_OPTIONS"] = "intercept_tls_get_addr=0:quarantine_size_mb=0:malloc_context_size=10"
        env["LSAN_OPTIONS"] = f"suppressions={supp}:print_suppressions=0"
        os.makedirs(home + "/runtime", mode=0o700, exist_ok=True)
        self.diagnostics = env["ORRERY_DIAGNOSTICS_FILE"]
        self.shell_err = open(os.path.join(self.out, "shell.err"), "w")
        self.shell = subprocess.Popen([self.args.shell], env=env, stdout=self.shell_err,
                                      stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        log(f"shell {self.shell.pid} on https://{self.home_host}/, plan {plan}, "
            f"{self.p['kills']} content-process ends")

    # --- reports ---------------------------------------------------------------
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
            origin, _, text = line[len("report from "):].partition(": ")
            try:
                r = json.loads(text)
            except ValueError:
                continue
            self.on_report(origin, r)

    def on_report(self, origin, r):
        self.last_report = time.monotonic()
        if not self.reports_after_kill:
            self.recovered_at = self.last_report
        self.reports_after_kill = True
        kind = r.get("k")
        if kind == "failed":
            self.failures.append(f"the page failed at step {r.get('s')} on {r.get('h')}: {r.get('error')}")
        elif kind == "s":
            self.step = max(self.step, r["s"])
            self.navigations += 1
            self.calls += r["c"]
            self.events += r["e"]
            self.menus += r["m"]
            foreign = r["h"] == self.away
            if foreign:
                self.foreign_seen += 1
                if r["r"]:
                    self.failures.append(f"the record reached {r['h']}")
            else:
                self.trusted_seen += 1
                if not r["r"]:
                    self.failures.append(f"no record on {r['h']}")
        elif kind == "idle":
            self.idle = r
            if not r.get("r"):
                self.failures.append("no record on the last page")

    # --- samples ---------------------------------------------------------------
    def sample(self):
        ui = measure(self.shell.pid)
        below = descendants(self.shell.pid)
        web = [measure(pid) for pid in below if process_name(pid).startswith("WebKitWebProces")]
        net = [measure(pid) for pid in below if process_name(pid).startswith("WebKitNetworkPr")]
        try:
            counts = json.loads(read(self.diagnostics) or "{}")
        except ValueError:
            counts = {}
        row = dict(time_s=round(time.monotonic() - self.started, 1), step=self.step, calls=self.calls,
                   navigations=self.navigations, menus=self.menus, events=self.events, kills=self.kills,
                   ui_rss_kib=ui["rss"], ui_pss_kib=ui["pss"], ui_anon_kib=ui["anon"], ui_fds=ui["fds"],
                   ui_threads=ui["threads"], web_processes=len(web),
                   web_rss_kib=sum(w["rss"] for w in web), web_pss_kib=sum(w["pss"] for w in web),
                   web_fds=sum(w["fds"] for w in web), web_threads=sum(w["threads"] for w in web),
                   network_rss_kib=sum(n["rss"] for n in net))
        for key in ("glib_sources", "resources", "page_listeners", "pending_calls", "channel_bytes",
                    "menu_installs"):
            value = counts.get(key)
            row[key] = "" if value is None else value
        self.samples.append(row)
        self.writer.writerow(row)
        self.csv_file.flush()

    def kill_content(self):
        web = [pid for pid in descendants(self.shell.pid)
               if process_name(pid).startswith("WebKitWebProces")]
        # A process still starting is left alone: WebKit's UI process
        # aborts when one ends before it has told its id ("readPIDFromPeer:
        # Unexpected short read"), which is not the end a running page sees.
        if not web or any(process_age(pid) < 2.0 for pid in web):
            return False
        for pid in web:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.kills += 1
        self.kill_times.append(time.monotonic())
        self.reports_after_kill = False
        return True

    # --- the run ---------------------------------------------------------------
    def loop(self):
        self.csv_file = open(os.path.join(self.out, "soak.csv"), "w", newline="")
        self.writer = csv.DictWriter(self.csv_file, fieldnames=COLUMNS)
        self.writer.writeheader()
        next_sample = time.monotonic()
        next_kill = time.monotonic() + self.p["kill_period"]
        settle_until = None
        while True:
            now = time.monotonic()
            self.read_reports()
            if self.failures:
                return
            if self.shell.poll() is not None:
                self.failures.append(f"the shell ended early with {self.shell.returncode}")
                return
            if now >= next_sample:
                self.sample()
                next_sample += self.p["period"]
            if self.kills > 0 and not self.reports_after_kill and now - self.kill_times[-1] > 60:
                self.failures.append(f"the page did not come back within 60 s of content-process "
                                     f"end {self.kills}")
                return
            # The next end waits until the page has come back from the last.
            if (self.kills < self.p["kills"] and now >= next_kill and self.navigations > 0
                    and (self.kills == 0 or self.reports_after_kill)):
                if self.kill_content():
                    next_kill = now + self.p["kill_period"]
            # The shell reloads at once only when its last reload is 10 s
            # old; later ends would wait ever longer. The page's first report
            # after an end comes after that reload.
            if self.kills and self.reports_after_kill and self.recovered_at:
                next_kill = max(next_kill, self.recovered_at + self.p["kill_period"])
            if self.args.max_seconds and now - self.started > self.args.max_seconds:
                self.failures.append(f"stopped after {self.args.max_seconds} s, before the planned work was done")
                self.work_end_sample = len(self.samples)
                self.sample()
                return
            if now - self.last_report > 120:
                self.failures.append("no report from the page for two minutes")
                return
            done = self.idle is not None and self.kills >= self.p["kills"] and self.reports_after_kill
            if done and settle_until is None:
                # Quiet: the page idles; the samples of this stretch are the
                # end level.
                settle_until = now + max(6 * self.p["period"], 15)
                self.work_end_sample = len(self.samples)
            if settle_until is not None and now >= settle_until:
                self.sample()
                return
            time.sleep(0.2)

    def stop(self):
        code = None
        if self.shell.poll() is None:
            self.shell.send_signal(signal.SIGTERM)
            try:
                code = self.shell.wait(60)
            except subprocess.TimeoutExpired:
                self.shell.kill()
                self.shell.wait()
                self.failures.append("the shell did not end within 60 s of SIGTERM")
        else:
            code = self.shell.returncode
        if code not in (0, None) and not self.failures:
            self.failures.append(f"the shell ended with {code}")
        self.shell_code = code
        # The shell's helpers end with it.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.leftovers():
            time.sleep(0.2)
        left = self.leftovers()
        if left:
            self.failures.append("still running after the shell ended: " + ", ".join(left))
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(20)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.failures.append("the site server did not end")

    def leftovers(self):
        names = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                name = process_name(int(entry))
                if name.startswith(("WebKit", "vorpel-dovuva")):
                    names.append(f"{name} ({entry})")
        return names

    # --- the checks -----------------------------------------------------------
    def check(self):
        p, t = self.p, self.p["targets"]
        warmup = self.args.warmup if self.args.warmup is not None else p["warmup"]
        figures = {}
        done = dict(calls=self.calls, navigations=self.navigations, menus=self.menus,
                    events=self.events, kills=self.kills)
        figures["work"] = done
        if not self.failures or self.failures[0].startswith("stopped after"):
            for key, target in t.items():
                if done[key] < target:
                    self.failures.append(f"only {done[key]} {key}, the run needs {target}")
        if self.foreign_seen == 0 or self.trusted_seen == 0:
            self.failures.append("the run did not visit both trusted and foreign pages")
        rows = self.samples[: getattr(self, "work_end_sample", len(self.samples))]
        end_rows = self.samples[getattr(self, "work_end_sample", len(self.samples)):]
        total = max(self.calls, 1)
        warm = [r for r in rows if r["calls"] >= warmup * total]
        if len(warm) < 5:
            self.failures.append("too few samples after the warm-up to judge growth")
            return figures
        level = [r for r in rows if warmup * total <= r["calls"] < (warmup + 0.1) * total]
        level = level or warm[:5]

        def per(series, x, unit):
            xs = [r[x] for r in warm]
            ys = [r[series] / 1024.0 for r in warm]
            return slope(xs, ys) * unit

        # The web process is ended every few seconds and grows back from
        # nothing each time, so its samples swing between 0 and its full
        # size: its trend is the slope of the medians of ten stretches of
        # work, over the samples of a web process that has lived two sample
        # periods since the last end.
        settled = {id(r) for a, b, r in zip(rows, rows[1:], rows[2:])
                   if a["kills"] == b["kills"] == r["kills"] and r["web_rss_kib"] > 0}

        def per_median(series, x, unit):
            live = [r for r in warm if id(r) in settled]
            if len(live) < 20:
                return None
            tenth = len(live) // 10
            parts = [live[i * tenth:(i + 1) * tenth] for i in range(10)]
            xs = [statistics.median(r[x] for r in part) for part in parts]
            ys = [statistics.median(r[series] / 1024.0 for r in part) for part in parts]
            return slope(xs, ys) * unit

        growth = {
            "ui_rss_mib_per_100k_calls": per("ui_rss_kib", "calls", 100_000),
            "ui_pss_mib_per_100k_calls": per("ui_pss_kib", "calls", 100_000),
            "ui_anon_mib_per_100k_calls": per("ui_anon_kib", "calls", 100_000),
            "ui_rss_mib_per_1000_navigations": per("ui_rss_kib", "navigations", 1000),
            "ui_anon_mib_per_1000_navigations": per("ui_anon_kib", "navigations", 1000),
            "web_rss_mib_per_100k_calls": per_median("web_rss_kib", "calls", 100_000),
            "web_rss_mib_per_1000_navigations": per_median("web_rss_kib", "navigations", 1000),
        }
        figures["growth"] = {k: None if v is None else round(v, 3) for k, v in growth.items()}
        b = dict(self.p["bounds"])
        for key in b:
            if getattr(self.args, "bound_" + key) is not None:
                b[key] = getattr(self.args, "bound_" + key)
        bounds = {
            "ui_rss_mib_per_100k_calls": b["ui_calls"],
            "ui_rss_mib_per_1000_navigations": b["ui_navigations"],
            "web_rss_mib_per_100k_calls": b["web_calls"],
            "web_rss_mib_per_1000_navigations": b["web_navigations"],
        }
        figures["bounds"] = bounds
        for key, bound in bounds.items():
            # Too few settled web-process samples (a short run) leave its trend unjudged.
            if growth[key] is not None and growth[key] > bound:
                self.failures.append(f"memory grows {growth[key]:.2f} {key.split('_mib_')[0]} "
                                     f"MiB per {key.split('_per_')[1]}, bound {bound}")
        figures["ui_rss_mib"] = dict(after_warmup=round(level[0]["ui_rss_kib"] / 1024, 1),
                                     end=round(rows[-1]["ui_rss_kib"] / 1024, 1),
                                     max=round(max(r["ui_rss_kib"] for r in rows) / 1024, 1))
        figures["web_rss_mib_max"] = round(max(r["web_rss_kib"] for r in rows) / 1024, 1)
        # Descriptors, threads and sources: the quiet end against the level
        # while working after the warm-up.
        ends = end_rows or rows[-1:]
        returned = {}
        for key, slack in (("ui_fds", self.args.slack), ("ui_threads", self.args.slack),
                           ("glib_sources", self.args.slack), ("resources", 0), ("pending_calls", 0)):
            values = [r[key] for r in level if r[key] != ""]
            end_values = [r[key] for r in ends if r[key] != ""]
            if not values or not end_values:
                returned[key] = "not measured"
                if key in ("ui_fds", "ui_threads"):
                    self.failures.append(f"{key} not measured")
                continue
            base, end = max(values), end_values[-1]
            returned[key] = dict(level=base, end=end)
            if key == "pending_calls":
                if end != 0:
                    self.failures.append(f"{end} calls still pending at the end")
            elif key == "resources":
                # The idle page holds none. Pages close what they make; what
                # a step cut short by a content-process end could not close,
                # and with --leave-resources what half the steps leave to
                # their documents, goes with its document.
                if end != 0:
                    self.failures.append(f"{end} resources still held by the idle page")
            elif end > base + slack:
                self.failures.append(f"{key} did not return to its level: {end} against {base}")
        figures["levels"] = returned
        return figures

    def plot(self):
        script = os.path.join(HERE, "plot.gnuplot")
        png = os.path.join(self.out, "soak.png")
        try:
            subprocess.run(["gnuplot", "-e", f"csv='{os.path.join(self.out, 'soak.csv')}'; png='{png}'",
                            script], check=True, timeout=120)
            log("plot:", png)
        except (OSError, subprocess.SubprocessError) as e:
            log("no plot:", e)


def judge(args):
    """Applies the memory and level checks of this script to the samples of
    an earlier run (its soak.csv), with the given bounds."""
    run = Run.__new__(Run)
    run.args = args
    run.p = dict(PROFILES[args.profile])
    run.samples = []
    with open(args.judge) as f:
        for row in csv.DictReader(f):
            run.samples.append({k: (float(v) if k == "time_s" else int(v) if v != "" else "")
                                for k, v in row.items()})
    last = run.samples[-1]
    for key in ("calls", "navigations", "menus", "events", "kills"):
        setattr(run, key, last[key])
    # The quiet end: the samples after the work stopped growing.
    end = len(run.samples)
    while end > 1 and run.samples[end - 2]["calls"] == last["calls"]:
        end -= 1
    run.work_end_sample = end
    run.foreign_seen = run.trusted_seen = 1
    run.failures = []
    figures = run.check()
    print(json.dumps(dict(figures, failures=run.failures), indent=1))
    return 1 if run.failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--judge", metavar="CSV", help="only check the samples of an earlier run")
    ap.add_argument("--build")
    ap.add_argument("--out")
    ap.add_argument("--profile", choices=sorted(PROFILES), default="full")
    ap.add_argument("--steps", type=int)
    ap.add_argument("--kills", type=int)
    ap.add_argument("--production-host", default="vorpeldovuva.com")
    ap.add_argument("--foreign-host", default="elsewhere.test")
    ap.add_argument("--warmup", type=float, help="share of the calls counted as warm-up (default: the profile's)")
    for key in ("ui_calls", "ui_navigations", "web_calls", "web_navigations"):
        ap.add_argument("--bound-" + key.replace("_", "-"), type=float,
                        help="MiB of RSS growth allowed per 100,000 calls or 1,000 navigations")
    ap.add_argument("--max-seconds", type=float, help="end the run then, done or not (judged on what was done)")
    ap.add_argument("--leave-resources", action="store_true",
                    help="every other step leaves its images and menus to its document")
    ap.add_argument("--slack", type=int, default=3, help="descriptors, threads, sources above the level")
    args = ap.parse_args()
    if args.judge:
        return judge(args)
    if not args.build or not args.out:
        ap.error("--build and --out are needed")
    build = os.path.abspath(args.build)
    args.shell = os.path.join(build, "src", "vorpel-dovuva")
    args.server = next((c for c in (os.path.join(build, "tests/e2e/harness/serve_site"),
                                    os.path.join(build, "demo-harness/serve_site"))
                        if os.access(c, os.X_OK)), None)
    if not os.access(args.shell, os.X_OK) or not args.server:
        log(f"build the shell and serve_site in {build} first")
        return 2
    run = Run(args)
    run.start()
    try:
        run.loop()
    finally:
        run.stop()
    figures = run.check()
    run.plot()
    with open(os.path.join(run.out, "figures.json"), "w") as f:
        json.dump(dict(figures, failures=run.failures, profile=args.profile,
                       seconds=round(time.monotonic() - run.started)), f, indent=1)
    log(json.dumps(figures))
    if run.failures:
        for failure in run.failures:
            log("FAIL:", failure)
        return 1
    log(f"passed in {round(time.monotonic() - run.started)} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
