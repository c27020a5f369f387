#!/usr/bin/env python3
"""The hop table of trace_bench.sh: reads the standard error of each run
(files floor-N and shell-N in the folder given), picks the "bridge-trace
POINT NS" marks of both processes, puts them on one timeline and cuts it
into calls. A call counts when its marks are exactly one of each point: the
sequential calls (calls of a burst overlap, so theirs never are). Prints, per
hop, the median over the runs of each run's median in microseconds.

Then the bursts: the marks taken while at least 10 calls were on their way
(sent by the extension, their reply not yet arrived). Each process handles
a call in one go (the extension sends it, the UI process answers it, the
extension settles it, each without a turn of its main loop between), so
consecutive marks of one process pair up even when calls overlap; per run,
the mean of each such span, then the median over the runs.

usage: trace_table.py FOLDER
"""
import statistics
import sys
from pathlib import Path

POINTS = ["ext.call", "ext.sent", "ui.received", "ui.checked", "ui.handler", "ui.answer",
          "ui.sent", "ext.reply", "ext.settled"]
HOPS = [
    ("page: answer settled to the next call", None, None),
    ("extension: URL read, message built and sent", "ext.call", "ext.sent"),
    ("web process to UI process", "ext.sent", "ui.received"),
    ("access check (caller's URL, policy)", "ui.received", "ui.checked"),
    ("arguments, bounds, dispatch", "ui.checked", "ui.handler"),
    ("handler", "ui.handler", "ui.answer"),
    ("answer built and sent", "ui.answer", "ui.sent"),
    ("UI process to web process", "ui.sent", "ext.reply"),
    ("extension: reply read, promise settled", "ext.reply", "ext.settled"),
    ("whole call (extension entry to settled)", "ext.call", "ext.settled"),
    ("round trip (call to next call)", "ext.call", "next"),
]


SPANS = [
    ("extension: call to message sent", "ext.call", "ext.sent"),
    ("UI process: message to answer sent", "ui.received", "ui.sent"),
    ("extension: reply to promise settled", "ext.reply", "ext.settled"),
]


def read_marks(path):
    marks = []
    for line in path.read_text(errors="replace").splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "bridge-trace" and parts[1] in POINTS:
            marks.append((int(parts[2]), parts[1]))
    marks.sort()
    return marks


def burst_spans(path):
    """Mean in-process spans (us) of the calls made while 10 or more were on
    their way."""
    marks = read_marks(path)
    result = {}
    for name, start, end in SPANS:
        spans, opened, flying = [], None, 0
        for ns, point in marks:
            if point == "ext.sent":
                flying += 1
            elif point == "ext.reply":
                flying = max(flying - 1, 0)
            if point == start:
                opened = ns if flying >= 10 else None
            elif point == end and opened is not None:
                spans.append((ns - opened) / 1000)
                opened = None
        if len(spans) >= 1000:
            result[name] = statistics.mean(spans)
    return result


def calls(path):
    marks = read_marks(path)
    result, current = [], None
    for ns, point in marks:
        if point == "ext.call":
            current = {point: ns}
        elif current is not None:
            if point in current:
                current = None
                continue
            current[point] = ns
            if point == "ext.settled":
                if len(current) == len(POINTS):
                    result.append(current)
                current = None
    return result


def hop_medians(path):
    found = calls(path)
    if len(found) < 100:
        return None
    values = {name: [] for name, _, _ in HOPS}
    for call in found:
        for name, start, end in HOPS:
            if start is None or end == "next":
                continue
            values[name].append((call[end] - call[start]) / 1000)
    for before, after in zip(found, found[1:]):
        gap = after["ext.call"] - before["ext.settled"]
        # Consecutive sequential calls only: a pause between rounds is no hop.
        if 0 <= gap < 10_000_000:
            values[HOPS[0][0]].append(gap / 1000)
            values[HOPS[-1][0]].append((after["ext.call"] - before["ext.call"]) / 1000)
    return {name: statistics.median(v) for name, v in values.items() if v}, len(found)


folder = Path(sys.argv[1])
per_side = {"shell": [], "floor": []}
counts = {"shell": [], "floor": []}
for path in sorted(folder.iterdir()):
    side = path.name.split("-")[0]
    if side not in per_side:
        continue
    result = hop_medians(path)
    if result is None:
        print(f"{path.name}: too few whole calls in the trace", file=sys.stderr)
        continue
    per_side[side].append(result[0])
    counts[side].append(result[1])

print(f"bridge hop medians (us), median over runs: shell {len(per_side['shell'])} runs "
      f"({statistics.median(counts['shell']) if counts['shell'] else 0:.0f} calls each), "
      f"floor {len(per_side['floor'])} runs")
print(f"{'hop':46}{'shell':>9}{'floor':>9}{'extra':>9}")
for name, _, _ in HOPS:
    row = []
    for side in ("shell", "floor"):
        v = [run[name] for run in per_side[side] if name in run]
        row.append(statistics.median(v) if v else float("nan"))
    print(f"{name:46}{row[0]:9.1f}{row[1]:9.1f}{row[0] - row[1]:+9.1f}")

bursts = {"shell": [], "floor": []}
for path in sorted(folder.iterdir()):
    side = path.name.split("-")[0]
    if side in bursts:
        spans = burst_spans(path)
        if spans:
            bursts[side].append(spans)
print(f"\nbursts, mean time per call inside each process (us), median over runs: shell "
      f"{len(bursts['shell'])}, floor {len(bursts['floor'])} runs")
for name, _, _ in SPANS:
    row = []
    for side in ("shell", "floor"):
        v = [run[name] for run in bursts[side] if name in run]
        row.append(statistics.median(v) if v else float("nan"))
    print(f"{name:46}{row[0]:9.1f}{row[1]:9.1f}{row[0] - row[1]:+9.1f}")
