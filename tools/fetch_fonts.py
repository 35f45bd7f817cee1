#!/usr/bin/python3
"""Builds the brand fonts folder from the pinned @fontsource packages.

For each row of the table: the package tarball is fetched with npm (or taken from the cache
folder), checked against the pinned sha512 integrity before anything in it is read, and the
named weight's WOFF2 files (latin, plus latin-ext where the package has it) become one
TrueType file under the table's name. The package's licence goes beside the fonts.

Usage: fetch_fonts.py TABLE OUT_DIR CACHE_DIR
"""

import base64
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import tempfile

from fontTools.merge import Merger
from fontTools.ttLib import TTFont


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            package, version, integrity, weight, file_name = line.split("\t")
            rows.append((package, version, integrity, weight, file_name))
    return rows


def integrity_of(data):
    return "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode("ascii")


def write_atomic(path, data):
    """Readers, and writers racing from another build, only ever see whole files."""
    fd, part = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".part-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(part, 0o644)
        os.replace(part, path)
    except BaseException:
        os.unlink(part)
        raise


def fetch_tarball(package, version, integrity, cache_dir):
    """The tarball's bytes, only when they match the pinned integrity."""
    cached = os.path.join(cache_dir, f"fontsource-{package}-{version}.tgz")
    if os.path.isfile(cached):
        with open(cached, "rb") as f:
            data = f.read()
        if integrity_of(data) == integrity:
            return data
    with tempfile.TemporaryDirectory(dir=cache_dir) as tmp:
        # npm checks the tarball against the registry's own record; the pinned hash below
        # is what makes it ours.
        subprocess.run(
            ["npm", "pack", f"@fontsource/{package}@{version}", "--pack-destination", tmp,
             "--silent", "--no-fund", "--no-audit"],
            check=True, stdout=subprocess.DEVNULL, cwd=tmp)
        names = [n for n in os.listdir(tmp) if n.endswith(".tgz")]
        if len(names) != 1:
            raise SystemExit(f"npm pack of @fontsource/{package}@{version} gave {names}")
        with open(os.path.join(tmp, names[0]), "rb") as f:
            data = f.read()
    found = integrity_of(data)
    if found != integrity:
        raise SystemExit(f"@fontsource/{package}@{version}: integrity {found}, pinned {integrity}")
    # Only checked bytes are cached, and they are checked again on every use, so a cache
    # shared by several build folders can be trusted no further than the pinned hash.
    write_atomic(cached, data)
    return data


def member(tar, name):
    try:
        return tar.extractfile(f"package/{name}").read()
    except KeyError:
        return None


def build_font(tar, package, weight, out_path):
    subsets = []
    for subset in ("latin", "latin-ext"):
        woff2 = member(tar, f"files/{package}-{subset}-{weight}-normal.woff2")
        if woff2 is not None:
            subsets.append(woff2)
    if not subsets:
        raise SystemExit(f"@fontsource/{package} has no latin {weight} normal WOFF2")
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, woff2 in enumerate(subsets):
            font = TTFont(io.BytesIO(woff2))
            font.flavor = None
            p = os.path.join(tmp, f"{i}.ttf")
            font.save(p)
            paths.append(p)
        merged = Merger().merge(paths) if len(paths) > 1 else TTFont(paths[0])
        buf = io.BytesIO()
        merged.save(buf)
    write_atomic(out_path, buf.getvalue())


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    table, out_dir, cache_dir = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(out_dir, exist_ok=True)
    os.makedirs(cache_dir, exist_ok=True)
    for package, version, integrity, weight, file_name in read_table(table):
        data = fetch_tarball(package, version, integrity, cache_dir)
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
            build_font(tar, package, weight, os.path.join(out_dir, file_name))
            licence = member(tar, "LICENSE")
            if licence is None:
                raise SystemExit(f"@fontsource/{package} has no LICENSE")
            write_atomic(os.path.join(out_dir, f"LICENSE-{package}.txt"), licence)


if __name__ == "__main__":
    main()
