#!/usr/bin/env python3
"""A corpus of uploads as a DOS board holds them, made at run time and the
same for the same seed: zips of 3 to 8 files of 100 to 400 KB, text (file
listings, documentation, program source) and program-like data (machine
code built from a table of opcode patterns, message strings, lookup tables
and some random tables: structured, neither pure random nor plain text).
One zip in ten holds an .arc of 2 to 4 such files, made with arc. Many
names are upper case, as DOS wrote them. Every file is dated 1992 to 1995
before it is packed, the zips with zip -9.

usage: bench/corpus.py DIR [--zips N] [--seed N] [--jobs N]

As a module: make(dest, zips, seed) builds the corpus and returns what each
zip must hold once its .arc is converted (Upload.expected).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field
from multiprocessing import get_context

# Uploads are old: every file is dated 1992 to 1995 (UTC, so that the
# corpus is the same in every time zone), on the even second a DOS date
# can hold.
FIRST, LAST = 694224000, 820368000


@dataclass
class Upload:
    name: str  # the zip's file name
    files: dict = field(default_factory=dict)  # upper-case member name -> CRC-32
    arcs: dict = field(default_factory=dict)  # .arc member name -> {its members -> CRC-32}

    def expected(self):
        """What the zip holds once rebuilt: the same files, and for each
        .arc a zip of its base name holding the .arc's files."""
        out = {n: c for n, c in self.files.items() if n not in self.arcs}
        for arc, inner in self.arcs.items():
            out[arc[:-4] + ".ZIP"] = inner
        return out


# --- shared pools: made once per seed, the same in every worker ------------

COMMON = ("the of and to a in is you that it for this be on with as are not or "
          "can by file program files your will if all from an one use which "
          "system any at have more when has new version also into these each "
          "may no other than must only then there was so out up used its "
          "registered shareware BBS sysop modem door user users menu board "
          "message upload download baud node disk drive directory memory "
          "screen printer option options command setup install support "
          "copyright registration utility archive number data mode text "
          "line lines time key press enter exit run running order price").split()
SYLLABLES = ("ab ac ad al an ar as at ba be bi bo ca ce ci co com con cu da de "
             "di do du el em en er es et fa fe fi fo ga ge gi go ha he hi ho "
             "ia ic id il im in io ir is it la le li lo lu ma me mi mo mu na ne "
             "ni no nu ob oc od ol om on op or os ot pa pe pi po pra pre pro qu "
             "ra re ri ro ru sa se si so st su ta te ti to tra tu ul um un ur "
             "us ut va ve vi vo").split()
ENDINGS = "s ed ing er ly tion al ent ic ive able ous".split()

_pools = {}


class Pools:
    def __init__(self, seed):
        rng = random.Random(f"{seed}:pools")
        made = set(COMMON)
        words = []
        while len(words) < 6000:
            w = "".join(rng.choice(SYLLABLES) for _ in range(rng.choice((1, 2, 2, 2, 3, 3, 4))))
            if rng.random() < 0.3:
                w += rng.choice(ENDINGS)
            if w not in made:
                made.add(w)
                words.append(w)
        # Word use falls off as in natural text: the common words first.
        self.words = COMMON + words
        self.cum = list(_cumulate(1.0 / (r + 8) for r in range(len(self.words))))
        # Machine code: opcode patterns, each a few fixed bytes and an
        # operand; each used with a handful of operand values, as a program
        # uses the same registers, offsets and calls again and again.
        patterns = []
        for _ in range(160):
            fixed = bytes(rng.randrange(256) for _ in range(rng.choice((1, 1, 2, 2, 3))))
            operand = rng.choice((0, 0, 1, 1, 1, 2, 2, 2, 4))
            values = [bytes(rng.randrange(256) for _ in range(operand))
                      for _ in range(rng.choice((1, 4, 16, 64)))]
            patterns.append([fixed + v for v in values])
        # A few idioms stand out: frame set-up and tear-down, far calls.
        idioms = [[b"\x55\x8b\xec" + bytes((0x83, 0xec, rng.randrange(2, 64, 2)))
                   for _ in range(8)],
                  [b"\x8b\xe5\x5d\xc3", b"\x5d\xc3", b"\x8b\xe5\x5d\xcb"],
                  [b"\x9a" + bytes(rng.randrange(256) for _ in range(4)) for _ in range(200)]]
        self.code = [v for p in patterns + idioms for v in p]
        weights = []
        for rank, p in enumerate(patterns + idioms):
            w = 1.0 / (rank % 40 + 2)
            weights += [w / len(p)] * len(p)
        self.code_cum = list(_cumulate(weights))


def _cumulate(weights):
    total = 0.0
    for w in weights:
        total += w
        yield total


def pools(seed):
    if seed not in _pools:
        _pools[seed] = Pools(seed)
    return _pools[seed]


# --- file contents -----------------------------------------------------------

def _words(rng, p, k):
    return rng.choices(p.words, cum_weights=p.cum, k=k)


def _sentences(rng, p, count):
    out = []
    for _ in range(count):
        w = _words(rng, p, rng.randint(5, 22))
        w[0] = w[0].capitalize()
        if rng.random() < 0.25:
            w[rng.randrange(len(w))] += ","
        out.append(" ".join(w) + rng.choice(".....!?:"))
    return out


def _wrap(words, width, indent=""):
    lines, line = [], indent
    for w in words:
        if len(line) + len(w) + 1 > width and line.strip():
            lines.append(line)
            line = indent + w
        else:
            line = f"{line} {w}" if line.strip() else indent + w
    if line.strip():
        lines.append(line)
    return lines


def doc_text(rng, p, size):
    """Documentation: a title, numbered sections, wrapped paragraphs,
    lists and the odd table."""
    title = " ".join(_words(rng, p, rng.randint(2, 5))).upper()
    lines = ["", title.center(76).rstrip(), ("=" * len(title)).center(76).rstrip(), ""]
    n, section = sum(len(x) + 2 for x in lines), 0
    while n < size:
        section += 1
        head = f"{section}. {' '.join(_words(rng, p, rng.randint(1, 4))).upper()}"
        block = ["", head, "-" * len(head), ""]
        for _ in range(rng.randint(1, 6)):
            r = rng.random()
            if r < 0.7:
                block += _wrap(" ".join(_sentences(rng, p, rng.randint(2, 7))).split(), 74,
                               "  ") + [""]
            elif r < 0.85:
                for _ in range(rng.randint(2, 7)):
                    item = _wrap(_sentences(rng, p, 1)[0].split(), 72, "    ")
                    item[0] = "  - " + item[0][4:]
                    block += item
                block.append("")
            else:
                for _ in range(rng.randint(3, 9)):
                    a, b = _words(rng, p, 2)
                    block.append(f"  {a:<16}{b:<16}{rng.randint(0, 99999):>8}"
                                 f"{rng.randint(1, 640):>6}K")
                block.append("")
        lines += block
        n += sum(len(x) + 2 for x in block)
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def listing_text(rng, p, size):
    """A board's file listing: name, size, date, description, with
    continuation lines."""
    exts = (".ZIP", ".ZIP", ".ZIP", ".ARC", ".LZH", ".PAK", ".EXE", ".TXT", ".GIF")
    lines, n = [], 0
    while n < size:
        name = _name(rng, p).upper() + rng.choice(exts)
        t = time.gmtime(rng.uniform(FIRST, LAST))
        desc = _wrap(" ".join(_sentences(rng, p, rng.randint(1, 3))).split(), 44)
        line = f"{name:<13}{rng.randint(1000, 999999):>7}  {t.tm_mon:02d}-{t.tm_mday:02d}-" \
               f"{t.tm_year % 100:02d}  {desc[0]}"
        group = [line] + [" " * 31 + "| " + d for d in desc[1:]]
        lines += group
        n += sum(len(x) + 2 for x in group)
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def _ident(rng, p):
    return "".join(w.capitalize() for w in _words(rng, p, rng.randint(1, 3)))


PASCAL = ("{v} := {v} + {n};", "{v} := {f}({v}, {n});", "if {v} > {n} then {v} := {n};",
          "WriteLn('{s}');", "Inc({v});", "{v}[{n}] := {v};", "{f}({v});",
          "if not {f}({v}) then Exit;", "{v} := {v} * {n} div {n};",
          "GotoXY({n}, {n}); Write('{s}');")
C = ("{v} += {n};", "{v} = {f}({v}, {n});", "if ({v} > {n}) {v} = {n};",
     "printf(\"{s}\\n\");", "{v}++;", "{v}[{n}] = {v};", "{f}({v});",
     "if (!{f}({v})) return 0;", "{v} = {v} * {n} / {n};", "memset({v}, 0, {n});")
ASM = ("mov     ax, [bp+{n}]", "mov     {r}, {n}", "add     {r}, {r}", "call    {f}",
       "push    {r}", "pop     {r}", "cmp     {r}, {n}", "jne     @@{v}", "int     21h",
       "xor     {r}, {r}", "lodsb", "stosw", "loop    @@{v}", "shl     {r}, 1")


def source_text(rng, p, size, lang):
    """Program source in the style of its language: routines made of
    statements over a file's own identifiers."""
    names = [_ident(rng, p) for _ in range(200)]
    strings = [" ".join(_words(rng, p, rng.randint(2, 8))) for _ in range(150)]
    regs = ("ax", "bx", "cx", "dx", "si", "di", "es", "al")

    def stmt(templates):
        line = rng.choice(templates).format(
            v=rng.choice(names[:120]), f=rng.choice(names[120:]), s=rng.choice(strings),
            n=rng.choice((0, 1, 2, 4, 8, 10, 16, 80, 255, rng.randint(0, 9999))),
            r=rng.choice(regs))
        if rng.random() < 0.2:  # a remark on the line
            remark = " ".join(_words(rng, p, rng.randint(2, 7)))
            line += {"pas": f"  {{ {remark} }}", "c": f"  /* {remark} */"}.get(
                lang, f"  ; {remark}")
        return line

    lines = [f"{{ {rng.choice(strings)} }}" if lang == "pas" else f"/* {rng.choice(strings)} */",
             ""] if lang != "asm" else [f"; {rng.choice(strings)}", ""]
    n = 0
    while n < size:
        name = rng.choice(names[120:])
        body = []
        for _ in range(rng.randint(3, 25)):
            if lang == "pas":
                body.append("  " * rng.randint(1, 3) + stmt(PASCAL))
            elif lang == "c":
                body.append("    " * rng.randint(1, 3) + stmt(C))
            else:
                body.append("        " + stmt(ASM))
        if lang == "pas":
            block = [f"procedure {name}(var {rng.choice(names)}: Integer);", "begin"] + body + \
                    ["end;", ""]
        elif lang == "c":
            block = [f"int {name}(int {rng.choice(names)})", "{"] + body + ["}", ""]
        else:
            block = [f"{name}  proc near"] + body + ["        ret", f"{name}  endp", ""]
        lines += block
        n += sum(len(x) + 2 for x in block)
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def program_data(rng, p, size):
    """An executable's shape: an MZ header and its relocation table, then
    code drawn from the opcode patterns, interleaved with message strings,
    lookup tables, zero padding and some tables of random bytes."""
    parts = [b"MZ" + bytes(rng.randrange(256) for _ in range(26))]
    parts.append(b"".join(rng.randrange(65536).to_bytes(2, "little") + b"\0\0"
                          for _ in range(rng.randint(8, 120))))
    n = sum(map(len, parts))
    while n < size:
        r = rng.random()
        if r < 0.70:
            piece = b"".join(rng.choices(p.code, cum_weights=p.code_cum,
                                         k=rng.randint(200, 3000)))
        elif r < 0.82:
            piece = b"".join(" ".join(s.split()[:rng.randint(2, 12)]).encode() + b"\0"
                             for s in _sentences(rng, p, rng.randint(5, 40)))
        elif r < 0.90:
            start, step = rng.randrange(65536), rng.choice((1, 2, 4, 16, 40, 80))
            piece = b"".join(((start + i * step) & 0xFFFF).to_bytes(2, "little")
                             for i in range(rng.randint(32, 512)))
        elif r < 0.95:
            piece = bytes(rng.choice((16, 64, 256, 512)))
        else:
            piece = rng.randbytes(rng.randint(256, 4096))
        parts.append(piece)
        n += len(piece)
    return b"".join(parts)


KINDS = (("doc", 30, (".DOC", ".TXT", ".NFO", ".ME", ".1ST")),
         ("listing", 10, (".BBS", ".LST", ".TXT", ".DIR")),
         ("pas", 8, (".PAS", ".INC")), ("c", 6, (".C", ".H")), ("asm", 6, (".ASM",)),
         ("program", 40, (".EXE", ".COM", ".OVL", ".DAT", ".BIN", ".DRV")))


def contents(rng, p, kind, size):
    if kind == "doc":
        data = doc_text(rng, p, size)
    elif kind == "listing":
        data = listing_text(rng, p, size)
    elif kind == "program":
        data = program_data(rng, p, size)
    else:
        data = source_text(rng, p, size, kind)
    return data[:size]


def _name(rng, p):
    """An 8-letter-at-most file base name."""
    w = "".join(_words(rng, p, rng.randint(1, 2)))
    w = "".join(c for c in w if c.isalnum())[:8] or "file"
    if rng.random() < 0.3:
        w = w[:rng.randint(3, 6)] + str(rng.randint(1, 99))
    return w[:8]


def _date(rng):
    return int(rng.uniform(FIRST, LAST)) & ~1


def _touch(path, when):
    os.utime(path, (when, when))


# --- zips ----------------------------------------------------------------------

def _case(rng, style, name):
    if style == "upper" or (style == "mixed" and rng.random() < 0.5):
        return name.upper()
    return name.lower()


def make_one(dest, seed, index, sizes, arc, scratch):
    """Zip number index of the corpus; arc: whether it holds an .arc."""
    p = pools(seed)
    rng = random.Random(f"{seed}:{index}")
    style = rng.choices(("upper", "lower", "mixed"), (5, 4, 1))[0]
    base = _name(rng, p)[:8 - len(str(index))] + str(index)  # unique in the corpus
    up = Upload(_case(rng, style, base + ".zip"))
    taken = set()

    def fresh(ext):
        while True:
            name = _case(rng, style, _name(rng, p) + ext)
            # An .arc's converted zip must not meet a name the zip holds.
            keys = {name.upper(), name.upper().rsplit(".", 1)[0] + ".ZIP"}
            if not keys & taken:
                taken.update(keys)
                return name

    def one_file(where):
        kind, _, exts = rng.choices(KINDS, [k[1] for k in KINDS])[0]
        name = fresh(rng.choice(exts))
        data = contents(rng, p, kind, rng.randint(*sizes))
        path = os.path.join(where, name)
        with open(path, "wb") as f:
            f.write(data)
        when = _date(rng)
        _touch(path, when)
        dates.append(when)
        return name, zlib.crc32(data)

    def after(newest):  # packed a few days after its newest file
        return (int(newest) + rng.randint(1, 30) * 86400 + rng.randint(0, 86399)) & ~1

    dates = []
    work = tempfile.mkdtemp(prefix="corpus-", dir=scratch)
    try:
        count = rng.randint(3, 8)
        names = []
        if arc:
            arcdir = os.path.join(work, "arc")
            os.mkdir(arcdir)
            # arc keeps names in upper case, as it did on DOS.
            inner = [one_file(arcdir) for _ in range(rng.randint(2, 4))]
            arcname = fresh(".arc")
            subprocess.run(["arc", "aw", os.path.join(work, arcname)] + [n for n, _ in inner],
                           cwd=arcdir, check=True, stdout=subprocess.DEVNULL)
            shutil.rmtree(arcdir)
            arcpath = os.path.join(work, arcname)
            with open(arcpath, "rb") as f:
                crc = zlib.crc32(f.read())
            _touch(arcpath, after(max(dates)))
            up.files[arcname.upper()] = crc
            up.arcs[arcname.upper()] = {n.upper(): c for n, c in inner}
            names.append(arcname)
            count -= 1
        for _ in range(count):
            name, crc = one_file(work)
            up.files[name.upper()] = crc
            names.append(name)
        rng.shuffle(names)
        # -X: no Unix extra fields, as a DOS packer wrote none.
        zpath = os.path.join(os.path.abspath(dest), up.name)
        subprocess.run(["zip", "-q", "-9", "-X", zpath] + names, cwd=work, check=True,
                       stdin=subprocess.DEVNULL)
        _touch(zpath, after(max(dates)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return up


def make(dest, zips=300, seed=1, sizes=(100 << 10, 400 << 10), jobs=None, scratch=None):
    """Makes the corpus in the new directory dest: zips zips, of which one
    in ten (at least one) holds an .arc. Returns their Uploads in name order.
    jobs: worker processes (default: up to 8 of the CPUs)."""
    if shutil.which("zip") is None or shutil.which("arc") is None:
        sys.exit("corpus.py: needs zip and arc")
    os.makedirs(dest)
    rng = random.Random(f"{seed}:arcs")
    arcs = set(rng.sample(range(zips), max(1, zips // 10))) if zips else set()
    jobs = jobs or min(8, len(os.sched_getaffinity(0)))
    pools(seed)  # made before the workers start, which inherit it
    args = [(dest, seed, i, sizes, i in arcs, scratch) for i in range(zips)]
    if jobs <= 1:
        ups = [make_one(*x) for x in args]
    else:
        with ProcessPoolExecutor(jobs, mp_context=get_context("fork")) as pool:
            ups = list(pool.map(make_one, *zip(*args)))
    return sorted(ups, key=lambda u: u.name)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir", help="the directory to make (must not exist)")
    ap.add_argument("--zips", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, help="worker processes (default: up to 8)")
    a = ap.parse_args()
    t0 = time.time()
    ups = make(a.dir, a.zips, a.seed, jobs=a.jobs)
    packed = sum(os.path.getsize(os.path.join(a.dir, u.name)) for u in ups)
    print(f"{len(ups)} zips, {sum(bool(u.arcs) for u in ups)} holding an .arc, "
          f"{packed / 1e6:.1f} MB, in {time.time() - t0:.1f} s")


if __name__ == "__main__":
    main()
