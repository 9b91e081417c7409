#!/usr/bin/env python3
"""Doctors a copy of a release's records for tests/release/release_test.sh,
each SBOM and its .buildinfo alike, so that the tools are shown a record
that could have been written (tools/release_record.py records refuses one
that contradicts itself):

  doctor_record.py component DIST ARCH NAME PACKAGE VERSION
      ARCH's component NAME linked from PACKAGE at VERSION
  doctor_record.py base DIST RELEASE CODENAME
      every package URL of Debian RELEASE, every root of CODENAME
  doctor_record.py archive-dates DIST DATE
      every record's Archive-Dates at DATE, and SHA256SUMS to match
"""
import glob
import hashlib
import json
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools"))
import release_record  # noqa: E402


def one(pattern):
    found = glob.glob(pattern)
    if len(found) != 1:
        sys.exit(f"doctor_record.py: not one {pattern}: {found}")
    return found[0]


def edit(path, change):
    with open(path, encoding="utf-8") as data:
        text = data.read()
    changed = change(text)
    if changed == text:
        sys.exit(f"doctor_record.py: nothing to change in {path}")
    with open(path, "w", encoding="utf-8") as data:
        data.write(changed)


def component(dist, arch, name, package, version):
    sbom = one(os.path.join(dist, f"ninesum_*_{arch}.spdx.json"))
    document = release_record.read_json(sbom)
    entry = next(p for p in document["packages"] if p["name"] == name)
    ref = next(r for r in entry["externalRefs"]
               if r["referenceType"] == "purl")
    old = release_record.parse_purl(ref["referenceLocator"], any_release=True)
    ref["referenceLocator"] = re.sub(
        r"^pkg:deb/([^/]+)/[^@]+@[^?]+",
        lambda m: f"pkg:deb/{m[1]}/{urllib.parse.quote(package, safe='')}"
                  f"@{urllib.parse.quote(version, safe='')}",
        ref["referenceLocator"])
    entry["versionInfo"] = version
    with open(sbom, "w", encoding="utf-8") as data:
        json.dump(document, data, indent=2)
    record = sbom[:-len(".spdx.json")] + ".buildinfo"
    native = release_record.read_fields(record)["Build-Architecture"]
    qualifier = "" if arch == native else f":{arch}"
    edit(record, lambda text: re.sub(
        rf"^ {re.escape(old[0] + qualifier)} \(= [^)]*\)",
        f" {package}{qualifier} (= {version})", text, flags=re.M))


def base(dist, release, codename):
    for sbom in glob.glob(os.path.join(dist, "*.spdx.json")):
        edit(sbom, lambda text: re.sub(r"&distro=([a-z]+)-[0-9]+&",
                                       rf"&distro=\g<1>-{release}&", text))
    for record in glob.glob(os.path.join(dist, "*.buildinfo")):
        base_codename = release_record.record_base(
            release_record.read_fields(record))
        edit(record, lambda text: re.sub(
            rf"^ {base_codename}(-[a-z]+)? ", rf" {codename}\g<1> ", text,
            flags=re.M))


def archive_dates(dist, date):
    def set_back(text):
        lines, on = [], False
        for line in text.split("\n"):
            on = line.startswith("Archive-Dates:") or (on and
                                                       line.startswith(" "))
            if on and line.startswith(" "):
                line = f" {line.split()[0]} {date}"
            lines.append(line)
        return "\n".join(lines)
    sums = {}
    for record in sorted(glob.glob(os.path.join(dist, "*.buildinfo"))):
        edit(record, set_back)
        with open(record, "rb") as data:
            sums[os.path.basename(record)] = hashlib.sha256(
                data.read()).hexdigest()
    edit(os.path.join(dist, "SHA256SUMS"), lambda text: "".join(
        f"{sums[line.split()[1]]}  {line.split()[1]}\n"
        if line.split()[1] in sums else line + "\n"
        for line in text.splitlines()))


COMMANDS = {"component": (component, 5), "base": (base, 3),
            "archive-dates": (archive_dates, 2)}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS \
            or len(sys.argv) - 2 != COMMANDS[sys.argv[1]][1]:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]][0](*sys.argv[2:])
