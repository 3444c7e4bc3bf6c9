#!/usr/bin/env python3
"""FILOMEND on a ~1 GiB files.bbs-like listing, timed side by side with a sed
rewrite of the same rule and with a plain cp of the file.

usage: bench/listing.py [--build DIR] [--size MiB] [--runs N]
"""
import argparse, os, random, shutil, statistics, subprocess, sys, tempfile, time

SED = (r"s/^( *[^ ]*\.)(ARC|PAK)(\r?$| +[^ \r])/\1ZIP\3/;t;"
       r"s/^( *[^ ]*\.)(arc|pak)(\r?$| +[^ \r])/\1zip\3/")


def make_block(rng, size):
    exts = [".ARC", ".PAK", ".arc", ".pak"]
    other = [".ZIP", ".zip", ".TXT", ".EXE", ".LZH", ".Arc", ""]
    words = ["door", "game", "utility", "shareware", "sysop", "modem", "v1.2", "BBS"]
    out, n = [], 0
    while n < size:
        name = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") for _ in range(rng.randint(1, 8)))
        name += rng.choice(exts) if rng.random() < 0.25 else rng.choice(other)
        lead = " " * rng.randint(1, 6) if rng.random() < 0.1 else ""
        desc = " ".join(rng.choice(words) for _ in range(rng.randint(0, 9)))
        if rng.random() < 0.2:
            desc = desc.replace(" ", "\t", 1)
        line = f"{lead}{name:<13}{rng.randint(100, 999999):>7}  {desc}".rstrip() + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode("latin-1")


def timed(cmd, env=None, stdout=None):
    t = time.perf_counter()
    subprocess.run(cmd, env=env, stdout=stdout or subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


def peak_memory_kib(cmd, env):
    """The program's own peak (GNU time forks a small process, not this one)."""
    if not shutil.which("time") and not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile("r") as f:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name] + cmd, env=env,
                       stdout=subprocess.DEVNULL, check=True)
        return int(f.read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--size", type=int, default=1024, help="listing size in MiB")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    filomend = os.path.abspath(os.path.join(a.build, "FILOMEND"))
    work = tempfile.mkdtemp(prefix="trovex-bench-")
    try:
        arcs = os.path.join(work, "arcs")
        os.mkdir(arcs)
        src = os.path.join(work, "source.bbs")
        block = make_block(random.Random(1), 1 << 20)
        with open(src, "wb") as f:
            for _ in range(max(1, (a.size << 20) // len(block))):
                f.write(block)
        size = os.path.getsize(src)
        listing, out = os.path.join(work, "files.bbs"), os.path.join(work, "out")
        env = dict(os.environ, SPAT=arcs, LC_ALL="C")
        t_f, t_s, t_c = [], [], []
        for _ in range(a.runs):  # interleaved, so all three share the machine's moods
            shutil.copyfile(src, listing)  # a fresh listing every time: it is rewritten in place
            t_f.append(timed([filomend, listing], env=env))
            t_s.append(timed(["stdbuf", "-i1M", "-o1M", "sed", "-E", SED, src],
                             env=env, stdout=open(out, "wb")))
            t_c.append(timed(["cp", src, out]))
        shutil.copyfile(src, listing)
        rss = peak_memory_kib([filomend, listing], env)
        # The sed rule and FILOMEND must agree, or the race means nothing.
        subprocess.run(["sed", "-E", SED, src], env=env, stdout=open(out, "wb"), check=True)
        if subprocess.run(["cmp", "-s", out, listing]).returncode != 0:
            print("warning: FILOMEND and sed results differ")
        f, s, c = (statistics.median(x) for x in (t_f, t_s, t_c))
        print(f"listing: {size / 2**20:.0f} MiB, {a.runs} runs each, medians")
        print(f"{'FILOMEND':<10}{f:8.3f} s   {size / f / 1e6:7.0f} MB/s")
        print(f"{'sed':<10}{s:8.3f} s   {size / s / 1e6:7.0f} MB/s")
        print(f"{'cp':<10}{c:8.3f} s   {size / c / 1e6:7.0f} MB/s")
        print(f"FILOMEND is {s / f:.1f}x faster than sed (goal: at least 5x)")
        print(f"FILOMEND takes {f / c:.1f}x the time of cp (goal: within 4x)")
        if rss is not None:
            print(f"FILOMEND peak memory {rss / 1024:.1f} MiB (goal: under 8 MiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
