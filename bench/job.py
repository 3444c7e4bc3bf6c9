#!/usr/bin/env python3
"""Whole job: cleaner with the project's archiver programs (archivers/install,
the default compress options " -eb4 -ea4 ") over a directory of uploads,
side by side with a plain bash loop doing the same steps with the same
tools (touch -r, unzip, rm, zip -9, touch -r, rm; nomarch and zip for each
.arc inside). Two corpora: small (1,000 small zips of a few text files and
100 more that hold an .arc) and realistic (bench/corpus.py: 300 uploads of
3 to 8 files of 100 to 400 KB, text and program-like data, one in ten
holding an .arc).

Against the work a rebuild cannot avoid (bench/job_floor over libdeflate):
one set of processes an archive under xargs -P N (unzip -p of every member,
nomarch -p of each .arc inside, then job_floor summing and packing at
libdeflate's level 9 every file of the rebuilt tree), and the same work
batched in one job_floor process (libdeflate's whole-buffer decode of every
member, no process an archive), on N threads and on one CPU (taskset -c 0,
against cleaner -j 1 there).

Also: the total size of cleaner's rebuilt archives against the loop's,
which are zip -9 of the same trees; cleaner -j N against the loop run by
xargs -P N, one archive to a bash, and against cleaner -j 1, when cleaner
takes -j (N: the CPUs this script may use). To show where the time goes:
cleaner with archiver programs that do nothing (its own cost), and with
archiver programs as lean as the loop's tools (bench/thin: each a shell
that runs the tool, without the real ones' checks).

usage: bench/job.py [--build DIR] [--runs N] [--corpus small|realistic]
                    [--zips N] [--arcs N] [--seed N] [--jobs N] [--smoke]
"""
import io
import os
import re
import shutil
import subprocess
import zipfile
import zlib

import benchlib as B
import corpus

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

# The same loop's body for one archive ($2), for xargs -P: each run has
# its own scratch directory, named after its bash's process number.
ONE = r"""
set -u
shopt -s nocaseglob nullglob
comment=$1 z=$2
out=$PWD/$z w=scratch/$$
mkdir "$w"
touch -r "$z" "$w/stamp"
if ! unzip -qq "$z" -d "$w/lower"; then
  rm -rf "$w"
  exit 0
fi
rm -- "$z"
for a in "$w"/lower/*.arc; do
  name=${a##*/}
  mkdir "$w/lower/lower"
  (cd "$w/lower/lower" && exec nomarch -U "../$name" >/dev/null)
  (cd "$w/lower/lower" && exec zip -q -r -9 "../${name%.*}.ZIP" .)
  touch -r "$w/stamp" "$w/lower/${name%.*}.ZIP"
  rm -rf "$w/lower/lower"
  rm -- "$a"
done
(cd "$w/lower" && exec zip -q -r -9 -z "$out" . <"$comment")
touch -r "$w/stamp" "$z"
rm -rf "$w"
"""

# The work that cannot be avoided for archive number $4 of the prepared
# floor directory $1 (its name, its .arc files and the files of its
# rebuilt tree, listed there), the area's zips in $2, the driver $3.
FLOOR_ONE = r"""
set -u
floor=$1 template=$2 driver=$3 k=$4
read -r -d '' name <"$floor/$k.name"
unzip -p "$template/$name" >/dev/null
mapfile -d '' arcs <"$floor/$k.arcs"
for a in "${arcs[@]}"; do nomarch -p "$a" >/dev/null; done
mapfile -d '' fs <"$floor/$k.files"
exec "$driver" 1 -- "${fs[@]}"
"""

# Every zip of the area, one to a bash, $1 at a time.
XARGS = r"""
shopt -s nocaseglob nullglob
printf '%s\0' files/*.zip | xargs -0 -r -n 1 -P "$1" bash -c "$2" one "$3"
"""


def text(title, lines):
    return "".join(f"{title}, line {i}: the quick brown fox jumps over the lazy dog.\r\n"
                   for i in range(lines)).encode()


def make_small(path, zips, arcs, scratch):
    """zips small zips of a few text files, and arcs more that hold an .arc."""
    os.makedirs(path)
    arcdir = os.path.join(scratch, "arcsrc")
    os.makedirs(arcdir)
    inner = {}
    for name, lines in (("GAMES.DOC", 40), ("ORDER.FRM", 12)):
        with open(os.path.join(arcdir, name), "wb") as f:
            f.write(text(name, lines))
        inner[name] = zlib.crc32(text(name, lines))
    subprocess.run(["arc", "aw", "GAMES.ARC", "GAMES.DOC", "ORDER.FRM"], cwd=arcdir,
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(arcdir, "GAMES.ARC"), "rb") as f:
        arc = f.read()
    stamp = 694224000  # 1992-01-01: uploads are old
    uploads = []
    for i in range(zips + arcs):
        up = corpus.Upload(f"up{i:05d}.zip")
        members = [("README.TXT", text(f"upload {i}", 10))]
        if i < zips:
            members += [("FILE_ID.DIZ", text("description", 3)),
                        ("DOCS/MANUAL.TXT", text("manual", 60))]
        else:
            members.append(("GAMES.ARC", arc))
            up.arcs["GAMES.ARC"] = dict(inner)
        zpath = os.path.join(path, up.name)
        with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members:
                z.writestr(name, data)
                up.files[name] = zlib.crc32(data)
        os.utime(zpath, (stamp + i * 86400, stamp + i * 86400))
        uploads.append(up)
    return uploads


def members(z):
    """Upper-case member name -> CRC-32 of a zip's files (folders left out)."""
    return {i.filename.upper(): i.CRC for i in z.infolist() if not i.filename.endswith("/")}


def area_fault(path, uploads):
    """None when the area holds every upload, each rebuilt with its .arc
    converted and nothing lost; what is wrong otherwise."""
    names = sorted(os.listdir(path))
    if names != sorted(u.name for u in uploads):
        return f"{len(names)} archives of {len(uploads)}, or under other names"
    for u in uploads:
        try:
            with zipfile.ZipFile(os.path.join(path, u.name)) as z:
                got = members(z)
                for name, want in u.expected().items():
                    if name not in got:
                        return f"{u.name} lacks {name}"
                    if isinstance(want, dict):
                        real = [i for i in z.infolist() if i.filename.upper() == name][0]
                        with zipfile.ZipFile(io.BytesIO(z.read(real))) as inner:
                            if members(inner) != want:
                                return f"{u.name}: {name} does not hold the .arc's files"
                    elif got[name] != want:
                        return f"{u.name}: {name} is not the file it was"
                if len(got) != len(u.expected()):
                    return f"{u.name} holds {len(got)} files, not {len(u.expected())}"
        except zipfile.BadZipFile as e:
            return f"{u.name}: {e}"
    return None


def area_bytes(path):
    """The bytes of an area's archives, their comments aside: zip -z turns
    the comment's line ends into others, which says nothing of packing."""
    total = 0
    for n in os.listdir(path):
        with zipfile.ZipFile(os.path.join(path, n)) as z:
            total += os.path.getsize(os.path.join(path, n)) - len(z.comment)
    return total


def prepare_floor(floor, template, uploads):
    """Each upload's rebuilt tree unpacked under floor/K (its .arc files
    unpacked beside them), with floor/K.name, K.arcs and K.files listing its
    zip, its .arc files and the files a rebuild packs. Returns the zips and
    every such file, for the batched limit."""
    zips, files = [], []
    os.makedirs(floor)
    for k, u in enumerate(uploads):
        d = os.path.join(floor, str(k))
        subprocess.run(["unzip", "-qq", os.path.join(template, u.name), "-d", d], check=True)
        arcs, packed = [], []
        for top, _, names in os.walk(d):
            for n in names:
                (arcs if n.lower().endswith(".arc") and top == d else packed).append(
                    os.path.join(top, n))
        for a in arcs:
            inner = a + ".d"
            os.mkdir(inner)
            subprocess.run(["nomarch", "-U", a], cwd=inner, check=True,
                           stdout=subprocess.DEVNULL)
            packed += [os.path.join(inner, n) for n in sorted(os.listdir(inner))]
        for suffix, text in (("name", [u.name]), ("arcs", arcs), ("files", packed)):
            with open(f"{d}.{suffix}", "wb") as f:
                f.write(b"".join(os.fsencode(x) + b"\0" for x in text))
        zips.append(os.path.join(template, u.name))
        files += packed
    return zips, files


def install(spat, build):
    # The archiver program of the build being measured.
    subprocess.run([os.path.join(B.ROOT, "archivers", "install"), spat], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, BUILD_DIR=build))


def takes_jobs(cleaner, trial, template, uploads, build):
    """Whether cleaner takes -j N: a trial run with -j 2 over a few of the
    uploads must clean them. A --help that names -j while the trial fails
    is a fault, not an absence."""
    spat, files = os.path.join(trial, "arcs"), os.path.join(trial, "files")
    install(spat, build)
    env = B.first_run(cleaner, spat, trial)
    try:
        h = subprocess.run([cleaner, "--help"], cwd=trial, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        named = re.search(rb"(^|[\s\[,])-j\b", h.stdout + h.stderr) is not None
    except subprocess.TimeoutExpired:
        named = False
    some = ([u for u in uploads if u.arcs][:1] + [u for u in uploads if not u.arcs][:2])
    os.makedirs(files)
    for u in some:
        shutil.copy2(os.path.join(template, u.name), files)
    try:
        p = subprocess.run([cleaner, "-j", "2", "files"], cwd=trial, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600)
        fault = area_fault(files, some) if p.returncode == 0 else f"exit code {p.returncode}"
    except subprocess.TimeoutExpired:
        fault = "no end in 10 minutes"
    if fault and named:
        raise SystemExit(f"job.py: cleaner --help names -j, but a trial run of "
                         f"cleaner -j 2 failed: {fault}")
    return fault is None


def main():
    cpus = len(os.sched_getaffinity(0))

    def extra(ap):
        ap.add_argument("--corpus", choices=("small", "realistic"), default="small")
        ap.add_argument("--zips", type=int,
                        help="small: plain zips (1,000); realistic: uploads (300)")
        ap.add_argument("--arcs", type=int, default=100, help="small: zips holding an .arc")
        ap.add_argument("--seed", type=int, default=1, help="realistic: the corpus's seed")
        ap.add_argument("--jobs", type=int, default=cpus,
                        help=f"N of cleaner -j N and xargs -P N (default {cpus})")
    a = B.parse_args(__doc__, runs=3, extra=extra)
    cleaner = B.program(a, "cleaner")
    B.need_tools("bash", "touch", "unzip", "zip", "nomarch", "arc", "rm", "xargs")
    n = a.jobs
    with B.Scratch() as work:
        template = os.path.join(work, "template")
        if a.corpus == "small":
            zips, arcs = (10, 2) if a.smoke else (a.zips or 1_000, a.arcs)
            uploads = make_small(template, zips, arcs, work)
            fig = "whole job, small zips"
        else:
            count = 10 if a.smoke else (a.zips or 300)
            sizes = (4 << 10, 16 << 10) if a.smoke else (100 << 10, 400 << 10)
            uploads = corpus.make(template, count, a.seed, sizes, scratch=work)
            fig = "whole job, realistic uploads"
        total = len(uploads)
        with_arc = sum(bool(u.arcs) for u in uploads)
        jobs = takes_jobs(cleaner, os.path.join(work, "trial"), template, uploads, a.build)

        # Each contender has its own directory: its area, its archiver
        # directory, its scratch directory.
        names = ["cleaner", "loop", "noop", "thin"]
        if jobs:
            names += ["cleaner -j 1", f"cleaner -j {n}", f"xargs -P {n}", "cleaner -j 1, one CPU"]
        floor_names = [f"limit, xargs -P {n}", f"limit batched, {n} threads",
                       "limit batched, one CPU"]
        names += floor_names
        floor = os.path.join(work, "floor")
        floor_zips, floor_files = prepare_floor(floor, template, uploads)
        driver = B.program(a, "bench/job_floor")
        runs = {name: os.path.join(work, f"run{i}") for i, name in enumerate(names)}
        envs = {}
        here = os.path.dirname(os.path.abspath(__file__))
        for name, dir in runs.items():
            spat = os.path.join(dir, "arcs")
            if name == "noop":
                B.install_noop(a, spat)
            elif name == "thin":
                os.makedirs(spat)
                for src, prog in (("pkunzip", "PKUNZIP.EXE"), ("pkzip", "PKZIP.EXE"),
                                  ("pkunpak", "PAK.EXE"), ("pkunpak", "pkunpak.EXE")):
                    shutil.copy(os.path.join(here, "thin", src), os.path.join(spat, prog))
            elif name.startswith("cleaner"):
                install(spat, a.build)
            if name in floor_names:
                continue
            if name in ("loop", f"xargs -P {n}"):
                os.makedirs(dir)
            else:
                envs[name] = B.first_run(cleaner, spat, dir)
        with open(os.path.join(runs["cleaner"], "arcs", "trovex.cfg"), "rb") as f:
            if b" -eb4 -ea4 " not in f.read():
                raise SystemExit("job.py: cleaner's default configuration lacks \" -eb4 -ea4 \"")
        # A comment like the one cleaner's default configuration stamps.
        comment = os.path.join(work, "comment")
        with open(comment, "wb") as f:
            f.write(b"\r\r\n" + b"\xc9" + b"\xcd" * 35 + b"\xbb\r\n" +
                    b"\xba   the Quorvinfolks.. Tressby Ov.. \xba\r\n" +
                    b"\xc8" + b"\xcd" * 35 + b"\xbc\r\n\r\n")

        def before(name):
            if name in floor_names:
                return
            files = os.path.join(runs[name], "files")
            shutil.rmtree(files, ignore_errors=True)
            shutil.copytree(template, files)
            if name.startswith("xargs"):
                shutil.rmtree(os.path.join(runs[name], "scratch"), ignore_errors=True)
                os.mkdir(os.path.join(runs[name], "scratch"))

        def contender(name):
            dir = runs[name]
            if name in floor_names:
                if name.startswith("limit,"):
                    cmd = ["bash", "-c", f"seq 0 {total - 1} | xargs -n 1 -P {n} bash -c "
                           '"$0" one "$1" "$2" "$3"', FLOOR_ONE, floor, template, driver]
                else:
                    one = name.endswith("one CPU")
                    cmd = ((["taskset", "-c", "0"] if one else []) +
                           [driver, "1" if one else str(n)] + floor_zips + ["--"] + floor_files)
                return lambda: B.run(cmd, cwd=work)
            if name == "loop":
                cmd = ["bash", "-c", LOOP, "loop", comment]
            elif name.startswith("xargs"):
                cmd = ["bash", "-c", XARGS, "xargs", str(n), ONE, comment]
            elif name == "cleaner -j 1, one CPU":
                cmd = ["taskset", "-c", "0", cleaner, "-j", "1", "files"]
            elif name.startswith("cleaner -j"):
                cmd = [cleaner, "-j", name.split()[-1], "files"]
            else:
                cmd = [cleaner, "files"]

            def go():
                sample = B.run(cmd, cwd=dir, env=envs.get(name))
                if name != "noop":
                    fault = area_fault(os.path.join(dir, "files"), uploads)
                    if fault:
                        raise SystemExit(f"job.py: after {name}: {fault}")
                return sample
            return go

        s = B.side_by_side(a.runs, {name: contender(name) for name in names}, before=before)
        for name in names:
            if name.startswith("cleaner"):
                with open(os.path.join(runs[name], "arcs", "badfile.log"), "rb") as f:
                    if f.read().count(b"\n") != a.runs:  # a header line a run, no bad archive
                        raise SystemExit(f"job.py: {name} found bad archives")

        t = {name: B.median(s[name]) for name in names}
        c, lp, nop, th = t["cleaner"], t["loop"], t["noop"], t["thin"]

        def per(x):
            return f"{x / total * 1000:.2f} ms an archive"

        print(f"{fig}: {total} archives, {with_arc} holding an .arc, {a.runs} rounds, "
              f"medians: cleaner {B.ms(c)} ({per(c)}), bash loop {B.ms(lp)} ({per(lp)})")
        print(f"  of cleaner's time, its own (archivers that do nothing): {per(nop)}; "
              f"the archiver programs': {per(c - nop)}")
        B.result(fig, "cleaner with the project's archivers", per(c), f"bash loop {per(lp)}",
                 f"{c / lp:.2f}x the loop", "at most 0.85x", c / lp <= 0.85)
        # Where the time goes, not a goal: the loop's tools behind cleaner.
        B.result(fig, "cleaner with archivers as lean as the loop's tools", per(th),
                 f"bash loop {per(lp)}", f"{th / lp:.2f}x the loop", "-", None)
        # After the last round each area holds its contender's output.
        cb = area_bytes(os.path.join(runs["cleaner"], "files"))
        lb = area_bytes(os.path.join(runs["loop"], "files"))
        B.result(fig, "size of the rebuilt archives, comments aside", f"{cb:,} bytes",
                 f"zip -9 {lb:,} bytes", f"{cb / lb:.4f}x zip -9", "smaller than zip -9",
                 cb < lb)
        what_x = f"cleaner -j {n} vs the loop under xargs -P {n}"
        what_1 = f"cleaner -j {n} vs cleaner -j 1"
        if jobs:
            cj, c1, xa = t[f"cleaner -j {n}"], t["cleaner -j 1"], t[f"xargs -P {n}"]
            print(f"  cleaner -j {n} {B.ms(cj)}, cleaner -j 1 {B.ms(c1)}, "
                  f"the loop under xargs -P {n} {B.ms(xa)}")
            B.result(fig, what_x, per(cj), f"xargs -P {n} {per(xa)}",
                     f"{cj / xa:.2f}x the loop", "at most 0.85x", cj / xa <= 0.85)
            B.result(fig, what_1, per(cj), f"-j 1 {per(c1)}", f"{c1 / cj:.2f}x faster",
                     "-", None)
        else:
            B.result(fig, what_x, "cleaner has no -j yet", "-", "-", "at most 0.85x", None)
            B.result(fig, what_1, "cleaner has no -j yet", "-", "-", "-", None)
        # Against the work that cannot be avoided; the goals are for uploads
        # of the realistic size, where that work is most of the job.
        real = a.corpus == "realistic"
        lx, lb, l1 = (t[x] for x in floor_names)
        print(f"  the limit: a process set an archive under xargs -P {n} {B.ms(lx)}, "
              f"batched on {n} threads {B.ms(lb)}, batched on one CPU {B.ms(l1)}")
        what_l = f"cleaner -j {n} vs the limit, a process set an archive under xargs -P {n}"
        what_b = f"cleaner -j {n} vs the limit batched on {n} threads"
        what_o = "cleaner -j 1 vs the limit batched, both on one CPU"
        if jobs:
            cj, co = t[f"cleaner -j {n}"], t["cleaner -j 1, one CPU"]
            B.result(fig, what_l, per(cj), f"limit {per(lx)}", f"{cj / lx:.2f}x the limit",
                     "at most 1.2x" if real else "-", cj / lx <= 1.2 if real else None)
            B.result(fig, what_b, per(cj), f"limit {per(lb)}", f"{cj / lb:.2f}x the limit",
                     "-", None)
            B.result(fig, what_o, per(co), f"limit {per(l1)}", f"{co / l1:.2f}x the limit",
                     "at most 1.5x" if real else "-", co / l1 <= 1.5 if real else None)
        else:
            for what in (what_l, what_b, what_o):
                B.result(fig, what, "cleaner has no -j yet", "-", "-", "-", None)


if __name__ == "__main__":
    main()
