#!/usr/bin/env python3
"""Listing rewrite: FILOMEND on three generated ~1 GiB listings, each timed
side by side with a plain cp of the file into a new file (made afresh each
round, as FILOMEND makes its new text), with FILOMEND's peak memory, and
FILOMEND once more with its archiver directory on another file system (a
tmpfs mounted for it, where this may mount one):
- files.bbs-like, a quarter of the names .ARC/.PAK, also timed against a
  sed rewrite of the same rule;
- every line changing (each first word ends in .ARC or .PAK);
- one line and no line end, its first word ending in .ARC;
- the files.bbs-like text with Unix line ends (a lone LF), and with every
  other line ending so: each such line grows by its CR, so it is copied
  rather than changed where it lies, and the goal is a looser one.

usage: bench/listing.py [--build DIR] [--runs N] [--size MiB]
                        [--listings NAME ...] [--smoke]
"""
import os
import random
import re
import shutil
import subprocess

import benchlib as B

# The rule as sed says it: a first word ending in .ARC/.PAK (or .arc/.pak),
# followed by blanks and more, or alone at the end of the line.
SED = (r"s/^( *[^ ]*\.)(ARC|PAK)(\r?$| +[^ \r])/\1ZIP\3/;t;"
       r"s/^( *[^ ]*\.)(arc|pak)(\r?$| +[^ \r])/\1zip\3/")
# The same rule on one line without its end, for the expected results.
RULE = re.compile(rb"^( *[^ ]*\.)(ARC|PAK|arc|pak)($| +[^ ])")
LISTINGS = ("files.bbs", "changed", "one-line", "unix", "mixed")
TITLES = {"files.bbs": "files.bbs-like", "changed": "every line changed",
          "one-line": "one line, no line end", "unix": "Unix line ends",
          "mixed": "every other line a Unix one"}
# Within how many times cp's time, and with the archiver directory on
# another file system.
GOALS = {"unix": (5, 5), "mixed": (5, 5)}


def upgrade(line):
    m = RULE.match(line)
    if not m:
        return line
    ext = b"ZIP" if m.group(2).isupper() else b"zip"
    return line[:m.start(2)] + ext + line[m.end(2):]


def upgrade_block(block):
    """What FILOMEND makes of a block of whole CR LF lines."""
    return b"\r\n".join(upgrade(x) for x in block.split(b"\r\n"))


def make_block(rng, size, exts=(".ARC", ".PAK", ".arc", ".pak"), share=0.25):
    """Listing lines, CR LF ended, of about size bytes; a share of the
    names end in one of exts."""
    other = [".ZIP", ".zip", ".TXT", ".EXE", ".LZH", ".Arc", ""]
    words = ["door", "game", "utility", "shareware", "sysop", "modem", "v1.2", "BBS"]
    out, n = [], 0
    while n < size:
        name = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
                       for _ in range(rng.randint(1, 8)))
        name += rng.choice(exts) if rng.random() < share else rng.choice(other)
        lead = " " * rng.randint(1, 6) if rng.random() < 0.1 else ""
        desc = " ".join(rng.choice(words) for _ in range(rng.randint(0, 9)))
        if rng.random() < 0.2:
            desc = desc.replace(" ", "\t", 1)
        line = f"{lead}{name:<13}{rng.randint(100, 999999):>7}  {desc}".rstrip() + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode("latin-1")


def listing(kind, size):
    """The listing as pieces (bytes, times repeated), and what FILOMEND must
    make of it, in the same form."""
    rng = random.Random(1)
    if kind == "files.bbs":
        block = make_block(rng, 1 << 20)
        times = max(1, size // len(block))
        return [(block, times)], [(upgrade_block(block), times)]
    if kind == "changed":
        block = make_block(rng, 1 << 20, exts=(".ARC", ".PAK"), share=1.0)
        times = max(1, size // len(block))
        return [(block, times)], [(upgrade_block(block), times)]
    if kind in ("unix", "mixed"):
        block = make_block(rng, 1 << 20)
        lines = block.split(b"\r\n")[:-1]
        step = 1 if kind == "unix" else 2
        text = b"".join(line + (b"\n" if i % step == 0 else b"\r\n")
                        for i, line in enumerate(lines))
        times = max(1, size // len(text))
        return [(text, times)], [(upgrade_block(block), times)]
    # One line: the listing's text with its line ends made blanks.
    head, body = b"BIGFILE.ARC ", make_block(rng, 1 << 20).replace(b"\r\n", b"  ")
    times = max(1, (size - len(head)) // len(body))
    return ([(head, 1), (body, times)],
            [(b"BIGFILE.ZIP ", 1), (body, times), (b"\r\n", 1)])


def write(path, pieces):
    with open(path, "wb") as f:
        for data, times in pieces:
            for _ in range(times):
                f.write(data)


def same(path, pieces):
    """Whether the file holds exactly the pieces, read a piece at a time."""
    with open(path, "rb") as f:
        for data, times in pieces:
            for _ in range(times):
                if f.read(len(data)) != data:
                    return False
        return f.read(1) == b""


class OtherFileSystem:
    """A small tmpfs mounted at path for the run, or None where none can be
    mounted (not root, no mount)."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.mkdir(self.path)
        if os.geteuid() != 0 or shutil.which("mount") is None:
            return None
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", self.path],
                           capture_output=True)
        self.mounted = p.returncode == 0
        return self.path if self.mounted else None

    def __exit__(self, *exc):
        if getattr(self, "mounted", False):
            subprocess.run(["umount", self.path], check=False)


def main():
    def extra(ap):
        ap.add_argument("--size", type=int, default=1024, help="listing size in MiB")
        ap.add_argument("--listings", nargs="+", choices=LISTINGS, default=list(LISTINGS),
                        metavar="NAME", help=f"of: {', '.join(map(repr, LISTINGS))}")
    a = B.parse_args(__doc__, runs=3, extra=extra)
    size_mib = 4 if a.smoke else a.size
    filomend = B.program(a, "FILOMEND")
    B.need_tools("sed", "cp", "stdbuf", "cmp")
    for kind in a.listings:
        with B.Scratch() as work:
            with OtherFileSystem(os.path.join(work, "other")) as other:
                measure(a, filomend, work, kind, size_mib << 20, other)


def warm_memory(work, size):
    """Memory free a moment ago, as much as a contender's new file takes: a
    virtual machine that hands memory left free back to its host makes the
    guest pay several times the work to take it again, and cp's target
    would otherwise get the pages of the file removed just before it, while
    FILOMEND's would not. Each contender starts so, outside its time."""
    path = os.path.join(work, "warm")
    block = b"\0" * (1 << 20)
    with open(path, "wb") as f:
        for _ in range(size // len(block) + 1):
            f.write(block)
    os.unlink(path)


def measure(a, filomend, work, kind, want, other):
    arcs = os.path.join(work, "arcs")
    os.mkdir(arcs)
    src = os.path.join(work, "source.bbs")
    pieces, expected = listing(kind, want)
    write(src, pieces)
    size = os.path.getsize(src)
    listing_path, out = os.path.join(work, "files.bbs"), os.path.join(work, "out")
    env = dict(os.environ, SPAT=arcs, LC_ALL="C", TERM="dumb")

    def sed():
        with open(out, "wb") as o:
            return B.run(["stdbuf", "-i1M", "-o1M", "sed", "-E", SED, src], env=env, stdout=o)

    # The listing of the run whose archiver directory is on the other file
    # system, in a folder of its own.
    apart = os.path.join(work, "apart")
    os.mkdir(apart)
    apart_listing = os.path.join(apart, "files.bbs")
    if other:
        os.mkdir(os.path.join(other, "arcs"))
    env_apart = dict(env, SPAT=os.path.join(other or work, "arcs"))

    def before(name):
        if name == "FILOMEND":  # a fresh listing every time: it is rewritten
            shutil.copyfile(src, listing_path)
        elif name == "FILOMEND apart":
            shutil.copyfile(src, apart_listing)
        elif os.path.exists(out):  # cp makes a new file, as FILOMEND does
            os.unlink(out)
        # What the last one wrote, and the fresh listing, go out to the disk
        # first: no contender pays for another's write-out, nor is slowed
        # down by the kernel for dirt it did not make.
        os.sync()
        warm_memory(work, size)

    contenders = {"FILOMEND": lambda: B.run([filomend, listing_path], env=env),
                  "cp": lambda: B.run(["cp", src, out])}
    if other:
        contenders["FILOMEND apart"] = lambda: B.run([filomend, apart_listing], env=env_apart)
    if kind == "files.bbs":
        contenders["sed"] = sed
    s = B.side_by_side(a.runs, contenders, before=before)

    # The race means nothing unless FILOMEND's result is the right one.
    shutil.copyfile(src, listing_path)
    peak = B.run([filomend, listing_path], env=env, memory=True).peak_kib / 1024
    if not same(listing_path, expected):
        raise SystemExit(f"listing.py: FILOMEND's result on the {TITLES[kind]} listing "
                         "is wrong")
    if kind == "files.bbs":
        sed()
        if subprocess.run(["cmp", "-s", out, listing_path]).returncode != 0:
            raise SystemExit("listing.py: FILOMEND and sed results differ")

    f, c = B.median(s["FILOMEND"]), B.median(s["cp"])
    print(f"listing, {TITLES[kind]}: {size / 2**20:.0f} MiB, {a.runs} rounds, medians: FILOMEND "
          f"{B.ms(f)} ({size / f / 1e6:.0f} MB/s), cp {B.ms(c)}"
          + (f", sed {B.ms(B.median(s['sed']))}" if "sed" in s else ""))
    within, within_apart = GOALS.get(kind, (2, 2.5))
    if kind == "files.bbs":
        fig = "listing rewrite"
        sd = B.median(s["sed"])
        B.result(fig, "FILOMEND vs sed", B.ms(f), f"sed {B.ms(sd)}", f"{sd / f:.1f}x faster",
                 "at least 5x faster", sd / f >= 5)
    else:
        fig = f"listing rewrite, {TITLES[kind]}"
    B.result(fig, "FILOMEND vs cp into a new file", B.ms(f), f"cp {B.ms(c)}", f"{f / c:.2f}x cp",
             f"within {within}x of cp", f / c <= within)
    what = "FILOMEND, archiver directory on another file system, vs cp into a new file"
    if other:
        if not same(apart_listing, expected):
            raise SystemExit(f"listing.py: FILOMEND's result on the {TITLES[kind]} listing, "
                             "its archiver directory on another file system, is wrong")
        fa = B.median(s["FILOMEND apart"])
        B.result(fig, what, B.ms(fa), f"cp {B.ms(c)}", f"{fa / c:.2f}x cp",
                 f"within {within_apart}x of cp", fa / c <= within_apart)
    else:
        B.result(fig, what, "no other file system could be mounted", "-", "-",
                 f"within {within_apart}x of cp", None)
    B.result(fig, "FILOMEND peak memory", f"{peak:.1f} MiB", "-", "-", "under 8 MiB",
             peak < 8)


if __name__ == "__main__":
    main()
