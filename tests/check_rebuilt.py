#!/usr/bin/env python3
"""Checks a rebuilt zip against the archive it was rebuilt from, with a zip
reader other than the cleaner's: every file and link of the old archive is
in the new one under the same raw name, with the same size, CRC-32, date
and time; each .arc and .pak member is there as a zip of its base name +
".ZIP" whose members have the names and sizes of the embedded archive's
own list (read from its headers), converted the same way at every depth;
nothing else is added but folders.

usage: check_rebuilt.py OLD.zip NEW.zip
Prints what differs and exits 1, or exits 0.
"""
import io
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile


def raw_name(info):
    # zipfile decodes a name as code page 437 unless its UTF-8 flag is set;
    # both codecs give the stored bytes back.
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def is_dir(info):
    return info.filename.endswith("/")


def is_link(info):
    return info.create_system == 3 and stat.S_ISLNK(info.external_attr >> 16)


def arc_members(data):
    """An ARC or PAK archive's members from its headers, as (name, size)."""
    members, at = [], 0
    while True:
        if at + 2 > len(data) or data[at] != 0x1A:
            raise ValueError("damaged ARC archive at byte %d" % at)
        method = data[at + 1]
        if method == 0:
            return members
        header = 25 if method == 1 else 29
        name = data[at + 2:at + 15].split(b"\0", 1)[0]
        packed = struct.unpack_from("<I", data, at + 15)[0]
        size = packed if method == 1 else struct.unpack_from("<I", data, at + 25)[0]
        if not 20 <= method <= 29:
            members.append((name, size))
        at += header + packed


def is_embedded(name):
    return name[-4:].lower() in (b".arc", b".pak")


def zip_name(name):
    return name[:-4] + b".ZIP"


def compare(old_entries, new_zip, where, problems):
    """old_entries: (name, size, crc or None, date_time or None, link, data
    of an embedded archive or None); new_zip: a ZipFile."""
    new = {}
    for info in new_zip.infolist():
        if not is_dir(info):
            new.setdefault(raw_name(info), []).append(info)
    for name, size, crc, date_time, link, embedded in old_entries:
        want = name
        if embedded is not None:
            want = zip_name(name)
        got = new.get(want)
        if not got:
            problems.append("%s%r is missing" % (where, want))
            continue
        info = got.pop(0)
        if embedded is not None:
            inner = zipfile.ZipFile(io.BytesIO(new_zip.read(info)))
            entries = [(n, s, None, None, False, member_data(embedded, n))
                       for n, s in arc_members(embedded)]
            compare(entries, inner, where + want.decode("cp437") + ": ", problems)
            continue
        if info.file_size != size:
            problems.append("%s%r: size %d, was %d" % (where, want, info.file_size, size))
        if crc is not None and info.CRC != crc:
            problems.append("%s%r: another CRC-32" % (where, want))
        if date_time is not None and info.date_time != date_time:
            problems.append("%s%r: date %s, was %s" % (where, want, info.date_time, date_time))
        if is_link(info) != link:
            problems.append("%s%r: a link in one of the two only" % (where, want))
    for name, rest in new.items():
        for _ in rest:
            problems.append("%s%r was added" % (where, name))


def member_data(arc, name):
    """An embedded archive's bytes inside an ARC archive: stored members
    are read here, packed ones through nomarch."""
    if not is_embedded(name):
        return None
    at = 0
    while arc[at + 1] != 0:
        method = arc[at + 1]
        header = 25 if method == 1 else 29
        packed = struct.unpack_from("<I", arc, at + 15)[0]
        if arc[at + 2:at + 15].split(b"\0", 1)[0] == name:
            if method in (1, 2):
                return arc[at + header:at + header + packed]
            with tempfile.NamedTemporaryFile(suffix=".arc") as f:
                f.write(arc)
                f.flush()
                out = subprocess.run(["nomarch", "-p", "-U", f.name, name.decode("cp437")],
                                     capture_output=True, check=True).stdout
            return out
        at += header + packed
    raise ValueError("%r is not in its ARC archive" % name)


def main():
    old_path, new_path = sys.argv[1], sys.argv[2]
    old = zipfile.ZipFile(old_path)
    new = zipfile.ZipFile(new_path)
    entries = []
    for info in old.infolist():
        if is_dir(info):
            continue
        name = raw_name(info)
        embedded = None
        if is_embedded(name) and zip_name(name) not in [raw_name(i) for i in old.infolist()]:
            data = old.read(info)
            try:
                arc_members(data)
                embedded = data
            except (ValueError, struct.error, IndexError):
                embedded = None  # a bad one stays as it is
        entries.append((name, info.file_size, info.CRC, info.date_time, is_link(info), embedded))
    problems = []
    compare(entries, new, "", problems)
    if new.testzip() is not None:
        problems.append("a member does not read back")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
