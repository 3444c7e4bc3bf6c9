#!/usr/bin/env python3
"""Own cost per archive: cleaner over 2,000 zips with archiver programs that
do nothing (bench/noop_archiver, a tiny static program; as PKZIP.EXE it
makes the empty NAME.ZIP cleaner checks for), side by side with
bench/spawn_floor, which only starts and waits for as many children with
posix_spawn: two per archive, the unzip and the zip.

usage: bench/spawn.py [--build DIR] [--runs N] [--zips N] [--smoke]
"""
import os
import zipfile

import benchlib as B


def make_zips(path, count):
    os.makedirs(path)
    for i in range(count):
        with zipfile.ZipFile(os.path.join(path, f"up{i:05d}.zip"), "w") as z:
            z.writestr("README.TXT", f"upload {i}\r\n")


def main():
    a = B.parse_args(__doc__, runs=5,
                     extra=lambda ap: ap.add_argument("--zips", type=int, default=2_000))
    zips = 50 if a.smoke else a.zips
    cleaner = B.program(a, "cleaner")
    floor = B.program(a, "bench/spawn_floor")
    noop = B.program(a, "bench/noop_archiver")
    with B.Scratch() as work:
        spat, area = os.path.join(work, "arcs"), os.path.join(work, "files")
        B.install_noop(a, spat)
        make_zips(area, zips)
        env = B.first_run(cleaner, spat, work)
        children = 2 * zips
        s = B.side_by_side(a.runs, {
            "cleaner": lambda: B.run([cleaner, area], cwd=work, env=env),
            "floor": lambda: B.run([floor, str(children), noop]),
        })
        with open(os.path.join(spat, "trovex.log"), "rb") as f:
            done = f.read().count(b"processing file")
        if done != zips * a.runs:
            raise SystemExit(f"spawn.py: cleaner processed {done} archives, not {zips * a.runs}")
        c, fl = B.median(s["cleaner"]), B.median(s["floor"])
        per_c, per_f = c / children, fl / children
        print(f"own cost: {zips} zips, {children} children, {a.runs} rounds, medians: "
              f"cleaner {B.ms(c)}, spawn floor {B.ms(fl)}")
        B.result("own cost per archive", "cleaner per child, archivers doing nothing",
                 f"{per_c * 1000:.3f} ms", f"posix_spawn floor {per_f * 1000:.3f} ms",
                 f"{per_c / per_f:.2f}x the floor", "within 1.3x", per_c / per_f <= 1.3)


if __name__ == "__main__":
    main()
