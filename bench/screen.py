#!/usr/bin/env python3
"""Screen: 100,000 console lines drawn to a pseudo-terminal through the
host's terminal renderer, side by side with cat of the same text to it: as
the programs write a burst of lines themselves (the work list's listing),
and as a child program's output reaches the console through the child
runner (bench/console_lines in its two ways). Each run is timed from the
start of the writer until a reader on the other side of the terminal has
had every byte.

usage: bench/screen.py [--build DIR] [--runs N] [--lines N] [--smoke]
"""
import os
import shutil
import subprocess
import time

import benchlib as B


def drawn(cmd, env):
    """Seconds until cmd's output has all been read from a fresh terminal."""
    master, slave = os.openpty()
    with open(os.devnull, "wb") as null:
        # The reader: cat, from the terminal's master side to nowhere; it
        # ends when the last writer has closed the terminal.
        reader = subprocess.Popen(["cat"], stdin=master, stdout=null,
                                  stderr=subprocess.DEVNULL)
    os.close(master)
    t0 = time.perf_counter()
    writer = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                              env=env)
    os.close(slave)
    code = writer.wait()
    reader.wait()
    seconds = time.perf_counter() - t0
    if code != 0:
        raise SystemExit(f"screen.py: {cmd[0]} ended with {code}")
    return B.Sample(seconds, 0, code)


def main():
    a = B.parse_args(__doc__, runs=7,
                     extra=lambda ap: ap.add_argument("--lines", type=int, default=100_000))
    lines = 2_000 if a.smoke else a.lines
    console = B.program(a, "bench/console_lines")
    B.need_tools("cat")
    with B.Scratch() as work:
        text = os.path.join(work, "lines.txt")
        with open(text, "w") as f:
            for i in range(lines):
                f.write(f"  inflating: lower/lower/FILE{i:06d}.ARC  (member {i % 97} of 97)\n")
        env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "COLORTERM")}
        env["TERM"] = "xterm-256color"
        cat = shutil.which("cat")
        s = B.side_by_side(a.runs, {
            "console": lambda: drawn([console, text], env),
            "child": lambda: drawn([console, "--child", cat, text], env),
            "cat": lambda: drawn([cat, text], env),
        })
        c, ch, k = B.median(s["console"]), B.median(s["child"]), B.median(s["cat"])
        print(f"screen: {lines} lines, {a.runs} rounds, medians: console lines {B.ms(c)}, "
              f"a child's output {B.ms(ch)}, cat {B.ms(k)}")
        B.result("screen", f"{lines} console lines to a terminal", B.ms(c), f"cat {B.ms(k)}",
                 f"{c / k:.2f}x cat", "within 2x of cat", c / k <= 2)
        B.result("screen", f"{lines} lines of a child's output to a terminal", B.ms(ch),
                 f"cat {B.ms(k)}", f"{ch / k:.2f}x cat", "within 2x of cat", ch / k <= 2)


if __name__ == "__main__":
    main()
