#!/usr/bin/env python3
"""Memory: cleaner's peak resident memory over 10 zips and over 10,000, with
archiver programs that do nothing (bench/noop_archiver, far smaller than
cleaner, so the peak is cleaner's own). Each peak is the least of its
rounds: the pages of the program's files that the kernel maps ahead on its
own add up to a few hundred KiB of noise, never less.

usage: bench/memory.py [--build DIR] [--runs N] [--zips N] [--smoke]
"""
import os

import benchlib as B
from spawn import make_zips


def main():
    a = B.parse_args(__doc__, runs=5,
                     extra=lambda ap: ap.add_argument("--zips", type=int, default=10_000))
    many = 200 if a.smoke else a.zips
    few = 10
    cleaner = B.program(a, "cleaner")
    with B.Scratch() as work:
        spat = os.path.join(work, "arcs")
        B.install_noop(a, spat)
        small, large = os.path.join(work, "few"), os.path.join(work, "many")
        make_zips(small, few)
        make_zips(large, many)
        env = B.first_run(cleaner, spat, work)
        s = B.side_by_side(a.runs, {
            "few": lambda: B.run([cleaner, small], cwd=work, env=env, memory=True),
            "many": lambda: B.run([cleaner, large], cwd=work, env=env, memory=True),
        })
        p_few = min(x.peak_kib for x in s["few"])
        p_many = min(x.peak_kib for x in s["many"])
        print(f"memory: cleaner over {few} and {many} zips, {a.runs} rounds: least peaks "
              f"{p_few} KiB and {p_many} KiB")
        B.result("memory", f"cleaner peak, {many} vs {few} zips", f"{p_many / 1024:.2f} MiB",
                 f"{p_few / 1024:.2f} MiB", f"{p_many / p_few:.3f}", "under 1.1",
                 p_many / p_few < 1.1)


if __name__ == "__main__":
    main()
