"""What the figure scripts share: their arguments, a scratch directory,
runs timed side by side, peak memory, and the result lines bench/run reads.

Absolute times on a shared machine mean little: every figure is a ratio of
medians, taken from runs of the program and of its reference interleaved
(the order rotating from round to round), so both meet the same moods of
the machine.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_build = None


def parse_args(doc, runs=5, extra=None):
    ap = argparse.ArgumentParser(description=doc)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                    help="build directory configured with -DTROVEX_BENCH=ON")
    ap.add_argument("--runs", type=int, default=runs, help="rounds of side-by-side runs")
    ap.add_argument("--smoke", action="store_true",
                    help="tiny inputs: checks that the script works, measures nothing")
    if extra:
        extra(ap)
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    global _build
    _build = a.build
    if a.smoke:
        a.runs = min(a.runs, 2)
    return a


def program(a, name):
    """A built program of the build directory, or a clear stop."""
    path = os.path.join(a.build, name)
    if not os.access(path, os.X_OK):
        sys.exit(f"{os.path.basename(sys.argv[0])}: {path} is missing; run bench/run, or "
                 f"configure {a.build} with -DTROVEX_BENCH=ON and build it")
    return path


def need_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        sys.exit(f"{os.path.basename(sys.argv[0])}: needs {' '.join(missing)}")


class Scratch:
    """A scratch directory under $TMPDIR, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="trovex-bench-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


class Sample:
    def __init__(self, seconds, peak_kib, code):
        self.seconds, self.peak_kib, self.code = seconds, peak_kib, code


def run(cmd, cwd=None, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=None, check=True, memory=False):
    """Runs cmd to its end: its wall time, and with memory=True its peak
    resident memory (measured by bench/peak_memory, which starts it: started
    from this script, it would count the script's memory as its own)."""
    out = None
    if memory:
        fd, out = tempfile.mkstemp(prefix="trovex-peak-")
        os.close(fd)
        cmd = [os.path.join(_build, "bench/peak_memory"), out] + list(cmd)
    try:
        t0 = time.perf_counter()
        p = subprocess.run(cmd, cwd=cwd, env=env, stdin=stdin, stdout=stdout, stderr=stderr)
        seconds = time.perf_counter() - t0
        peak = None
        if memory:
            with open(out) as f:
                peak = int(f.read())
    finally:
        if out:
            os.unlink(out)
    if check and p.returncode != 0:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {' '.join(map(str, cmd))} "
                 f"ended with {p.returncode}")
    return Sample(seconds, peak, p.returncode)


def side_by_side(runs, contenders, before=None):
    """contenders: name -> function giving a Sample. Runs each once per
    round, the order rotating, before(name) first when given (outside the
    time). Returns name -> list of Samples."""
    names = list(contenders)
    samples = {n: [] for n in names}
    for r in range(runs):
        k = r % len(names)
        for n in names[k:] + names[:k]:
            if before:
                before(n)
            samples[n].append(contenders[n]())
    return samples


def median(samples):
    return statistics.median(s.seconds for s in samples)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def result(figure, what, measured, reference, ratio, goal, met):
    """One row of the table: printed for people, and as a line bench/run reads.
    met is None for a row with no goal, or one that could not be measured."""
    mark = "-" if met is None else "met" if met else "NOT met"
    print(f"  {what}: {measured} against {reference}: {ratio} (goal: {goal}) -> {mark}")
    print("RESULT " + json.dumps({"figure": figure, "what": what, "measured": measured,
                                  "reference": reference, "ratio": ratio, "goal": goal,
                                  "met": None if met is None else bool(met)}))
    sys.stdout.flush()


def install_noop(a, spat):
    noop = program(a, "bench/noop_archiver")
    os.makedirs(spat, exist_ok=True)
    for name in ("PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"):
        shutil.copy(noop, os.path.join(spat, name))


def first_run(cleaner, spat, cwd):
    """cleaner's first run writes its default configuration and stops."""
    env = dict(os.environ, SPAT=spat, TERM="dumb")
    os.makedirs(cwd, exist_ok=True)
    run([cleaner], cwd=cwd, env=env)
    if not os.path.exists(os.path.join(spat, "trovex.cfg")):
        sys.exit("cleaner wrote no configuration file")
    return env
