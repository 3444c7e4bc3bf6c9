#!/usr/bin/env python3
"""Whole job: cleaner with the project's archiver programs (archivers/install)
over 1,000 small zips and 100 zips holding an .arc, side by side with a
plain bash loop doing the same steps with the same tools (touch -r, unzip,
rm, zip, touch -r, rm; nomarch and zip for each .arc inside). Also timed,
to show where the time goes: cleaner with archiver programs that do
nothing (its own cost), and with archiver programs as lean as the loop's
tools (bench/thin: each a shell that runs the tool, without the real
ones' checks).

usage: bench/job.py [--build DIR] [--runs N] [--zips N] [--arcs N] [--smoke]
"""
import os
import shutil
import subprocess
import zipfile

import benchlib as B

# The loop a sysop would write for the same job: each zip unpacked into a
# scratch directory, each .arc in it made a zip, the zip packed again with
# the comment, its old date given back.
LOOP = r"""
set -u
shopt -s nocaseglob nullglob  # .arc in any case, as cleaner's search
comment=$1
for z in files/*.zip; do
  touch -r "$z" stamp
  if ! unzip -qq "$z" -d lower; then
    rm -rf lower stamp
    continue
  fi
  rm -- "$z"
  for a in lower/*.arc; do
    name=${a#lower/}
    mkdir lower/lower
    (cd lower/lower && exec nomarch -U "../$name" >/dev/null)
    (cd lower/lower && exec zip -q -r -9 "../${name%.*}.ZIP" .)
    touch -r stamp "lower/${name%.*}.ZIP"
    rm -rf lower/lower
    rm -- "$a"
  done
  (cd lower && exec zip -q -r -9 -z "../$z" . <"$comment")
  touch -r stamp "$z"
  rm -rf lower stamp
done
"""


def text(title, lines):
    return "".join(f"{title}, line {i}: the quick brown fox jumps over the lazy dog.\r\n"
                   for i in range(lines)).encode()


def make_template(path, zips, arcs, scratch):
    """zips small zips of a few text files, and arcs more that hold an .arc."""
    os.makedirs(path)
    arcdir = os.path.join(scratch, "arcsrc")
    os.makedirs(arcdir)
    for name, lines in (("GAMES.DOC", 40), ("ORDER.FRM", 12)):
        with open(os.path.join(arcdir, name), "wb") as f:
            f.write(text(name, lines))
    subprocess.run(["arc", "aw", "GAMES.ARC", "GAMES.DOC", "ORDER.FRM"], cwd=arcdir,
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(arcdir, "GAMES.ARC"), "rb") as f:
        arc = f.read()
    stamp = 694224000  # 1992-01-01: uploads are old
    for i in range(zips + arcs):
        zpath = os.path.join(path, f"up{i:05d}.zip")
        with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("README.TXT", text(f"upload {i}", 10))
            if i < zips:
                z.writestr("FILE_ID.DIZ", text("description", 3))
                z.writestr("DOCS/MANUAL.TXT", text("manual", 60))
            else:
                z.writestr("GAMES.ARC", arc)
        os.utime(zpath, (stamp + i * 86400, stamp + i * 86400))


def check_area(path, total, arcs, who):
    names = sorted(os.listdir(path))
    if len(names) != total:
        raise SystemExit(f"job.py: after {who}, {len(names)} archives of {total}")
    converted = 0
    for n in names:
        with zipfile.ZipFile(os.path.join(path, n)) as z:
            inside = [i.upper() for i in z.namelist()]
            if "GAMES.ARC" in inside:
                raise SystemExit(f"job.py: after {who}, {n} still holds an .arc")
            converted += "GAMES.ZIP" in inside
    if converted != arcs:
        raise SystemExit(f"job.py: after {who}, {converted} .arc converted of {arcs}")


def main():
    def extra(ap):
        ap.add_argument("--zips", type=int, default=1_000)
        ap.add_argument("--arcs", type=int, default=100)
    a = B.parse_args(__doc__, runs=3, extra=extra)
    zips, arcs = (10, 2) if a.smoke else (a.zips, a.arcs)
    total = zips + arcs
    cleaner = B.program(a, "cleaner")
    B.need_tools("bash", "touch", "unzip", "zip", "nomarch", "arc", "rm")
    with B.Scratch() as work:
        template = os.path.join(work, "template")
        make_template(template, zips, arcs, work)
        spat, noop, thin = (os.path.join(work, n) for n in ("arcs", "noop-arcs", "thin-arcs"))
        subprocess.run([os.path.join(B.ROOT, "archivers", "install"), spat], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, BUILD_DIR=a.build))
        B.install_noop(a, noop)
        os.makedirs(thin)
        here = os.path.dirname(os.path.abspath(__file__))
        for src, name in (("pkunzip", "PKUNZIP.EXE"), ("pkzip", "PKZIP.EXE"),
                          ("pkunpak", "PAK.EXE"), ("pkunpak", "pkunpak.EXE")):
            shutil.copy(os.path.join(here, "thin", src), os.path.join(thin, name))
        runs = {n: os.path.join(work, n) for n in ("cleaner", "loop", "noop", "thin")}
        envs = {"cleaner": B.first_run(cleaner, spat, runs["cleaner"]),
                "noop": B.first_run(cleaner, noop, runs["noop"]),
                "thin": B.first_run(cleaner, thin, runs["thin"])}
        os.makedirs(runs["loop"])
        # A comment like the one cleaner's default configuration stamps.
        comment = os.path.join(work, "comment")
        with open(comment, "wb") as f:
            f.write(b"\r\r\n" + b"\xc9" + b"\xcd" * 35 + b"\xbb\r\n" +
                    b"\xba   the Quorvinfolks.. Tressby Ov.. \xba\r\n" +
                    b"\xc8" + b"\xcd" * 35 + b"\xbc\r\n\r\n")

        def before(name):
            files = os.path.join(runs[name], "files")
            shutil.rmtree(files, ignore_errors=True)
            shutil.copytree(template, files)

        def checked(name, fn):
            def go():
                sample = fn()
                if name != "noop":
                    check_area(os.path.join(runs[name], "files"), total, arcs, name)
                return sample
            return go

        s = B.side_by_side(a.runs, {
            "cleaner": checked("cleaner", lambda: B.run(
                [cleaner, "files"], cwd=runs["cleaner"], env=envs["cleaner"])),
            "loop": checked("loop", lambda: B.run(
                ["bash", "-c", LOOP, "loop", comment], cwd=runs["loop"])),
            "noop": checked("noop", lambda: B.run(
                [cleaner, "files"], cwd=runs["noop"], env=envs["noop"])),
            "thin": checked("thin", lambda: B.run(
                [cleaner, "files"], cwd=runs["thin"], env=envs["thin"])),
        }, before=before)
        with open(os.path.join(spat, "badfile.log"), "rb") as f:
            if f.read().count(b"\n") != a.runs:  # one header line a run, no bad archive
                raise SystemExit("job.py: cleaner found bad archives")

        c, lp, nop = B.median(s["cleaner"]), B.median(s["loop"]), B.median(s["noop"])
        th = B.median(s["thin"])

        def per(t):
            return f"{t / total * 1000:.2f} ms an archive"

        print(f"whole job: {zips} zips and {arcs} holding an .arc, {a.runs} rounds, medians: "
              f"cleaner {B.ms(c)} ({per(c)}), bash loop {B.ms(lp)} ({per(lp)})")
        print(f"  of cleaner's time, its own (archivers that do nothing): {per(nop)}; "
              f"the archiver programs': {per(c - nop)}")
        B.result("whole job", "cleaner with the project's archivers", per(c),
                 f"bash loop {per(lp)}", f"{c / lp:.2f}x the loop", "at most 0.85x",
                 c / lp <= 0.85)
        B.result("whole job", "cleaner with archivers as lean as the loop's tools", per(th),
                 f"bash loop {per(lp)}", f"{th / lp:.2f}x the loop", "at most 0.85x",
                 th / lp <= 0.85)


if __name__ == "__main__":
    main()
