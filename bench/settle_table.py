#!/usr/bin/env python3
"""Makes the settled table of bench/settle.sh from its raw figures.

usage: settle_table.py RAW_DIR TABLE_TXT TABLE_CSV NOTE

RAW_DIR holds startup.csv (startup_bench --csv: one line per measured run,
round k's floor and program runs being pair k), startup-sandboxed.csv (the
same against the floor with WebKit's sandbox) and pairs.txt (lines
"bridge floor|shell PAIR FIGURE VALUE" and "modules shell PAIR COMMAND US").
Each row gives the per-pair ratios' median and their smallest and largest,
beside the medians of the two sides.
"""
import csv
import statistics
import sys
from pathlib import Path

raw, table_txt, table_csv, note = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

# (group, side, pair, figure) -> value
values = {}
for group, name in (("startup", "startup.csv"), ("sandboxed", "startup-sandboxed.csv")):
    startup = raw / name
    if not startup.exists():
        continue
    with startup.open() as file:
        for row in csv.DictReader(file):
            side = "floor" if row["program"] == "floor" else "shell"
            for figure in ("load_ms", "hwm_mib", "pss_mib"):
                values[(group, side, int(row["run"]), figure)] = float(row[figure])
pairs_file = raw / "pairs.txt"
if pairs_file.exists():
    for line in pairs_file.read_text().splitlines():
        parts = line.split()
        if len(parts) != 5:
            continue
        group, side, pair, figure, value = parts
        values[(group, side, int(pair), figure)] = float(value)


def row(label, unit, group, figure, goal, base=None):
    """One measure: shell/floor per pair, or, with base, figure/base within
    the shell's run of each pair."""
    ratios, numerators, denominators = [], [], []
    for pair in sorted({key[2] for key in values if key[0] == group}):
        if base is None:
            top = values.get((group, "shell", pair, figure))
            bottom = values.get((group, "floor", pair, figure))
        else:
            top = values.get((group, "shell", pair, figure))
            bottom = values.get((group, "shell", pair, base))
        if top is None or bottom is None or bottom == 0:
            continue
        ratios.append(top / bottom)
        numerators.append(top)
        denominators.append(bottom)
    if not ratios:
        return [label, unit, 0, "", "", "", "", "", goal]
    return [label, unit, len(ratios), statistics.median(numerators),
            statistics.median(denominators), statistics.median(ratios), min(ratios), max(ratios),
            goal]


rows = [
    row("start to load event", "ms", "startup", "load_ms", "<= 1.00"),
    row("peak memory, sum of VmHWM", "MiB", "startup", "hwm_mib", "<= 1.02"),
    row("PSS after load", "MiB", "startup", "pss_mib", "<= 1.02"),
    row("start, floor with the sandbox", "ms", "sandboxed", "load_ms", ""),
    row("VmHWM, floor with the sandbox", "MiB", "sandboxed", "hwm_mib", ""),
    row("PSS, floor with the sandbox", "MiB", "sandboxed", "pss_mib", ""),
    row("bridge sequential round trip", "us", "bridge", "sequential", "<= 1.05"),
    row("bridge burst of 10,000 calls", "calls/s", "bridge", "burst", ">= 1.00"),
]
for command in ("plugin:window|title", "plugin:path|join", "plugin:image|size"):
    rows.append(row(command + " / app|version", "us", "modules", command, "<= 1.20",
                    base="plugin:app|version"))

header = ["measure", "unit", "pairs", "shell median", "floor median", "ratio median",
          "ratio min", "ratio max", "goal"]
with open(table_csv, "w", newline="") as file:
    writer = csv.writer(file)
    writer.writerow(header)
    writer.writerows(rows)


def number(value, decimals):
    return value if isinstance(value, str) else f"{value:.{decimals}f}"


lines = ["shell / floor, per-pair ratios: median (smallest-largest); module rows: the command "
         "against plugin:app|version in the same shell run (its 'floor' column)",
         f"{'measure':44}{'pairs':>6}{'shell':>10}{'floor':>10}{'ratio':>8}{'spread':>15}"
         f"{'goal':>10}"]
for label, unit, count, shell, floor, median, low, high, goal in rows:
    decimals = 1 if unit == "MiB" else 0
    spread = f"{number(low, 2)}-{number(high, 2)}" if count else "-"
    lines.append(f"{label + ' (' + unit + ')':44}{count:>6}{number(shell, decimals):>10}"
                 f"{number(floor, decimals):>10}{number(median, 2):>8}{spread:>15}{goal:>10}")
lines.append(note)
text = "\n".join(lines) + "\n"
Path(table_txt).write_text(text)
print(text, end="")
