#!/usr/bin/env python3
"""tools/release_record.py: the link map read, and the SBOM and notices
checks catching what they are there to catch (tools/release_check.sh runs
these; the SBOMs of real builds are checked there too)."""
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
import release_record  # noqa: E402

COMPONENTS = """\
# name  packages  license
glibc   libc6-dev,libc6-dev-arm64-cross   LGPL-2.1-or-later
libgcc  libgcc-12-dev                     GPL-3.0-or-later WITH GCC-exception-3.1
"""
# The parts of ld's map that matter: members taken from archives (the
# reference on the next line, or on the same one), objects loaded, and an
# archive named but never used.
MAP = """\
Archive member included to satisfy reference by file (symbol)

/usr/lib/x86_64-linux-gnu/libc.a(libc-start.o)
                              /usr/lib/x86_64-linux-gnu/crt1.o (__libc_start_main)
/usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a(a.o)  libninesum_core.a(b.o) (x)
libninesum_core.a(main.cpp.o)
                              CMakeFiles/ninesum.dir/src/main.cpp.o (y)

Discarded input sections

 .text          0x0 0x0 /usr/lib/x86_64-linux-gnu/libm.a(unused.o)

Linker script and memory map

LOAD /usr/lib/x86_64-linux-gnu/crt1.o
LOAD CMakeFiles/ninesum.dir/src/main.cpp.o
LOAD /usr/lib/x86_64-linux-gnu/libm.a
"""
BUILT_USING = "gcc-12 (= 12.2.0-14), glibc (= 2.36-9)"
LINKED = [
    ["glibc", "libc6-dev:amd64", "amd64", "2.36-9", "glibc", "2.36-9",
     "LGPL-2.1-or-later"],
    ["libgcc", "libgcc-12-dev:amd64", "amd64", "12.2.0-14", "gcc-12",
     "12.2.0-14", "GPL-3.0-or-later WITH GCC-exception-3.1"],
]


class ReleaseRecordTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.components = self.write("components", COMPONENTS)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return path

    def sbom(self):
        linked = self.write("linked.tsv",
                            "".join("\t".join(r) + "\n" for r in LINKED))
        result = subprocess.run(
            [sys.executable, os.path.join(TOOLS, "release_record.py"), "sbom",
             linked, "0.1.0", "amd64", "c0ffee", "1700000000"],
            capture_output=True, text=True, check=True)
        return json.loads(result.stdout)

    def check(self, document):
        path = self.write("x.spdx.json", json.dumps(document))
        return subprocess.run(
            [sys.executable, os.path.join(TOOLS, "release_record.py"),
             "check-sbom", path, self.components, BUILT_USING],
            capture_output=True, text=True, check=False)

    def test_map_gives_the_used_library_files_not_the_build_own(self):
        build = os.path.join(self.dir.name, "build")
        self.assertEqual(
            release_record.linked_files(self.write("ninesum.map", MAP), build),
            ["/usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a",
             "/usr/lib/x86_64-linux-gnu/crt1.o",
             "/usr/lib/x86_64-linux-gnu/libc.a"])

    def test_sbom_passes_its_check_and_is_the_same_twice(self):
        document = self.sbom()
        self.assertEqual(self.check(document).returncode, 0,
                         self.check(document).stderr)
        self.assertEqual(document, self.sbom())
        self.assertEqual(document["creationInfo"]["created"],
                         "2023-11-14T22:13:20Z")
        purl = document["packages"][1]["externalRefs"][0]["referenceLocator"]
        self.assertEqual(
            purl, "pkg:deb/debian/libc6-dev@2.36-9?arch=amd64&distro=debian-12")

    def test_check_rejects_what_a_broken_sbom_gets_wrong(self):
        def drop_component(d):
            del d["packages"][2]

        def extra_component(d):
            d["packages"].append(dict(d["packages"][1], name="zlib",
                                      SPDXID="SPDXRef-Package-zlib"))

        def no_static_link(d):
            d["relationships"] = [r for r in d["relationships"]
                                  if r["relationshipType"] != "STATIC_LINK"]

        def no_license(d):
            d["packages"][1]["licenseConcluded"] = "NOASSERTION"

        def no_purl(d):
            del d["packages"][1]["externalRefs"]

        def other_version(d):
            d["spdxVersion"] = "SPDX-2.2"

        def source_not_built_using(d):
            d["packages"][2]["sourceInfo"] = d["packages"][2][
                "sourceInfo"].replace("gcc-12", "gcc-13")

        for breaks in (drop_component, extra_component, no_static_link,
                       no_license, no_purl, other_version,
                       source_not_built_using):
            with self.subTest(breaks.__name__):
                document = copy.deepcopy(self.sbom())
                breaks(document)
                self.assertNotEqual(self.check(document).returncode, 0)

    def test_notices_must_name_every_component(self):
        cases = [("1. The GNU C Library (glibc)\n2. libgcc (GCC 12)\n", True),
                 ("1. The GNU C Library (glibc)\n", False),
                 ("1. glibc\n\nRelinking\n libgcc\n", False)]
        for text, named in cases:
            with self.subTest(text=text):
                notices = self.write("NOTICES", text)
                result = subprocess.run(
                    [sys.executable, os.path.join(TOOLS, "release_record.py"),
                     "check-notices", self.components, notices],
                    capture_output=True, text=True, check=False)
                self.assertEqual(result.returncode == 0, named, result.stderr)


if __name__ == "__main__":
    unittest.main()
