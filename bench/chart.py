#!/usr/bin/env python3
# Draws the chart of one bench/run: seconds per million stored cells (log scale)
# and peak memory, for each program on each workload, and each target's figure
# against its limit, from the run's results.json.
#   chart.py results.json results.svg
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (the backend is chosen first)

# The programs drawn, in this order and colour; any other program in the figures (a peer
# added later) follows them in grey tones.
SERIES = [
    ("gridspill", "gridspill", "#1f5fa8"),
    ("gridspill, 1 thread", "gridspill, GRIDSPILL_THREADS=1", "#6fa3dc"),
    ("floor", "inflate floor (only inflates the parts)", "#8c8c8c"),
    ("xlsx2csv", "xlsx2csv", "#d9822b"),
    ("in2csv", "in2csv (csvkit)", "#b5453a"),
]
# Left out: the one-row workbook (its figures are the fixed cost, not a cost per cell) and the
# option variants measured on one workload only (the targets panel shows the listing's figures).
LEFT_OUT_WORKLOADS = {"mixed-1"}
LEFT_OUT_PROGRAMS = {"gridspill -f both", "gridspill -l", "gridspill -l, 1 thread"}
MET, MISSED = "#3a8f4b", "#c0392b"


def draw_targets(axes, targets):
    """Each target's figure as a share of its limit, so that 1 is the limit and less meets it:
    the figure / the limit for "at most", the limit / the figure for "at least"."""
    targets = [t for t in targets if t["value"] is not None and t["value"] > 0]
    if not targets:
        axes.set_axis_off()
        axes.text(0.5, 0.5, "no target figures in this run", ha="center", va="center")
        return
    shares = [t["value"] / t["limit"] if t["comparison"] == "at most" else t["limit"] / t["value"]
              for t in targets]
    positions = range(len(targets))
    colours = [MET if t["met"] else MISSED for t in targets]
    bars = axes.barh(positions, shares, color=colours, height=0.6)
    sign = {"at most": "\u2264", "at least": "\u2265"}
    axes.bar_label(bars, labels=[f"{t['value']:.3g} (target {sign[t['comparison']]} {t['limit']:g})"
                                 for t in targets], fontsize=7, padding=3)
    axes.axvline(1, color="#333333", linewidth=0.8)
    axes.set_xscale("log")
    low = min(min(shares), 1) / 1.6
    high = max(max(shares), 1) * 4  # room for the labels right of the longest bar
    axes.set_xlim(low, high)
    axes.set_yticks(list(positions), [t["short"] for t in targets], fontsize=7.5)
    axes.invert_yaxis()
    axes.set_xlabel("figure as a share of its limit (log scale; left of the line meets the target)")
    axes.set_title("Targets (green met, red missed)", fontsize=10)
    axes.grid(axis="x", which="major", color="#dddddd", linewidth=0.6)
    axes.set_axisbelow(True)
    axes.spines[["top", "right"]].set_visible(False)


def main(source, target):
    with open(source, encoding="utf-8") as f:
        run = json.load(f)
    rows = [r for r in run["results"]
            if r["status"] == "ok" and r["wall_s"] is not None and r["stored_cells"] > 0
            and r["workload"] not in LEFT_OUT_WORKLOADS and r["program"] not in LEFT_OUT_PROGRAMS]
    if not rows:
        sys.exit(f"chart.py: {source} has no figures to draw")

    workloads = list(dict.fromkeys(r["workload"] for r in rows))
    known = [s[0] for s in SERIES]
    extra = [p for p in dict.fromkeys(r["program"] for r in rows) if p not in known]
    series = SERIES + [(p, p, grey) for p, grey in zip(extra, ["#444444", "#bbbbbb", "#666666"])]
    series = [s for s in series if any(r["program"] == s[0] for r in rows)]
    figure = {(r["program"], r["workload"]): r for r in rows}

    plt.rcParams.update({"svg.hashsalt": "gridspill-bench", "svg.fonttype": "none",
                         "font.family": "sans-serif", "font.size": 9})
    targets = run.get("targets", [])
    fig = plt.figure(figsize=(12, 9.2 if targets else 5.6))
    grid = fig.add_gridspec(3 if targets else 2, 2, width_ratios=[3, 2.3],
                            height_ratios=[5.2, 0.4, 3.2] if targets else [5.2, 0.4])
    time_axes = fig.add_subplot(grid[0, 0])
    memory_axes = fig.add_subplot(grid[0, 1])
    legend_axes = fig.add_subplot(grid[1, :])
    legend_axes.set_axis_off()

    # Each workload's bars side by side, only those of the programs that ran on it.
    width = 0.8 / max(sum((s[0], w) in figure for s in series) for w in workloads)
    labelled = set()
    for position, workload in enumerate(workloads):
        present = [s for s in series if (s[0], workload) in figure]
        for index, (program, label, colour) in enumerate(present):
            r = figure[(program, workload)]
            x = position + width * (index - (len(present) - 1) / 2)
            seconds = r["wall_s"] * 1e6 / r["stored_cells"]
            memory = r["peak_rss_kib"] / 1024 if r["peak_rss_kib"] is not None else 0
            legend = label if program not in labelled else None
            labelled.add(program)
            bars = time_axes.bar([x], [seconds], width, label=legend, color=colour)
            time_axes.bar_label(bars, labels=[f"{seconds:.3g}"], fontsize=6.5, padding=2, rotation=90)
            bars = memory_axes.bar([x], [memory], width, color=colour)
            memory_axes.bar_label(bars, labels=[f"{memory:.0f}"], fontsize=6.5, padding=2, rotation=90)

    cells = {w: next(r["stored_cells"] for r in rows if r["workload"] == w) for w in workloads}
    # The name broken after its shape, so that six or more workloads fit side by side.
    ticks = [f"{w.replace('-', chr(10), 1)}\n{cells[w] / 1e6:g} M cells" for w in workloads]
    for axes in (time_axes, memory_axes):
        axes.set_yscale("log")
        low, high = axes.get_ylim()
        axes.set_ylim(low, high * 3)  # room for the labels above the tallest bars
        axes.set_xticks(range(len(workloads)), ticks, fontsize=7)
        axes.grid(axis="y", which="major", color="#dddddd", linewidth=0.6)
        axes.set_axisbelow(True)
        axes.spines[["top", "right"]].set_visible(False)
    time_axes.set_ylabel("wall seconds per million stored cells (log scale)")
    time_axes.set_title("Time per million cells (lower is faster)", fontsize=10)
    memory_axes.set_ylabel("peak resident memory, MiB (log scale)")
    memory_axes.set_title("Peak memory", fontsize=10)
    handles, labels = time_axes.get_legend_handles_labels()
    legend_axes.legend(handles, labels, loc="center", ncol=len(series), fontsize=8, frameon=False)
    if targets:
        draw_targets(fig.add_subplot(grid[2, :]), targets)

    quick = " (QUICK RUN: a smoke check, not a measurement)" if run.get("quick") else ""
    threads = run.get("threads")
    processors = run.get("processors")
    setting = ""
    if threads and processors:
        setting = (f"; {threads['default']} threads by default ({processors['affinity']} processors "
                   f"in the affinity, nproc {processors['nproc']})")
    fig.suptitle(
        f"bench/run of {run['date']}{quick}: median of {run['runs']} runs "
        f"({run['peer_runs']} for peers), output read through a pipe\n"
        f"{run['machine']}{setting}; load average {run['load_average_before']} before, "
        f"{run['load_average_after']} after; {run['built']}", fontsize=8.5)
    fig.tight_layout()
    if target.endswith(".svg"):
        # No date in the file, so the same figures draw the same bytes.
        fig.savefig(target, format="svg", metadata={"Date": None})
    else:
        fig.savefig(target, dpi=110)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: chart.py results.json results.svg")
    main(sys.argv[1], sys.argv[2])
