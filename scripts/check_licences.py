#!/usr/bin/env python3
"""check_licences.py: every file's licence is declared (reuse lint), and the three places that
state the licences agree: .reuse/dep5 (SPDX names), debian/copyright (Debian's names, the same
paragraphs in the same order) and the AppStream data (metadata and project licence)."""

import fnmatch
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
METAINFO = "data/talo-zezez.metainfo.xml.in"
# Debian's short name of each SPDX licence the project uses.
DEBIAN_NAME = {"GPL-2.0-or-later": "GPL-2+", "GPL-2.0-only": "GPL-2", "CC0-1.0": "CC0-1.0"}


def paragraphs(path):
    """The paragraphs of a machine-readable copyright file, each a dict of field to value
    (continuation lines joined with newlines)."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        text = f.read()
    result = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, key = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line.strip()
            else:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        result.append(fields)
    return result


def files_paragraphs(path):
    return [(p["Files"].split(), [c.strip() for c in p["Copyright"].splitlines()],
             p["License"].splitlines()[0].strip())
            for p in paragraphs(path) if "Files" in p]


def check():
    errors = []
    reuse = files_paragraphs(".reuse/dep5")
    debian = files_paragraphs("debian/copyright")
    if len(reuse) != len(debian):
        errors.append(f".reuse/dep5 has {len(reuse)} Files paragraphs, debian/copyright "
                      f"{len(debian)}")
    for (files, copyright, spdx), (dfiles, dcopyright, dname) in zip(reuse, debian):
        where = " ".join(files)
        if files != dfiles:
            errors.append(f"Files differ: {where!r} in .reuse/dep5, {' '.join(dfiles)!r} in "
                          "debian/copyright")
        if copyright != dcopyright:
            errors.append(f"{where}: the Copyright lines differ")
        if DEBIAN_NAME.get(spdx) != dname:
            errors.append(f"{where}: {spdx} in .reuse/dep5 but {dname} in debian/copyright "
                          f"(expected {DEBIAN_NAME.get(spdx, 'a name in DEBIAN_NAME')})")
        if not os.path.isfile(os.path.join(ROOT, "LICENSES", spdx + ".txt")):
            errors.append(f"LICENSES/{spdx}.txt is missing")
    texts = {p["License"].splitlines()[0] for p in paragraphs("debian/copyright")
             if "Files" not in p and "License" in p}
    for _, _, dname in debian:
        if dname not in texts:
            errors.append(f"debian/copyright names {dname} but has no License paragraph for it")

    # The last paragraph that matches a file decides its licence.
    def deciding(path):
        found = None
        for i, (files, _, _) in enumerate(reuse):
            if any(fnmatch.fnmatchcase(path, pattern) for pattern in files):
                found = i
        return found

    meta = deciding(METAINFO)
    meta_licence = reuse[meta][2] if meta is not None else None

    with open(os.path.join(ROOT, METAINFO), encoding="utf-8") as f:
        metainfo = f.read()
    metadata = re.search(r"<metadata_license>(.*?)</metadata_license>", metainfo)
    project = re.search(r"<project_license>(.*?)</project_license>", metainfo)
    if not metadata or metadata.group(1) != meta_licence:
        errors.append(f"{METAINFO}: metadata_license must be {meta_licence}, the licence "
                      ".reuse/dep5 gives that file")
    others = {spdx for i, (_, _, spdx) in enumerate(reuse) if i != meta}
    named = set(re.split(r"\s+AND\s+", project.group(1))) if project else set()
    if named != others:
        errors.append(f"{METAINFO}: project_license names {sorted(named)}, .reuse/dep5 gives "
                      f"the project's files {sorted(others)}")
    return errors


def reuse_lint():
    """reuse lint on the checkout; outside git, on a copy without the build folders and the
    npm modules, which reuse would otherwise read file by file."""
    if subprocess.run(["git", "-C", ROOT, "rev-parse", "--is-inside-work-tree"],
                      capture_output=True).returncode == 0:
        return subprocess.run(["reuse", "--root", ROOT, "lint"], capture_output=True, text=True)
    with tempfile.TemporaryDirectory(prefix="talo-reuse-") as copy:
        subprocess.run(f"tar --exclude='./build*' --exclude=./dist --exclude=./play "
                       f"--exclude='./obj-*' --exclude=node_modules -cf - . "
                       f"| tar -xf - -C {shlex.quote(copy)}",
                       shell=True, cwd=ROOT, check=True)
        return subprocess.run(["reuse", "--root", copy, "lint"], capture_output=True, text=True)


def main():
    lint = reuse_lint()
    if lint.returncode != 0:
        sys.stdout.write(lint.stdout + lint.stderr)
    errors = check()
    for e in errors:
        print(f"check_licences: {e}", file=sys.stderr)
    if lint.returncode != 0 or errors:
        return 1
    print("check_licences: reuse lint clean; .reuse/dep5, debian/copyright and the AppStream "
          "data agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
