#!/usr/bin/python3
"""The benchmarks' figures, collected for bench/run's table.

When the environment variable ORVALET_BENCH_RESULTS names a file, each
benchmark appends one line per figure to it, tab separated:

    FIGURE  THIS  REFERENCE  UNIT  GOAL

THIS is this project's measurement; REFERENCE the side-by-side reference
measured in the same run, or "-" when the goal is absolute; GOAL one of
"ratio<=X" (THIS / REFERENCE at most X), "<X", "<=X", ">=X" (THIS against X in
UNIT), or "-".

  results.py add FIGURE THIS REFERENCE UNIT GOAL
  results.py gbench JSON BENCHMARK FIELD FIGURE UNIT GOAL
      one figure from a Google Benchmark JSON report (--benchmark_out): FIELD is
      real_time (in the benchmark's time unit) or items_per_second
  results.py table FILE
      the table: figure, this project, reference, ratio, goal, met
"""
import json
import os
import sys


def append(figure, this, reference, unit, goal):
    path = os.environ.get("ORVALET_BENCH_RESULTS")
    if not path:
        return
    fields = [figure, this, reference, unit, goal]
    if any("\t" in f or "\n" in f for f in fields):
        sys.exit("results.py: a field holds a tab or a line end")
    with open(path, "a", encoding="utf-8") as f:
        f.write("\t".join(fields) + "\n")


def from_gbench(report, name, field, figure, unit, goal):
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    runs = [b for b in data["benchmarks"] if b["name"].split("/")[0] == name]
    runs = [b for b in runs if b.get("run_type", "iteration") == "iteration"] or runs
    if not runs:
        sys.exit("results.py: %s is not in %s" % (name, report))
    append(figure, "%.6g" % runs[0][field], "-", unit, goal)


def number(text):
    return float(text) if text not in ("", "-") else None


def judge(this, reference, goal):
    """(ratio or None, True/False/None for met)."""
    ratio = this / reference if reference else None
    if goal in ("", "-"):
        return ratio, None
    if goal.startswith("ratio<="):
        return ratio, ratio is not None and ratio <= float(goal[7:])
    for op, test in (("<=", lambda a, b: a <= b), (">=", lambda a, b: a >= b), ("<", lambda a, b: a < b)):
        if goal.startswith(op):
            return ratio, test(this, float(goal[len(op):]))
    return ratio, None


def show(value, unit):
    if value is None:
        return "-"
    text = "%.0f" % value if abs(value) >= 10000 else "%.3g" % value if abs(value) < 10 else "%.1f" % value
    return "%s %s" % (text, unit)


def goal_text(goal, unit):
    if goal in ("", "-"):
        return "-"
    if goal.startswith("ratio<="):
        return "ratio <= " + goal[7:]
    op = goal[:2] if goal[:2] in ("<=", ">=") else goal[:1]
    return "%s %s %s" % (op, goal[len(op):], unit)


def table(path):
    rows = [("figure", "this project", "reference", "ratio", "goal", "met")]
    missed = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            figure, this, reference, unit, goal = line.rstrip("\n").split("\t")
            this_v, ref_v = number(this), number(reference)
            ratio, met = judge(this_v, ref_v, goal)
            missed += met is False
            rows.append((figure, show(this_v, unit), show(ref_v, unit),
                         "-" if ratio is None else "%.2f" % ratio, goal_text(goal, unit),
                         {True: "yes", False: "NO", None: "-"}[met]))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))
    return missed


def main():
    args = sys.argv[1:]
    if len(args) == 6 and args[0] == "add":
        append(*args[1:])
    elif len(args) == 7 and args[0] == "gbench":
        from_gbench(*args[1:])
    elif len(args) == 2 and args[0] == "table":
        missed = table(args[1])
        if missed:
            print("\n%d goal(s) missed" % missed)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
