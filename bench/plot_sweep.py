#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Draws raster_sweep's figures: Tovi's speed over pixman's against the side
of the figure, one colour per operation, a solid line in the buffer whose
stride is a power of two and a dashed one in the wider buffer, with a line at
1x (level with pixman).

    build/bench/raster_sweep --csv=sweep.csv
    bench/plot_sweep.py sweep.csv docs/size_sweep.png

Needs Debian's python3-matplotlib.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator  # noqa: E402


def read(path):
    """{operation: {buffer width: [(side, ratio)]}}, and the paths that drew them"""
    lines, paths = {}, set()
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            paths.add(row["path"])
            widths = lines.setdefault(row["operation"], {})
            widths.setdefault(int(row["buffer_width"]), []).append(
                (int(row["side"]), float(row["tovi_over_pixman"])))
    return lines, sorted(paths)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: plot_sweep.py SWEEP.csv OUT.png\n")
        return 2
    lines, paths = read(argv[1])
    if not lines:
        sys.stderr.write(f"plot_sweep.py: no figures in {argv[1]}\n")
        return 1
    fig, ax = plt.subplots(figsize=(9, 5.5), dpi=100)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for k, (name, widths) in enumerate(lines.items()):
        for n, (width, points) in enumerate(sorted(widths.items())):
            sides, ratios = zip(*sorted(points))
            ax.plot(sides, ratios, marker="o", markersize=3, color=colours[k % len(colours)],
                    linestyle="-" if n == 0 else "--", label=f"{name}, {width} wide")
    ax.axhline(1.0, color="black", linewidth=1, linestyle="--", label="level with pixman")
    ax.set_xscale("log", base=2)
    ax.set_yscale("log", base=2)
    sides = sorted({side for widths in lines.values() for points in widths.values() for side, _ in points})
    ax.xaxis.set_major_locator(FixedLocator([s for s in sides if s & (s - 1) == 0]))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}×"))
    ax.set_xlabel("side of the figure (pixels)")
    ax.set_ylabel("Tovi's speed over pixman's")
    ax.set_title("Tovi against pixman by the side of the figure (Tovi's %s path)" % ", ".join(paths))
    ax.grid(True, which="major", linewidth=0.3)
    ax.legend(fontsize="x-small", ncol=2)
    fig.tight_layout()
    fig.savefig(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
