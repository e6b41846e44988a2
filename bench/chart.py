#!/usr/bin/env python3
# Draws the users' chart of one bench/run, and writes its users' lines: for each workload, the
# wall time and peak memory of gridspill against the tools a user would convert with instead.
#   chart.py results.json OUTPUT...   (an .svg or .png output is the chart, an .md one the lines)
# The developers' targets are the report's table, not drawn here. The lines need no matplotlib.
import json
import sys

# The programs drawn, in this order; any other program in the figures is a developers' figure.
# The peers' names take their versions from the run (" 1.0.7", or nothing when it has none).
GRIDSPILL, ONE_THREAD, FLOOR = "gridspill", "gridspill, 1 thread", "floor"
PEERS = [
    ("xlsx2csv", "xlsx2csv{version}", "#d9822b"),
    ("in2csv", "in2csv (csvkit{version})", "#b5453a"),
    ("openpyxl", "openpyxl{version} in read-only mode", "#7b5aa6"),
]
BLUE, LIGHT_BLUE, GREY = "#1f5fa8", "#8db8e6", "#9a9a9a"
FLOOR_LABEL = "floor: ISA-L inflating the parts alone, on one thread (not a converter)"
# What a workload's cells hold, by the generator's shape, for a user to find sheets like theirs.
CONTENT = {
    "mixed": "text, numbers and dates",
    "wide": "numbers only",
    "inline": "text kept in each cell\n(inline strings)",
    "merged": "text, numbers and dates,\na merged area every two rows",
    "multi": "text, numbers and dates",
}
# For figures of a run that did not record its workloads: the columns of each shape.
COLUMNS = {"mixed": 10, "wide": 200, "inline": 4, "merged": 10, "multi": 10}
SHEETS = {"multi": 8}
# The one-row workbook's figures are the fixed cost, not a conversion a user would time.
LEFT_OUT_WORKLOADS = {"mixed-1"}


def workloads_of(run, figure):
    """The workloads drawn, in the run's order, each with its shape, sheets, rows and columns."""
    recorded = run.get("workloads", {})
    names = [w for w in dict.fromkeys(r["workload"] for r in run["results"])
             if w not in LEFT_OUT_WORKLOADS and (GRIDSPILL, w) in figure]
    shapes = []
    for name in names:
        shape = name.split("-")[0]
        info = recorded.get(name) or {"shape": shape, "sheets": SHEETS.get(shape, 1),
                                      "rows": int(name.split("-")[1]), "columns": COLUMNS.get(shape, 0)}
        shapes.append(dict(info, name=name))
    return shapes


def size_of(w):
    """1,000,000 rows × 10 columns (of each sheet, when there are several)."""
    size = f"{w['rows']:,} rows \u00d7 {w['columns']:,} columns"
    return f"{w['sheets']} sheets of {size}" if w["sheets"] > 1 else size


def label_of(w):
    note = CONTENT.get(w["shape"], w["shape"])
    if w["sheets"] > 1:
        note += f",\nthe first converted\n(gridspill reads all {w['sheets']})"
    size = size_of(w).replace(" of ", " of\n", 1)
    return f"{size}\n{note}"


def seconds(value):
    if value >= 100:
        return f"{value:.0f} s"
    return f"{value:.2g} s" if value >= 0.01 else f"{value * 1e3:.2g} ms"


def ratio(value):
    return f"{value:.0f}" if value >= 10 else f"{value:.1f}"


def span(values, form, unit):
    """The lowest and highest of values, as "90–130×" (or one figure when they round alike)."""
    low, high = form(min(values)), form(max(values))
    return f"{low}{unit}" if low == high else f"{low}\u2013{high}{unit}"


def mib(kib):
    return kib / 1024


def whole(value):
    return f"{value:.0f}"


class Figures:
    """The run's figures that the chart and the lines need."""

    def __init__(self, run):
        self.run = run
        self.figure = {(r["program"], r["workload"]): r for r in run["results"]
                       if r["status"] == "ok" and r["wall_s"] is not None}
        self.workloads = workloads_of(run, self.figure)
        self.versions = run.get("peers", {}).get("versions", {})
        self.not_run = {(n["program"], n["workload"]): n for n in run.get("not_run", [])}
        names = {w["name"] for w in self.workloads}
        self.peers = [p for p in PEERS if any((p[0], w) in self.figure or (p[0], w) in self.not_run
                                              for w in names)]

    def wall(self, program, workload):
        r = self.figure.get((program, workload))
        return r["wall_s"] if r else None

    def rss(self, program, workload):
        r = self.figure.get((program, workload))
        return r["peak_rss_kib"] if r and r["peak_rss_kib"] is not None else None

    def peer_name(self, peer):
        label = next(p[1] for p in PEERS if p[0] == peer)
        version = self.versions.get(peer)
        return label.format(version=f" {version}" if version else "")

    def ratios(self, peer):
        """The peer's wall time over gridspill's, on each workload both ran."""
        out = []
        for w in self.workloads:
            p, g = self.wall(peer, w["name"]), self.wall(GRIDSPILL, w["name"])
            if p and g:
                out.append(p / g)
        return out

    def not_run_text(self, peer, workload):
        n = self.not_run.get((peer, workload))
        if n is None:
            return "not run"
        if n["why"] == "over the cap" and n["expected_s"] is not None:
            cap = self.run.get("peers", {}).get("cap_s")
            return f"not run, about {seconds(n['expected_s'])} expected: over the {cap} s cap"
        return f"not run: {n['why']}"

    def commit_text(self):
        commit = self.run.get("commit")
        if commit:
            date = self.run.get("commit_date")
            return f"gridspill at commit {commit}" + (f" of {date}" if date else "")
        built = self.run["built"]
        return f"gridspill from {'the ' if built.startswith('working') else ''}{built} (of no commit: not a run to record)"

    def busy_text(self):
        """Why the figures may be the host's: its load averages during the run, when they were over
        half its processors (a quiet host's runs had 2 to 6 on 15)."""
        run = self.run
        loads = [float(run[k].split()[0]) for k in ("load_average_before", "load_average_after")
                 if run.get(k)]
        processors = run.get("processors", {}).get("affinity")
        if not loads or not processors or max(loads) <= processors / 2:
            return None
        said = f"{loads[0]:.0f} before the timings and {loads[1]:.0f} after" if len(loads) > 1 else f"{loads[0]:.0f}"
        return f"a busy host: load average {said}, on {processors} processors, which slows the threaded runs most"

    def method_text(self):
        run, peers = self.run, self.run.get("peers", {})
        threads = run.get("threads", {}).get("default")
        small = next((size_of(w) for w in self.workloads if w["name"] == peers.get("runs_on")), None)
        peer_runs = (f"the peers {peers['runs']} on {small} and one elsewhere, each where its run was expected "
                     f"to take at most {peers['cap_s']} s" if peers and small else f"{run['peer_runs']} for peers")
        of = "one run" if run["runs"] == 1 else f"the median of {run['runs']} runs"
        return (f"Wall time of `program book.xlsx | wc -c`, {of} ({peer_runs}); "
                f"gridspill on {threads} threads, its default here, and on one.\n"
                "The floor only inflates the workbook's parts (nearly all of it the sheets) with the ISA-L "
                "library gridspill reads through, one part after another: the least a reader on one thread "
                "can take.\nOn the workbook of several sheets gridspill can take less than the floor: it inflates "
                "those sheets at the same time, on several threads.\n"
                f"{self.commit_text()}; bench/run of {run['date']} on {run['machine']}; load average "
                f"{run['load_average_before']} before, {run['load_average_after']} after.")


def listing(items):
    """a, b and c"""
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def speed_text(f):
    """90–130× faster than xlsx2csv 0.7.8, ... (each peer's range over the workloads it ran)."""
    parts = [f"{span(f.ratios(p), ratio, chr(0xd7))} faster than {f.peer_name(p)}" for p, _, _ in f.peers
             if f.ratios(p)]
    return listing(parts) if parts else ""


def memory_text(f, program):
    m = [mib(f.rss(program, w["name"])) for w in f.workloads if f.rss(program, w["name"])]
    return span(m, whole, " MiB") if m else None


def users_lines(f):
    """Three lines for users: how much faster, with how much memory, and where that was measured."""
    run = f.run
    speed = speed_text(f)
    line1 = "- **Speed:** " + (f"gridspill converted these sheets {speed}" if speed else "no peer ran")
    example = next((w for w in f.workloads if all(f.wall(p[0], w["name"]) for p in f.peers)), None)
    if example and f.peers:
        name = example["name"]
        line1 += (f". On {size_of(example)} of {CONTENT.get(example['shape'], example['shape'])}, it took "
                  f"{seconds(f.wall(GRIDSPILL, name))} against "
                  + listing([f"{seconds(f.wall(p[0], name))} ({p[0]})" for p in f.peers]))
    line1 += "."

    line2 = "- **Memory:** gridspill's peak was " + (memory_text(f, GRIDSPILL) or "not measured")
    biggest = max(f.workloads, key=lambda w: w.get("stored_cells", w["rows"] * w["columns"] * w["sheets"]))
    rss = f.rss(GRIDSPILL, biggest["name"])
    if rss:
        line2 += f", {mib(rss):.0f} MiB on {size_of(biggest)}"
        if biggest.get("stored_cells"):
            line2 += f" ({rss * 1024 / biggest['stored_cells']:.0f} bytes per stored cell)"
    line2 += ", as it keeps a sheet within its memory budget (256 MiB by default) and streams a larger one"
    others = [f"{p}{' (which streams)' if p == 'xlsx2csv' else ''} {memory_text(f, p)}" for p, _, _ in f.peers
              if memory_text(f, p)]
    line2 += ("; " + ", ".join(others) if others else "") + "."

    threads = run.get("threads", {}).get("default")
    one = [f.wall(ONE_THREAD, w["name"]) / f.wall(GRIDSPILL, w["name"]) for w in f.workloads
           if f.wall(ONE_THREAD, w["name"]) and f.wall(GRIDSPILL, w["name"])]
    line3 = f"- **Measured:** by bench/run, {f.commit_text()}, on {run['machine']}, {run['date']}"
    if f.busy_text():
        line3 += f", {f.busy_text()}"
    if threads:
        line3 += f"; gridspill on its default {threads} threads"
        if one:
            line3 += f" (on one thread, like the peers, it took {span(one, ratio, chr(0xd7))} as long)"
    # Where a peer did not run, by peer: "not run, as expected to take over the 60 s cap: in2csv on
    # 1,000,000 rows × 10 columns (about 90 s)".
    over, other = {}, []
    cap = run.get("peers", {}).get("cap_s")
    for (peer, workload), n in f.not_run.items():
        w = next((w for w in f.workloads if w["name"] == workload), None)
        if w is None:
            continue
        if n["why"] == "over the cap" and n["expected_s"] is not None:
            over.setdefault(peer, []).append(f"{size_of(w)} (about {seconds(n['expected_s'])})")
        else:
            other.append(f"{peer} on {size_of(w)} ({n['why']})")
    if over:
        line3 += (f"; not run, as expected to take over the {cap} s cap: "
                  + "; ".join(f"{peer} on {listing(where)}" for peer, where in over.items()))
    if other:
        line3 += "; not run: " + "; ".join(other)
    line3 += "."
    quick = ["- QUICK RUN: small workloads, one run each; a smoke check, not a measurement."] if run.get(
        "quick") else []
    return "\n".join(quick + [line1, line2, line3]) + "\n"


def draw(f, targets):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter

    plt.rcParams.update({"svg.hashsalt": "gridspill-bench", "svg.fonttype": "none",
                         "font.family": "sans-serif", "font.size": 9, "hatch.color": "white"})
    series = [(GRIDSPILL, "gridspill", BLUE, None), (ONE_THREAD, "gridspill on one thread", LIGHT_BLUE, None)]
    for p, _, colour in f.peers:
        r = f.ratios(p)
        series.append((p, f.peer_name(p) + (f": gridspill {span(r, ratio, chr(0xd7))} faster" if r else ""),
                       colour, None))
    series += [(FLOOR, FLOOR_LABEL, GREY, "////")]
    names = [w["name"] for w in f.workloads]
    series = [s for s in series if any((s[0], n) in f.figure or (s[0], n) in f.not_run for n in names)]
    peers = {p[0] for p in f.peers}

    gap = 1.2  # between workloads, in bars
    group = len(series) + gap
    height = 2.8 + 0.24 * len(series) * len(names) + 0.3 * len(names)  # inches
    fig, (time_axes, memory_axes) = plt.subplots(1, 2, sharey=True, figsize=(13, height),
                                                 gridspec_kw={"width_ratios": [3, 1.5], "wspace": 0.04})
    walls = [f.wall(s[0], n) for s in series for n in names if f.wall(s[0], n)]
    memories = [mib(f.rss(s[0], n)) for s in series for n in names if f.rss(s[0], n)]
    centres = []
    for g, w in enumerate(f.workloads):
        name, top = w["name"], g * group
        centres.append(top + (len(series) - 1) / 2)
        for k, (program, _, colour, hatch) in enumerate(series):
            y = top + k
            wall, rss = f.wall(program, name), f.rss(program, name)
            if wall is None:
                if program in peers:
                    time_axes.text(min(walls) / 1.6, y, f"{program}: {f.not_run_text(program, name)}",
                                   va="center", fontsize=7.5, color=colour, style="italic")
                continue
            bars = time_axes.barh([y], [wall], height=0.8, color=colour, hatch=hatch, linewidth=0)
            text, weight = seconds(wall), None
            gridspill = f.wall(GRIDSPILL, name)
            if program in peers and gridspill:
                text += f" (gridspill {ratio(wall / gridspill)}\u00d7 faster)"
                weight = "bold"
            if program == FLOOR and gridspill and gridspill < wall:
                text += f" (one part after another; gridspill inflates the {w['sheets']} sheets at once)"
            time_axes.bar_label(bars, labels=[text], fontsize=7.5, padding=3, fontweight=weight)
            if rss is not None:
                bars = memory_axes.barh([y], [mib(rss)], height=0.8, color=colour, hatch=hatch, linewidth=0)
                memory_axes.bar_label(bars, labels=[f"{mib(rss):.0f} MiB"], fontsize=7.5, padding=3)

    plain = FuncFormatter(lambda v, _: f"{v:g}")
    for axes in (time_axes, memory_axes):
        axes.set_xscale("log")
        axes.xaxis.set_major_formatter(plain)
        axes.grid(axis="x", which="major", color="#dddddd", linewidth=0.6)
        axes.set_axisbelow(True)
        axes.spines[["top", "right"]].set_visible(False)
        axes.tick_params(axis="y", length=0)
        for g in range(1, len(names)):
            axes.axhline(g * group - (gap + 1) / 2, color="#cccccc", linewidth=0.6)
    time_axes.set_xlim(min(walls) / 1.7, max(walls) * 12)  # room for the labels
    memory_axes.set_xlim(min(memories) / 1.5, max(memories) * 5)
    time_axes.set_yticks(centres, [label_of(w) for w in f.workloads], fontsize=8.5)
    time_axes.set_ylim(len(names) * group - gap - 0.4, -0.6)
    time_axes.set_xlabel("seconds to convert the sheet (log scale; shorter is faster)")
    memory_axes.set_xlabel("peak memory, MiB (log scale)")
    time_axes.set_title("Time", fontsize=10, loc="left", fontweight="bold")
    memory_axes.set_title("Memory", fontsize=10, loc="left", fontweight="bold")

    handles = [Patch(facecolor=c, hatch=h, linewidth=0, label=label) for _, label, c, h in series]
    fig.legend(handles=handles, loc="upper center", ncol=3, fontsize=8.5, frameon=False,
               bbox_to_anchor=(0.5, 1 - 0.95 / height))

    quick = "QUICK RUN, a smoke check: " if f.run.get("quick") else ""
    speed = [r for p, _, _ in f.peers for r in f.ratios(p)]
    if speed:
        named = [p + (" (read-only)" if p == "openpyxl" else "") for p, _, _ in f.peers if f.ratios(p)]
        headline = (f"{quick}gridspill converts a sheet {span(speed, ratio, chr(0xd7))} faster than "
                    + (" or ".join(named) if len(named) < 3 else ", ".join(named[:-1]) + " or " + named[-1]))
    else:
        headline = f"{quick}gridspill: time and memory"
    memory = [f"{p} {memory_text(f, p)}" for p in [GRIDSPILL] + [p for p, _, _ in f.peers] if memory_text(f, p)]
    fig.text(0.5, 1 - 0.2 / height, headline, fontsize=13, fontweight="bold", ha="center", va="top")
    subtitle = "peak memory: " + ", ".join(memory)
    if f.busy_text():
        subtitle += f"\n(on {f.busy_text()})"
    fig.text(0.5, 1 - 0.5 / height, subtitle, fontsize=9.5, ha="center", va="top")
    fig.text(0.01, 0.01, f.method_text(), fontsize=7.5, va="bottom", ha="left", color="#333333")
    fig.subplots_adjust(left=0.16, right=0.99, top=1 - 1.75 / height, bottom=1.3 / height)
    for target in targets:
        if target.endswith(".svg"):
            # No date in the file, so the same figures draw the same bytes.
            fig.savefig(target, format="svg", metadata={"Date": None})
        else:
            fig.savefig(target, dpi=110)


def main(source, outputs):
    with open(source, encoding="utf-8") as f:
        figures = Figures(json.load(f))
    if not figures.workloads:
        sys.exit(f"chart.py: {source} has no figures to draw")
    for target in outputs:
        if target.endswith(".md"):
            with open(target, "w", encoding="utf-8") as out:
                out.write(users_lines(figures))
    charts = [t for t in outputs if not t.endswith(".md")]
    if charts:
        draw(figures, charts)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: chart.py results.json OUTPUT.svg|OUTPUT.png|OUTPUT.md...")
    main(sys.argv[1], sys.argv[2:])
