#!/usr/bin/env python3
"""tools/release_record.py: the link map read, and the SBOM and notices
checks catching what they are there to catch (tests/release/release_test.sh runs
these; the SBOMs of real builds are checked there too); the three readers
of packaging/release.conf, the templates' filling and the package lists."""
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import release_record  # noqa: E402

# The base's release as package URLs name it (packaging/release.conf).
DISTRO = "&distro=" + release_record.distribution()[1]

COMPONENTS = """\
# name  packages  license
glibc   libc6-dev                         LGPL-2.1-or-later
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
# The build record of LINKED's packages, as tools/release_record.py
# buildinfo writes it (the artifacts' checksums left out), for {arch}: {q}
# is ":arch" where the packages are not of the root's own architecture.
SUITE = release_record.read_release_conf()["DISTRIBUTION_SUITE"]
BUILDINFO = """\
Format: 1.0
Source: ninesum
Binary: ninesum
Architecture: {arch}
Version: 0.1.0
Source-Commit: c0ffee
Build-Origin: Debian
Build-Architecture: amd64
Build-Date: Tue, 14 Nov 2023 22:13:20 +0000
Archive-Dates:
 {suite} Sat, 08 Nov 2026 09:11:51 UTC
 {suite}-security Tue, 16 Dec 2026 21:06:01 UTC
 {suite}-updates Tue, 16 Dec 2026 20:12:13 UTC
Installed-Build-Depends:
 base-files (= 13.8),
 libc6-dev{q} (= 2.36-9),
 libgcc-12-dev{q} (= 12.2.0-14)
Environment:
 LANG="C.UTF-8"
"""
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

    def run_record(self, *arguments, check=False):
        return subprocess.run(
            [sys.executable, os.path.join(TOOLS, "release_record.py"),
             *arguments], capture_output=True, text=True, check=check)

    # The SBOM of each set of rows, written once a run: a fresh copy each
    # call, for the caller to break.
    written = {}

    def sbom(self, linked_rows=None, fresh=False):
        rows = tuple(map(tuple, linked_rows or LINKED))
        if fresh or rows not in self.written:
            linked = self.write("linked.tsv", "".join(
                "\t".join(r) + "\n" for r in rows))
            self.written[rows] = self.run_record(
                "sbom", linked, "0.1.0", "amd64", "c0ffee", "1700000000",
                check=True).stdout
        return json.loads(self.written[rows])

    def check(self, document, command="check-sbom", *more,
              built_using=BUILT_USING):
        path = self.write("x.spdx.json", json.dumps(document))
        if command == "check-sbom":
            more = (self.components, built_using)
        return self.run_record(command, path, *more)

    def test_map_gives_the_used_library_files_not_the_build_own(self):
        build = os.path.join(self.dir.name, "build")
        self.assertEqual(
            release_record.linked_files(self.write("ninesum.map", MAP), build),
            ["/usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a",
             "/usr/lib/x86_64-linux-gnu/crt1.o",
             "/usr/lib/x86_64-linux-gnu/libc.a"])

    def test_linked_refuses_a_map_without_a_listed_component(self):
        # A real archive of this machine's, so that dpkg names its owner.
        files = subprocess.run(["dpkg-query", "-L", "libc6-dev"],
                               capture_output=True, text=True, check=False)
        libc = [f for f in files.stdout.splitlines() if f.endswith("/libc.a")]
        if not libc:
            self.skipTest("libc6-dev is not installed")
        link_map = self.write("ninesum.map", (
            "Archive member included to satisfy reference by file (symbol)\n"
            f"\n{libc[0]}(libc-start.o)\n"
            "                              CMakeFiles/ninesum.dir/src/main.cpp.o"
            " (__libc_start_main)\n"))
        build = os.path.join(self.dir.name, "build")
        glibc_only = self.write("glibc-only", COMPONENTS.splitlines()[1])
        result = self.run_record("linked", link_map, build, glibc_only)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("glibc\tlibc6-dev\t"),
                        result.stdout)
        result = self.run_record("linked", link_map, build, self.components)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "")
        self.assertIn("libgcc is in", result.stderr)
        self.assertIn("but not in the link", result.stderr)
        # The other way round: the link takes libgcc, which no component
        # names.
        libgcc = subprocess.run(["gcc", "-print-libgcc-file-name"],
                                capture_output=True, text=True, check=False)
        if libgcc.returncode != 0 or not os.path.isfile(libgcc.stdout.strip()):
            self.skipTest("no libgcc.a here")
        with open(link_map, "a", encoding="utf-8") as more:
            more.write(f"{libgcc.stdout.strip()}(a.o)  libc.a(b.o) (x)\n")
        result = self.run_record("linked", link_map, build, glibc_only)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "")
        self.assertIn("libgcc.a (libgcc-", result.stderr)
        self.assertIn("is linked in, but is no component", result.stderr)

    def test_sbom_passes_its_check_and_is_the_same_twice(self):
        document = self.sbom(fresh=True)
        self.assertEqual(self.check(document).returncode, 0,
                         self.check(document).stderr)
        self.assertEqual(document, self.sbom(fresh=True))
        self.assertEqual(document["creationInfo"]["created"],
                         "2023-11-14T22:13:20Z")
        self.assertEqual(release_record.component_purls(document), {
            "glibc": "pkg:deb/debian/libc6-dev@2.36-9?arch=amd64"
                     + DISTRO + "&upstream=glibc",
            "libgcc": "pkg:deb/debian/libgcc-12-dev@12.2.0-14?arch=amd64"
                      + DISTRO + "&upstream=gcc-12"})

    def test_purl_names_the_source_and_reads_back(self):
        cases = [
            (("libc6-dev", "2.36-9+deb12u15", "arm64", "glibc",
              "2.36-9+deb12u15"),
             "pkg:deb/debian/libc6-dev@2.36-9%2Bdeb12u15?arch=arm64"
             + DISTRO + "&upstream=glibc"),
            (("libstdc++-12-dev", "12.2.0-14", "amd64", "gcc-12",
              "12.2.0-14"),
             "pkg:deb/debian/libstdc%2B%2B-12-dev@12.2.0-14?arch=amd64"
             + DISTRO + "&upstream=gcc-12"),
            # A binNMU: the source's version is not the binary's.
            (("libfoo1", "1:2.0-1+b1", "amd64", "foo", "1:2.0-1"),
             "pkg:deb/debian/libfoo1@1%3A2.0-1%2Bb1?arch=amd64"
             + DISTRO + "&upstream=foo%401%3A2.0-1"),
        ]
        for identity, locator in cases:
            with self.subTest(locator):
                self.assertEqual(release_record.purl(*identity), locator)
                self.assertEqual(release_record.parse_purl(locator), identity)
        for locator in ("pkg:deb/debian/libc6-dev@2.36-9?arch=amd64"
                        + DISTRO,
                        "pkg:rpm/fedora/glibc@2.36?arch=x86_64"):
            self.assertIsNone(release_record.parse_purl(locator))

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

        def purl_without_source(d):
            ref = d["packages"][1]["externalRefs"][0]
            ref["referenceLocator"] = ref["referenceLocator"].split("&up")[0]

        def purl_other_version(d):
            ref = d["packages"][1]["externalRefs"][0]
            ref["referenceLocator"] = ref["referenceLocator"].replace(
                "@2.36-9", "@2.36-8")

        def purl_other_source(d):
            ref = d["packages"][2]["externalRefs"][0]
            ref["referenceLocator"] = ref["referenceLocator"].replace(
                "upstream=gcc-12", "upstream=gcc-13")

        def other_version(d):
            d["spdxVersion"] = "SPDX-2.2"

        def other_data_license(d):
            d["dataLicense"] = "CC-BY-4.0"

        # ninesum's links all there, but one declared from libgcc.
        def static_link_from_elsewhere(d):
            d["relationships"][1]["spdxElementId"] = \
                d["packages"][2]["SPDXID"]

        def purl_other_release(d):
            ref = d["packages"][1]["externalRefs"][0]
            ref["referenceLocator"] = ref["referenceLocator"].replace(
                DISTRO, "&distro=debian-11")

        def source_not_built_using(d):
            d["packages"][2]["sourceInfo"] = d["packages"][2][
                "sourceInfo"].replace("gcc-12", "gcc-13")

        def version_info_alone(d):
            d["packages"][1]["versionInfo"] = "2.36-8"

        # The SBOM as written; the .deb's Built-Using is what is broken.
        def built_using_other_version(_):
            return BUILT_USING.replace("(= 12.2.0-14)", "(= 12.2.0-13)")

        for breaks in (drop_component, extra_component, no_static_link,
                       no_license, no_purl, purl_without_source,
                       purl_other_version, purl_other_source, other_version,
                       other_data_license, static_link_from_elsewhere,
                       purl_other_release, source_not_built_using,
                       version_info_alone, built_using_other_version):
            with self.subTest(breaks.__name__):
                document = copy.deepcopy(self.sbom())
                built_using = breaks(document) or BUILT_USING
                self.assertNotEqual(
                    self.check(document, built_using=built_using).returncode,
                    0)

    def test_sources_are_checked_against_dpkg(self):
        # This machine's own dpkg: the packages of its native build.
        arch = subprocess.run(["dpkg", "--print-architecture"],
                              capture_output=True, text=True,
                              check=True).stdout.strip()
        # The libgcc of whichever GCC this machine has (12 on Debian 12,
        # 14 in a Debian 13 root).
        installed = subprocess.run(
            ["dpkg-query", "-W", "-f", "${db:Status-Status} ${Package}\n",
             f"libgcc-*-dev:{arch}"],
            capture_output=True, text=True, check=True).stdout.split("\n")
        libgcc = max((line.split()[1] for line in installed
                      if line.startswith("installed ")),
                     key=lambda package: int(package.split("-")[1]))
        rows = [[name, package, *release_record.package_info(
                    f"{package}:{arch}")[1:], "MIT"]
                for name, package in (("glibc", "libc6-dev"),
                                      ("libgcc", libgcc))]
        document = self.sbom(rows)
        result = self.check(document, "check-sources")
        self.assertEqual(result.returncode, 0, result.stderr)

        def doctor(old, new):
            broken = copy.deepcopy(document)
            ref = broken["packages"][1]["externalRefs"][0]
            ref["referenceLocator"] = ref["referenceLocator"].replace(old, new)
            return broken

        for broken in (doctor("upstream=glibc", "upstream=libc6"),
                       doctor("libc6-dev@", "libc6-dev@0.1-"),
                       doctor("libc6-dev@", "no-such-package@"),
                       doctor(DISTRO, "&distro=debian-11")):
            with self.subTest(broken["packages"][1]["externalRefs"]):
                result = self.check(broken, "check-sources")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("glibc", result.stderr)

    def test_both_machines_must_link_the_same_versions(self):
        document = self.sbom()
        other = self.write("other.spdx.json", json.dumps(self.sbom(
            [[*LINKED[0][:2], "arm64", *LINKED[0][3:]], LINKED[1]])))
        self.assertEqual(self.check(document, "check-same", other).returncode,
                         0)
        older = copy.deepcopy(LINKED)
        older[0][3] = older[0][5] = "2.36-8cross1"
        other = self.write("other.spdx.json", json.dumps(self.sbom(older)))
        result = self.check(document, "check-same", other)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("glibc 2.36-9 and 2.36-8cross1", result.stderr)
        self.assertNotIn("libgcc", result.stderr)
        # The same versions, but of another Debian release.
        other = self.write("other.spdx.json", json.dumps(
            self.sbom()).replace(DISTRO, "&distro=debian-11"))
        result = self.check(document, "check-same", other)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("glibc 2.36-9 and ?", result.stderr)

    def test_components_are_read_from_the_sbom(self):
        # A release built on an older base than this checkout's names it.
        release = DISTRO.split("=")[1]
        older = json.loads(json.dumps(self.sbom()).replace(
            release, "debian-11"))
        for document, built_on in ((self.sbom(), release),
                                   (older, "debian-11")):
            with self.subTest(built_on):
                self.assertEqual(
                    self.check(document, "components").stdout,
                    f"glibc\tlibc6-dev:amd64\t2.36-9\t{built_on}\n"
                    f"libgcc\tlibgcc-12-dev:amd64\t12.2.0-14\t{built_on}\n")

    def arm64_sbom(self):
        return self.sbom([[r[0], r[1].replace(":amd64", ":arm64"), "arm64",
                           *r[3:]] for r in LINKED])

    def release(self, sbom=None, buildinfo=None, name="dist", arch="amd64"):
        """A release folder of one machine: its SBOM and build record (the
        base's, of the packages of LINKED), each as given or as written."""
        dist = os.path.join(self.dir.name, name)
        os.makedirs(dist, exist_ok=True)
        if sbom is None:
            sbom = self.sbom() if arch == "amd64" else self.arm64_sbom()
        qualifier = "" if arch == "amd64" else ":" + arch
        if buildinfo is None:
            buildinfo = BUILDINFO.format(arch=arch, q=qualifier,
                                         suite=SUITE)
        stem = os.path.join(dist, f"ninesum_0.1.0_{arch}")
        with open(stem + ".spdx.json", "w", encoding="utf-8") as out:
            out.write(json.dumps(sbom).replace("_amd64", f"_{arch}"))
        if buildinfo:
            with open(stem + ".buildinfo", "w", encoding="utf-8") as out:
                out.write(buildinfo)
        return dist

    def test_records_hold_each_sbom_to_itself_and_its_build_record(self):
        dists = [self.release(), self.release(name="arm", arch="arm64")]
        result = self.run_record("records", *dists)
        self.assertEqual(result.returncode, 0, result.stderr)
        number = DISTRO.split("-")[-1]
        self.assertEqual(result.stdout, "".join(
            f"{dist}\t{name}\t{package}:{arch}\t{version}\t{number}\t{SUITE}\n"
            for dist, arch in ((dists[0], "amd64"), (dists[1], "arm64"))
            for name, package, version in (("glibc", "libc6-dev", "2.36-9"),
                                           ("libgcc", "libgcc-12-dev",
                                            "12.2.0-14"))))

        def locators(d, old, new, first_only=False):
            for package in d["packages"][1:2] if first_only \
                    else d["packages"][1:]:
                ref = package["externalRefs"][0]
                ref["referenceLocator"] = ref["referenceLocator"].replace(
                    old, new)

        record = BUILDINFO.format(arch="amd64", q="", suite=SUITE)
        # Each case: what it breaks in the SBOM or the build record, and
        # the words that must name it.
        cases = [
            ("version_info_not_purl",
             lambda d: d["packages"][1].update(versionInfo="2.36-8"), None,
             "glibc: its versionInfo 2.36-8 and its package URL's 2.36-9 "
             "differ"),
            ("base_other_than_record",
             lambda d: locators(d, DISTRO, "&distro=debian-12"), None,
             f"its package URLs name debian-12, its build record {SUITE}"),
            ("record_other_than_base", None,
             record.replace(f" {SUITE} ", " forky ")
             .replace(f" {SUITE}-", " forky-"),
             f"its package URLs name {DISTRO.split('=')[1]}, its build "
             "record forky"),
            ("two_bases",
             lambda d: locators(d, DISTRO, "&distro=debian-12", True), None,
             "its package URLs name more than one base: debian-12, "
             + DISTRO.split("=")[1]),
            ("record_two_bases", None,
             record.replace("Archive-Dates:\n", "Archive-Dates:\n"
                            " bookworm Sat, 10 Jun 2023 09:00:00 UTC\n"),
             "Archive-Dates name no one base"),
            ("package_not_recorded", None,
             record.replace(" libc6-dev (= 2.36-9),\n", ""),
             "glibc: libc6-dev:amd64 2.36-9, but the build record has no "
             "such package"),
            ("version_not_recorded", None,
             record.replace("libc6-dev (= 2.36-9)", "libc6-dev (= 2.36-8)"),
             "glibc: libc6-dev:amd64 2.36-9, but the build record has "
             "2.36-8"),
            ("other_commit", None, record.replace("c0ffee", "decade"),
             "ninesum is 'built from commit c0ffee', its build record of "
             "commit decade"),
            ("other_machine", None,
             record.replace("Architecture: amd64\n", "Architecture: arm64\n",
                            1),
             "its build record ninesum_0.1.0_arm64's"),
            ("no_record", None, "", "no build record "
             "ninesum_0.1.0_amd64.buildinfo beside it"),
            ("option_for_a_package",
             lambda d: locators(d, "libc6-dev@", "-oAPT::Architecture=i386@",
                                True), None,
             "glibc: no Debian package: -oAPT::Architecture=i386:amd64"),
        ]
        for name, doctor_sbom, buildinfo, words in cases:
            with self.subTest(name):
                document = self.sbom()
                if doctor_sbom:
                    doctor_sbom(document)
                dist = self.release(document, buildinfo, name=name)
                result = self.run_record("records", dist)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertEqual(result.stdout, "")
                self.assertIn(words, result.stderr)
        # Two machines of one release, each whole, on different bases.
        dist = self.release(name="mixed")
        self.release(json.loads(json.dumps(self.arm64_sbom()).replace(
            DISTRO, "&distro=debian-12")),
                     BUILDINFO.format(arch="arm64", q=":arm64",
                                      suite="bookworm"),
                     name="mixed", arch="arm64")
        result = self.run_record("records", dist)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("name more than one base", result.stderr)

    def test_outdated_refuses_contradictions_before_any_root(self):
        # No root is made for them (mmdebstrap would need the network):
        # status 2, the contradiction named, no verdict.
        outdated = os.path.join(TOOLS, "outdated.sh")
        document = self.sbom()
        document["packages"][1]["versionInfo"] = "2.36-8"
        aged = BUILDINFO.format(arch="amd64", q="", suite="bookworm")
        for dists, words in (
                ([self.release(document, name="contradicts")],
                 "its versionInfo 2.36-8 and its package URL's 2.36-9"),
                ([self.release(name="new"), self.release(
                    json.loads(json.dumps(self.sbom()).replace(
                        DISTRO, "&distro=debian-12")), aged, name="old")],
                 "one root serves them all, but they name more than one "
                 "base")):
            with self.subTest(words):
                result = subprocess.run([outdated, *dists],
                                        capture_output=True, text=True,
                                        check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_archive_dates_come_from_each_release_file(self):
        lists = os.path.join(self.dir.name, "lists")
        os.mkdir(lists)
        files = {
            "deb.debian.org_debian_dists_bookworm_InRelease":
                "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n"
                "Origin: Debian\nCodename: bookworm\n"
                "Date: Sat, 08 Nov 2026 09:11:51 UTC\nSHA256:\n"
                " 0123 456 main/Date: not this\n",
            "security.debian.org_debian-security_dists_bookworm-security"
            "_Release": "Codename: bookworm-security\n"
                        "Date: Tue, 16 Dec 2026 21:06:01 UTC\n",
            "deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages":
                "Package: a\nDate: no\n",
            "lock": "",
        }
        for name, text in files.items():
            with open(os.path.join(lists, name), "w", encoding="utf-8") as f:
                f.write(text)
        self.assertEqual(release_record.archive_dates(lists), {
            "bookworm": "Sat, 08 Nov 2026 09:11:51 UTC",
            "bookworm-security": "Tue, 16 Dec 2026 21:06:01 UTC"})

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


class ReleaseConfTest(unittest.TestCase):
    """packaging/release.conf has three readers: the scripts' (bash), CMake's
    and release_record.py's. They must read the same values, and each must
    refuse a line outside the format rather than read it otherwise."""
    ROOT = os.path.join(TOOLS, "..")

    def read_with_bash(self, path):
        script = ('source tools/common.sh && read_release_conf "$1" && '
                  'for key in $(sed -n "s/^\\([A-Z_0-9]*\\)=.*/\\1/p" "$1");'
                  ' do printf "%s=%s\\n" "$key" "${!key}"; done')
        return subprocess.run(["bash", "-c", script, "bash", path],
                              cwd=self.ROOT, capture_output=True, text=True,
                              check=False)

    def read_with_cmake(self, path):
        with tempfile.TemporaryDirectory() as scratch:
            script = os.path.join(scratch, "read.cmake")
            with open(script, "w", encoding="utf-8") as out:
                out.write(f"""
include({os.path.join(self.ROOT, "cmake", "release_conf.cmake")})
ninesum_read_release_conf({path})
get_cmake_property(names VARIABLES)
foreach(name IN LISTS names)
  if(name MATCHES "^NINESUM_RELEASE_(.*)")
    message(NOTICE "${{CMAKE_MATCH_1}}=${{${{name}}}}")
  endif()
endforeach()
""")
            return subprocess.run(["cmake", "-P", script], capture_output=True,
                                  text=True, check=False)

    def test_three_readers_read_the_same_values(self):
        conf = release_record.read_release_conf()
        self.assertIn("HOMEPAGE", conf)
        self.assertIn(" ", conf["MAINTAINER"])  # the quoted form is read too
        expected = sorted(f"{k}={v}" for k, v in conf.items())
        path = release_record.RELEASE_CONF
        for reader in (self.read_with_bash, self.read_with_cmake):
            with self.subTest(reader.__name__):
                result = reader(path)
                self.assertEqual(result.returncode, 0, result.stderr)
                output = result.stdout or result.stderr
                self.assertEqual(sorted(output.splitlines()), expected)

    def test_each_reader_refuses_a_line_outside_the_format(self):
        # Each line is one the shell would read otherwise than the others.
        for line in ('NAME=two words', "NAME='quoted'", 'NAME="a$b"',
                     'NAME=a # note', 'export NAME=a', 'NAME="a\\b"',
                     'NAME=a;b', 'name=a'):
            with tempfile.NamedTemporaryFile("w", suffix=".conf") as conf:
                conf.write(f"# a comment\nGOOD=1\n{line}\n")
                conf.flush()
                with self.subTest(line=line, reader="python"):
                    with self.assertRaises(SystemExit):
                        release_record.read_release_conf(conf.name)
                for reader in (self.read_with_bash, self.read_with_cmake):
                    with self.subTest(line=line, reader=reader.__name__):
                        result = reader(conf.name)
                        self.assertNotEqual(result.returncode, 0,
                                            result.stdout + result.stderr)
                        self.assertIn("not KEY=value", result.stderr)


class ReleaseScriptHelpersTest(unittest.TestCase):
    """What tools/release.sh fills its templates with, and the package lists
    tools/setup.sh installs from."""
    ROOT = os.path.join(TOOLS, "..")

    def bash(self, script, *args):
        return subprocess.run(["bash", "-c", script, "bash", *args],
                              cwd=self.ROOT, capture_output=True, text=True,
                              check=False)

    def test_fill_template_takes_values_as_they_are_and_misses_nothing(self):
        with tempfile.NamedTemporaryFile("w", suffix=".in") as template:
            template.write("Maintainer: @NAME@ <@MAIL@>\nSize: @SIZE@\n")
            template.flush()
            fill = "source tools/common.sh && fill_template \"$@\""
            result = self.bash(fill, template.name, "NAME=a & b/c \\1",
                               "MAIL=x@example.com", "SIZE=12")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout,
                             "Maintainer: a & b/c \\1 <x@example.com>\n"
                             "Size: 12\n")
            result = self.bash(fill, template.name, "NAME=a", "MAIL=b")
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("nothing fills @SIZE@", result.stderr)

    def test_build_depends_refuses_a_tag_that_names_nothing(self):
        result = self.bash('tools/build_depends.sh "$@"', "x86_64", "tset")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no package is tagged tset", result.stderr)
        # Each use that tools/setup.sh installs names a package.
        for tag in ("x86_64", "test", "release-host", "cross"):
            with self.subTest(tag=tag):
                result = self.bash('tools/build_depends.sh "$1"', tag)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.strip())


if __name__ == "__main__":
    unittest.main()
