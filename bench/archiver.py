#!/usr/bin/env python3
"""Archiver programs: trovex-archiver as PKUNZIP.EXE and PKZIP.EXE, with the
command tails cleaner sends, side by side with plain unzip and zip -9 doing
the same, over (a) one zip of 60,000 small members, (b) a realistic tree:
three text files and three programs of 100-400 KB (Python's own library
sources and programs of /usr/bin) and (c) one zip of a single 1 GiB member
(the realistic tree's files over and over), with the peak memory of each
program there. Also the sizes packed (ours with cleaner's default -eb4 -ea4
against zip -9 -X, which stores no extra fields either) and PKUNZIP.EXE's
peak memory over 600 and 60,000 members.

usage: bench/archiver.py [--build DIR] [--runs N] [--members N] [--large-mib N] [--smoke]
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import benchlib as B


def make_many(path, members):
    """One zip of `members` small deflated members, a thousand to a folder."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(members):
            z.writestr(f"d{i // 1000:02d}/f{i:05d}.txt",
                       f"member {i}: a short upload description, CR LF ended\r\n" * (1 + i % 4))


def pick(folder, suffix, count, want_elf):
    """`count` files of `folder` of 100-400 KB, by name: the same ones each run."""
    found = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not name.endswith(suffix) or os.path.islink(path) or not os.path.isfile(path):
            continue
        if not 100_000 <= os.path.getsize(path) <= 400_000:
            continue
        with open(path, "rb") as f:
            if (f.read(4) == b"\x7fELF") != want_elf:
                continue
        found.append(path)
        if len(found) == count:
            break
    return found


def make_large(path, sources, size):
    """One file of `size` bytes: the files `sources` over and over."""
    pieces = []
    for f in sources:
        with open(f, "rb") as src:
            pieces.append(src.read())
    with open(path, "wb") as out:
        left = size
        while left > 0:
            for piece in pieces:
                out.write(piece[:left])
                left -= min(left, len(piece))


def make_tree(path, smoke):
    os.makedirs(path)
    files = (pick(sysconfig.get_paths()["stdlib"], ".py", 3, False) +
             pick("/usr/bin", "", 3, True))
    if len(files) < 6:
        sys.exit("archiver.py: found too few files of 100-400 KB for the realistic tree")
    for f in files[: 2 if smoke else 6]:
        shutil.copy(f, os.path.join(path, os.path.basename(f)))
    return [os.path.basename(f) for f in files]


def main():
    def extra(ap):
        ap.add_argument("--members", type=int, default=60_000)
        ap.add_argument("--large-mib", type=int, default=1024,
                        help="the size of the single large member, in MiB")

    a = B.parse_args(__doc__, runs=5, extra=extra)
    members = 600 if a.smoke else a.members
    # Past the 8 MiB that PKZIP.EXE packs whole even in a smoke run.
    large_mib = 10 if a.smoke else a.large_mib
    few = max(10, members // 100)
    program = B.program(a, "trovex-archiver")
    B.need_tools("unzip", "zip")
    with B.Scratch() as work:
        arcs = os.path.join(work, "arcs")
        os.makedirs(arcs)
        for name in ("PKUNZIP.EXE", "PKZIP.EXE"):
            shutil.copy(program, os.path.join(arcs, name))
        pkunzip, pkzip = (os.path.join(arcs, n) for n in ("PKUNZIP.EXE", "PKZIP.EXE"))

        many_zip, few_zip = os.path.join(work, "many.zip"), os.path.join(work, "few.zip")
        make_many(many_zip, members)
        make_many(few_zip, few)
        tree = os.path.join(work, "tree")
        names = make_tree(tree, a.smoke)
        tree_zip = os.path.join(work, "tree.zip")
        subprocess.run(["zip", "-q", "-r", "-9", "-X", tree_zip, "."], cwd=tree, check=True)
        # The trees to pack: the 60,000 members as unzip unpacks them.
        many_tree = os.path.join(work, "many-tree")
        subprocess.run(["unzip", "-qq", many_zip, "-d", many_tree], check=True)

        def fresh(*paths):
            for p in paths:
                if os.path.isdir(p):
                    shutil.rmtree(p)
                elif os.path.exists(p):
                    os.unlink(p)

        out = os.path.join(work, "out")

        def contenders(zip_path, src, memory):
            return {
                "PKUNZIP.EXE": (lambda: B.run([pkunzip, zip_path, "./lower"], cwd=work,
                                              memory=memory),
                                lambda: fresh(os.path.join(work, "lower"))),
                "unzip": (lambda: B.run(["unzip", "-qq", "-o", zip_path, "-d", out],
                                        memory=memory),
                          lambda: fresh(out)),
                "PKZIP.EXE": (lambda: B.run([pkzip, "-eb4", "-ea4", "packed", src + "/*.*"],
                                            cwd=work, memory=memory),
                              lambda: fresh(os.path.join(work, "packed.ZIP"))),
                "zip -9": (lambda: B.run(["zip", "-q", "-r", "-y", "-9", "-X",
                                          os.path.join(work, "ref.zip"), "."], cwd=src,
                                         memory=memory),
                           lambda: fresh(os.path.join(work, "ref.zip"))),
            }

        def measure(label, zip_path, src, runs=a.runs, memory=False):
            """Medians of the times; with memory=True also the least peak of each."""
            c = contenders(zip_path, src, memory)
            s = B.side_by_side(runs, {n: f for n, (f, _) in c.items()},
                               before=lambda n: c[n][1]())
            m = {n: B.median(v) for n, v in s.items()}
            print(f"{label}, {runs} rounds, medians: " +
                  ", ".join(f"{n} {B.ms(t)}" for n, t in m.items()))
            if not memory:
                return m
            return m, {n: min(x.peak_kib for x in v) for n, v in s.items()}

        m = measure(f"(a) one zip of {members} small members", many_zip, many_tree)
        ours, ref = m["PKUNZIP.EXE"] + m["PKZIP.EXE"], m["unzip"] + m["zip -9"]
        print(f"  unpack {m['PKUNZIP.EXE'] / m['unzip']:.2f}x unzip, "
              f"pack {m['PKZIP.EXE'] / m['zip -9']:.2f}x zip -9")
        B.result("archivers", f"{members} small members, unpack + pack", B.ms(ours),
                 f"unzip + zip -9 {B.ms(ref)}", f"{ours / ref:.2f}x", "within 2x", ours / ref <= 2)

        m = measure("(b) a realistic tree (" + ", ".join(names) + ")", tree_zip, tree)
        ours, ref = m["PKUNZIP.EXE"] + m["PKZIP.EXE"], m["unzip"] + m["zip -9"]
        print(f"  unpack {m['PKUNZIP.EXE'] / m['unzip']:.2f}x unzip, "
              f"pack {m['PKZIP.EXE'] / m['zip -9']:.2f}x zip -9")
        B.result("archivers", "realistic tree, unpack + pack", B.ms(ours),
                 f"unzip + zip -9 {B.ms(ref)}", f"{ours / ref:.2f}x", "within 2x", ours / ref <= 2)
        fresh(os.path.join(work, "packed.ZIP"), os.path.join(work, "ref.zip"))
        B.run([pkzip, "-eb4", "-ea4", "packed", tree + "/*.*"], cwd=work)
        B.run(["zip", "-q", "-r", "-y", "-9", "-X", os.path.join(work, "ref.zip"), "."], cwd=tree)
        size, ref_size = (os.path.getsize(os.path.join(work, n)) for n in ("packed.ZIP", "ref.zip"))
        print(f"  packed: ours {size} bytes, zip -9 {ref_size} bytes")
        B.result("archivers", "realistic tree, packed size (-eb4 -ea4)", f"{size} bytes",
                 f"zip -9 {ref_size} bytes", f"{(1 - size / ref_size) * 100:.1f}% smaller",
                 "smaller than zip -9", size < ref_size)

        # (c) One member of 1 GiB: PKZIP.EXE streams it through zlib, and
        # neither program's memory grows with it. Few rounds: each takes
        # minutes.
        large_src = os.path.join(work, "large")
        os.makedirs(large_src)
        make_large(os.path.join(large_src, "large.bin"),
                   [os.path.join(tree, n) for n in sorted(os.listdir(tree))], large_mib << 20)
        large_zip = os.path.join(work, "large.zip")
        subprocess.run(["zip", "-q", "-X", "-9", large_zip, "large.bin"], cwd=large_src,
                       check=True)
        m, peak = measure(f"(c) one zip of a single {large_mib} MiB member", large_zip,
                          large_src, runs=max(1, a.runs // 2), memory=True)
        ours, ref = m["PKUNZIP.EXE"] + m["PKZIP.EXE"], m["unzip"] + m["zip -9"]
        print(f"  unpack {m['PKUNZIP.EXE'] / m['unzip']:.2f}x unzip, "
              f"pack {m['PKZIP.EXE'] / m['zip -9']:.2f}x zip -9; least peaks: " +
              ", ".join(f"{n} {k / 1024:.1f} MiB" for n, k in peak.items()))
        B.result("archivers", f"one {large_mib} MiB member, unpack + pack", B.ms(ours),
                 f"unzip + zip -9 {B.ms(ref)}", f"{ours / ref:.2f}x", "within 2x", ours / ref <= 2)
        for ours_name, ref_name in (("PKUNZIP.EXE", "unzip"), ("PKZIP.EXE", "zip -9")):
            B.result("archivers", f"{ours_name} peak memory, one {large_mib} MiB member",
                     f"{peak[ours_name] / 1024:.1f} MiB",
                     f"{ref_name} {peak[ref_name] / 1024:.1f} MiB", "-",
                     "under 8 MiB (the member is never held)", peak[ours_name] < 8 * 1024)
        fresh(large_src, large_zip, os.path.join(work, "packed.ZIP"), os.path.join(work, "lower"))

        # Peak memory: the least of a few rounds each (read-ahead adds noise).
        lower = os.path.join(work, "lower")
        peaks = {}
        for label, zip_path in (("few", few_zip), ("many", many_zip)):
            samples = []
            for _ in range(max(2, a.runs // 2)):
                fresh(lower)
                samples.append(B.run([pkunzip, zip_path, "./lower"], cwd=work, memory=True))
            peaks[label] = min(x.peak_kib for x in samples)
        per_member = (peaks["many"] - peaks["few"]) * 1024 / (members - few)
        print(f"  PKUNZIP.EXE peak memory: {few} members {peaks['few']} KiB, {members} members "
              f"{peaks['many']} KiB: {per_member:.0f} bytes a member more")
        B.result("archivers", f"PKUNZIP.EXE peak memory, {members} vs {few} members",
                 f"{peaks['many'] / 1024:.1f} MiB", f"{peaks['few'] / 1024:.1f} MiB",
                 f"{per_member:.0f} bytes a member", "under 1 KiB a member (the member table)",
                 per_member < 1024)


if __name__ == "__main__":
    main()
