#!/usr/bin/python3
"""How the cost of a panel grows with its gauges: a panel.cfg holding N copies of one gauge,
loaded and drawn by `gaugebench panel` under /usr/bin/time, for each N; the wall time and peak
resident memory of each run (the median of the runs), and the cost of each gauge past the first.

  tools/scale_table.py [--build DIR] [--gauge NAME] [--runs K] [N ...]   (default: 1 10 50 200)

The gauges are laid out on a grid over one 1024 x 540 window with a plain background, so that
every gauge is inside it and nothing else differs from run to run. Extra options for the bench
(for example a memory budget) follow `--`.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile


def panel_cfg(gauge, count):
    lines = ["[Window Titles]", "window00=Scale", "", "[Window00]",
             "pixel_size=1024,540", "background_color=20,20,20", ""]
    for i in range(count):
        x, y = (i % 16) * 60, (i // 16) % 9 * 55
        lines.append(f"gauge{i:02d}={gauge}, {x}, {y}, 64")
    return "\n".join(lines) + "\n"


def measure(bench, gauges, cfg, out, extra):
    run = subprocess.run(["/usr/bin/time", "-f", "%e %M", bench, "panel", cfg, "--gauges", gauges, "-o", out] + extra,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    last = run.stderr.strip().splitlines()[-1]
    m = re.fullmatch(r"([\d.]+) (\d+)", last)
    if m is None:
        sys.exit(f"unexpected output of /usr/bin/time: {run.stderr}")
    return float(m.group(1)), int(m.group(2)) / 1024.0, run.returncode, run.stderr.count("warning")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--gauge", default="ZAF-M8V-Manifold-Pressure2-v1s")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("counts", nargs="*", type=int)
    args, extra = parser.parse_known_args()
    extra = [a for a in extra if a != "--"]
    counts = args.counts or [1, 10, 50, 200]
    bench = os.path.join(args.build, "bench/cli/gaugebench")
    gauges = os.path.join(args.build, "gau")
    print(f"| gauges | wall | peak memory | per gauge past the first (median of {args.runs} runs) |")
    print("|---|---|---|---|")
    first = None
    with tempfile.TemporaryDirectory() as folder:
        for count in counts:
            cfg = os.path.join(folder, f"panel{count}.cfg")
            with open(cfg, "w") as f:
                f.write(panel_cfg(args.gauge, count))
            runs = [measure(bench, gauges, cfg, os.path.join(folder, "out.png"), extra) for _ in range(args.runs)]
            wall = statistics.median(r[0] for r in runs)
            peak = statistics.median(r[1] for r in runs)
            note = "" if runs[0][2] == 0 else f" (exit {runs[0][2]})"
            per = ""
            if first is None:
                first = (count, wall, peak)
            elif count > first[0]:
                n = count - first[0]
                per = f"{(wall - first[1]) / n * 1000:.1f} ms, {(peak - first[2]) / n * 1024:.0f} KB"
            print(f"| {count} | {wall:.2f} s | {peak:.0f} MB{note} | {per} |", flush=True)


if __name__ == "__main__":
    main()
