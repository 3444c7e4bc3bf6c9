#!/usr/bin/env python3
"""Work list: cleaner's work-list step (bench/worklist_step, which runs the
program's own BuildWorkList) on a directory of 100,000 files, a tenth of
them zips and half of those upper-case, side by side with find and with a
minimal readdir scan that stats only the matches; and its peak memory on
1,000 and on 100,000 files.

usage: bench/worklist.py [--build DIR] [--runs N] [--files N] [--smoke]
"""
import os

import benchlib as B


def make_dir(path, files):
    os.makedirs(path)
    others = [".txt", ".arc", ".ARC", ".pak", ".exe", ".doc", "", ".zip.bak", ".lzh"]
    zips = 0
    for i in range(files):
        if i % 10 == 0:
            name = f"UP{i:06d}.ZIP" if zips % 2 else f"up{i:06d}.zip"
            zips += 1
        else:
            name = f"file{i:06d}{others[i % len(others)]}"
        open(os.path.join(path, name), "wb").close()
    return zips


def main():
    a = B.parse_args(__doc__, runs=7,
                     extra=lambda ap: ap.add_argument("--files", type=int, default=100_000))
    files = 2_000 if a.smoke else a.files
    small = max(10, files // 100)
    step = B.program(a, "bench/worklist_step")
    scan = B.program(a, "bench/readdir_scan")
    B.need_tools("find")
    with B.Scratch() as work:
        big, little, cwd = (os.path.join(work, n) for n in ("area", "small", "cwd"))
        zips = make_dir(big, files)
        make_dir(little, small)
        os.mkdir(cwd)
        env = dict(os.environ, TERM="dumb")

        def ours(area, memory=False):
            return lambda: B.run([step, area], cwd=cwd, env=env, memory=memory)

        find = ["find", big, "-maxdepth", "1", "-type", "f", "-iname", "*.zip",
                "-printf", "%f\n%T@\n"]
        s = B.side_by_side(a.runs, {
            "cleaner": ours(big),
            "find": lambda: B.run(find),
            "readdir": lambda: B.run([scan, big]),
        })
        # Each peak is the least of its rounds, as in memory.py.
        m = B.side_by_side(5, {"big": ours(big, True), "small": ours(little, True)})
        B.run([step, big], cwd=cwd, env=env)
        with open(os.path.join(cwd, "pakf.wrk"), "rb") as f:
            listed = f.read().count(b"\r\n") // 3
        if listed != zips:
            raise SystemExit(f"worklist.py: {listed} archives listed of {zips}")

        c, fi, rd = B.median(s["cleaner"]), B.median(s["find"]), B.median(s["readdir"])
        peak_big = min(x.peak_kib for x in m["big"])
        peak_small = min(x.peak_kib for x in m["small"])
        print(f"work list: {files} files ({zips} zips), {a.runs} rounds, medians: "
              f"cleaner {B.ms(c)}, find {B.ms(fi)}, readdir scan {B.ms(rd)}")
        fig = "work list"
        B.result(fig, "work-list step vs find", B.ms(c), f"find {B.ms(fi)}",
                 f"{fi / c:.2f}x faster", "faster than find", c < fi)
        B.result(fig, "work-list step vs readdir scan", B.ms(c), f"readdir {B.ms(rd)}",
                 f"{c / rd:.2f}x the scan", "within 1.5x", c / rd <= 1.5)
        B.result(fig, f"peak memory, {files} vs {small} files", f"{peak_big / 1024:.2f} MiB",
                 f"{peak_small / 1024:.2f} MiB", f"{peak_big / peak_small:.3f}",
                 "flat (under 1.1)", peak_big / peak_small < 1.1)


if __name__ == "__main__":
    main()
