#!/usr/bin/env python3
"""Listing rewrite: FILOMEND on a generated ~1 GiB files.bbs-like listing,
timed side by side with a sed rewrite of the same rule and with a plain cp
of the file; and FILOMEND's peak memory.

usage: bench/listing.py [--build DIR] [--runs N] [--size MiB] [--smoke]
"""
import os
import random
import shutil
import subprocess

import benchlib as B

# The rule as sed says it: a first word ending in .ARC/.PAK (or .arc/.pak),
# followed by blanks and more, or alone at the end of the line.
SED = (r"s/^( *[^ ]*\.)(ARC|PAK)(\r?$| +[^ \r])/\1ZIP\3/;t;"
       r"s/^( *[^ ]*\.)(arc|pak)(\r?$| +[^ \r])/\1zip\3/")


def make_block(rng, size):
    exts = [".ARC", ".PAK", ".arc", ".pak"]
    other = [".ZIP", ".zip", ".TXT", ".EXE", ".LZH", ".Arc", ""]
    words = ["door", "game", "utility", "shareware", "sysop", "modem", "v1.2", "BBS"]
    out, n = [], 0
    while n < size:
        name = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
                       for _ in range(rng.randint(1, 8)))
        name += rng.choice(exts) if rng.random() < 0.25 else rng.choice(other)
        lead = " " * rng.randint(1, 6) if rng.random() < 0.1 else ""
        desc = " ".join(rng.choice(words) for _ in range(rng.randint(0, 9)))
        if rng.random() < 0.2:
            desc = desc.replace(" ", "\t", 1)
        line = f"{lead}{name:<13}{rng.randint(100, 999999):>7}  {desc}".rstrip() + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode("latin-1")


def main():
    a = B.parse_args(__doc__, runs=3,
                     extra=lambda ap: ap.add_argument("--size", type=int, default=1024,
                                                      help="listing size in MiB"))
    size_mib = 4 if a.smoke else a.size
    filomend = B.program(a, "FILOMEND")
    B.need_tools("sed", "cp", "stdbuf", "cmp")
    with B.Scratch() as work:
        arcs = os.path.join(work, "arcs")
        os.mkdir(arcs)
        src = os.path.join(work, "source.bbs")
        block = make_block(random.Random(1), 1 << 20)
        with open(src, "wb") as f:
            for _ in range(max(1, (size_mib << 20) // len(block))):
                f.write(block)
        size = os.path.getsize(src)
        listing, out = os.path.join(work, "files.bbs"), os.path.join(work, "out")
        env = dict(os.environ, SPAT=arcs, LC_ALL="C", TERM="dumb")

        def sed():
            with open(out, "wb") as o:
                return B.run(["stdbuf", "-i1M", "-o1M", "sed", "-E", SED, src], env=env,
                             stdout=o)

        def before(name):
            if name == "FILOMEND":  # a fresh listing every time: it is rewritten
                shutil.copyfile(src, listing)

        s = B.side_by_side(a.runs, {
            "FILOMEND": lambda: B.run([filomend, listing], env=env),
            "sed": sed,
            "cp": lambda: B.run(["cp", src, out]),
        }, before=before)

        # The race means nothing unless sed and FILOMEND agree.
        shutil.copyfile(src, listing)
        peak = B.run([filomend, listing], env=env, memory=True).peak_kib / 1024
        sed()
        if subprocess.run(["cmp", "-s", out, listing]).returncode != 0:
            raise SystemExit("listing.py: FILOMEND and sed results differ")

        f, sd, c = B.median(s["FILOMEND"]), B.median(s["sed"]), B.median(s["cp"])
        print(f"listing: {size / 2**20:.0f} MiB, {a.runs} rounds, medians: FILOMEND {B.ms(f)} "
              f"({size / f / 1e6:.0f} MB/s), sed {B.ms(sd)}, cp {B.ms(c)}")
        fig = "listing rewrite"
        B.result(fig, "FILOMEND vs sed", B.ms(f), f"sed {B.ms(sd)}", f"{sd / f:.1f}x faster",
                 "at least 5x faster", sd / f >= 5)
        B.result(fig, "FILOMEND vs cp", B.ms(f), f"cp {B.ms(c)}", f"{f / c:.2f}x cp",
                 "within 4x of cp", f / c <= 4)
        B.result(fig, "FILOMEND peak memory", f"{peak:.1f} MiB", "-", "-", "under 8 MiB",
                 peak < 8)


if __name__ == "__main__":
    main()
