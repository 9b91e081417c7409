#!/usr/bin/env python3
"""What a release says about itself: the components its link took, its SBOM
(SPDX 2.3 JSON), its Built-Using field and its build record (in the form of
Debian's .buildinfo). tools/release.sh runs this inside the build root; the
release checks run `check-sbom` and `check-notices` on the results.

  release_record.py linked MAP BUILD_DIR COMPONENTS > linked.tsv
  release_record.py built-using linked.tsv
  release_record.py sbom linked.tsv VERSION ARCH COMMIT EPOCH > x.spdx.json
  release_record.py buildinfo VERSION ARCH COMMIT EPOCH ARTIFACT... > x.buildinfo
  release_record.py check-sbom SBOM COMPONENTS BUILT_USING
  release_record.py check-sources SBOM      (in the build root: against dpkg)
  release_record.py check-same SBOM SBOM    (the two machines' versions)
  release_record.py components SBOM > name, package, version, release lines
  release_record.py records DIST_DIR... > the same, held to the .buildinfo
  release_record.py check-notices COMPONENTS THIRD-PARTY-NOTICES
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

LINKED_FIELDS = ("component", "package", "arch", "version", "source",
                 "source_version", "license")


RELEASE_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                            "packaging", "release.conf")
# packaging/release.conf's lines (its header gives the format).
CONF_VALUE = r"[-A-Za-z0-9._:/@+,=%]"
CONF_LINE = re.compile(rf'([A-Z_][A-Z0-9_]*)=(?:"((?:{CONF_VALUE}| )*)"|'
                       rf'({CONF_VALUE}*))')


def fail(message):
    sys.exit(f"release_record.py: {message}")


def read_release_conf(path=RELEASE_CONF):
    """KEY -> value; a line outside the format fails, as it fails the
    scripts and CMake, so that all three read the same values."""
    conf = {}
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if line.startswith("#") or not line.strip():
                continue
            match = CONF_LINE.fullmatch(line)
            if not match:
                fail(f"{path}: not KEY=value: {number}:{line}")
            conf[match[1]] = match[2] if match[2] is not None else match[3]
    return conf


def distribution():
    """The distribution and its release as package URLs name them:
    ("debian", "debian-" and the release number)."""
    conf = read_release_conf()
    name = conf["DISTRIBUTION"].lower()
    return name, f"{name}-{conf['DISTRIBUTION_VERSION']}"


def read_components(path):
    """name -> (packages, license), in the file's order."""
    components = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.split("#", 1)[0].strip()
            if line:
                name, packages, license_ = line.split(None, 2)
                components[name] = (packages.split(","), license_)
    return components


def linked_files(map_path, build_dir):
    """The archives whose members the link took, and the objects it loaded,
    from ld's link map; the build's own files left out."""
    files = set()
    in_archives = False
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("Archive member included"):
                in_archives = True
                continue
            if in_archives and line and not line[0].isspace():
                member = re.match(r"(\S+\.a)\([^)]*\)", line)
                if member:
                    files.add(member.group(1))
                else:
                    in_archives = False
            load = re.match(r"LOAD (\S+\.o)$", line)
            if load:
                files.add(load.group(1))
    # ld names the build's own files relative to where it runs.
    build_dir = os.path.realpath(build_dir)
    files = {os.path.join(build_dir, f) for f in files}
    return sorted(f for f in files
                  if not os.path.realpath(f).startswith(build_dir + "/"))


def owner(path):
    """The package:arch that dpkg says installed the file."""
    for candidate in (os.path.normpath(path), os.path.realpath(path)):
        result = subprocess.run(["dpkg-query", "-S", candidate],
                                capture_output=True, text=True, check=False)
        if result.returncode == 0:
            # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
            return result.stdout.split(": ", 1)[0].split(", ")[0]
    fail(f"no package installed {path}")


def package_info(package):
    fields = "${Package}\t${Architecture}\t${Version}\t${source:Package}\t${source:Version}"
    result = subprocess.run(["dpkg-query", "-W", "-f", fields, package],
                            capture_output=True, text=True, check=True)
    return result.stdout.split("\t")


def command_linked(map_path, build_dir, components_path):
    components = read_components(components_path)
    by_package = {package: name for name, (packages, _) in components.items()
                  for package in packages}
    rows = {}
    for path in linked_files(map_path, build_dir):
        package = owner(path)
        name = by_package.get(package.split(":")[0])
        if name is None:
            fail(f"{path} ({package}) is linked in, but is no component "
                 f"of {components_path}")
        rows[(name, package)] = package_info(package)
    named = {name for name, _ in rows}
    for name in components:
        if name not in named:
            fail(f"{name} is in {components_path}, but not in the link")
    for (name, _), info in sorted(rows.items(),
                                  key=lambda r: list(components).index(r[0][0])):
        print("\t".join([name, *info, components[name][1]]))


def read_linked(path):
    with open(path, encoding="utf-8") as lines:
        return [dict(zip(LINKED_FIELDS, line.rstrip("\n").split("\t")))
                for line in lines if line.strip()]


def command_built_using(linked_path):
    sources = sorted({(row["source"], row["source_version"])
                      for row in read_linked(linked_path)})
    print(", ".join(f"{source} (= {version})" for source, version in sources))


def purl(package, version, arch, source, source_version):
    """The package URL of a Debian binary package (package-url,
    deb type), with its source package in the upstream qualifier, and the
    source's version too where it is not the binary's (a binNMU): Debian's
    security data is keyed by source package."""
    upstream = source if source_version == version \
        else f"{source}@{source_version}"
    # The purl's own percent-encoding: "+" and ":" are not to stand bare.
    name, version, upstream = (urllib.parse.quote(part, safe="")
                               for part in (package, version, upstream))
    namespace, distro = distribution()
    return (f"pkg:deb/{namespace}/{name}@{version}?arch={arch}"
            f"&distro={distro}&upstream={upstream}")


def parse_purl(locator, any_release=False):
    """(package, version, arch, source, source version), or None. The
    release must be the base's, or with any_release any release of its
    distribution (an older record's)."""
    namespace, distro = distribution()
    release = (rf"{re.escape(namespace)}-[0-9]+" if any_release
               else re.escape(distro))
    match = re.match(rf"pkg:deb/{re.escape(namespace)}/([^@?]+)@([^?]+)"
                     rf"\?arch=([^&]+)&distro={release}&upstream=([^&]+)$",
                     locator)
    if not match:
        return None
    package, version, arch, upstream = (urllib.parse.unquote(part)
                                        for part in match.groups())
    source, _, source_version = upstream.partition("@")
    return package, version, arch, source, source_version or version


def component_purls(document):
    """name -> its first purl, for each component (ninesum left out)."""
    return {p["name"]: next((r["referenceLocator"]
                             for r in p.get("externalRefs", [])
                             if r.get("referenceType") == "purl"), "")
            for p in document.get("packages", []) if p["name"] != "ninesum"}


def read_json(path):
    with open(path, encoding="utf-8") as data:
        return json.load(data)


def spdx_id(name):
    return "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def command_sbom(linked_path, version, arch, commit, epoch):
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch)))
    conf = read_release_conf()
    ninesum = {
        "SPDXID": spdx_id("ninesum"),
        "name": "ninesum",
        "versionInfo": version,
        "supplier": f"Organization: {conf['MAINTAINER']}",
        "downloadLocation": "NOASSERTION",
        "sourceInfo": f"built from commit {commit}",
        "filesAnalyzed": False,
        "licenseConcluded": conf["LICENSE"],
        "licenseDeclared": conf["LICENSE"],
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "APPLICATION",
    }
    packages = [ninesum]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT",
                      "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": ninesum["SPDXID"]}]
    for row in read_linked(linked_path):
        package_name = row["package"].split(":")[0]
        packages.append({
            "SPDXID": spdx_id(row["component"]),
            "name": row["component"],
            "versionInfo": row["version"],
            "supplier": f"Organization: {conf['DISTRIBUTION']}",
            "downloadLocation": "NOASSERTION",
            "sourceInfo": f"Debian source package {row['source']} "
                          f"{row['source_version']}, binary package "
                          f"{package_name} ({row['arch']})",
            "filesAnalyzed": False,
            "licenseConcluded": row["license"],
            "licenseDeclared": row["license"],
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "LIBRARY",
            "externalRefs": [{
                "referenceCategory": "PACKAGE-MANAGER",
                "referenceType": "purl",
                "referenceLocator": purl(package_name, row["version"],
                                         row["arch"], row["source"],
                                         row["source_version"]),
            }],
        })
        # SPDX 2.3: "SPDXRef-A statically links to SPDXRef-B".
        relationships.append({"spdxElementId": ninesum["SPDXID"],
                              "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": packages[-1]["SPDXID"]})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"ninesum_{version}_{arch}",
        # Derived from what was built, so that two builds write the same.
        "documentNamespace": f"{conf['HOMEPAGE']}/spdx/"
                             f"ninesum_{version}_{arch}-{commit}",
        "creationInfo": {"created": created,
                         "creators": ["Tool: tools/release_record.py"]},
        "packages": packages,
        "relationships": relationships,
    }
    json.dump(document, sys.stdout, indent=2, sort_keys=False)
    print()


def archive_dates(lists_dir):
    """Codename -> the Date: of its Release file, for each suite apt read
    (apt keeps each as URL_dists_SUITE_InRelease, or _Release)."""
    dates = {}
    for name in sorted(os.listdir(lists_dir)):
        if not name.endswith(("_InRelease", "_Release")):
            continue
        fields = {}
        with open(os.path.join(lists_dir, name), encoding="utf-8",
                  errors="replace") as lines:
            for line in lines:
                # The fields before the first file list; a signed file's
                # own "Hash:" header comes before them.
                if line.startswith((" ", "MD5Sum:", "SHA256:")):
                    break
                key, _, value = line.partition(":")
                fields.setdefault(key, value.strip())
        if fields.get("Codename") and fields.get("Date"):
            dates[fields["Codename"]] = fields["Date"]
    return dates


def command_buildinfo(version, arch, commit, epoch, artifacts):
    build_arch = subprocess.run(["dpkg", "--print-architecture"],
                                capture_output=True, text=True,
                                check=True).stdout.strip()
    installed = subprocess.run(
        ["dpkg-query", "-W", "-f",
         "${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Version}\n"],
        capture_output=True, text=True, check=True).stdout
    depends = []
    for line in sorted(installed.splitlines()):
        status, package, package_arch, package_version = line.split("\t")
        if not status.startswith("ii"):
            continue
        # The arch is named where it is not the build root's own.
        if package_arch not in (build_arch, "all"):
            package = f"{package}:{package_arch}"
        depends.append(f" {package} (= {package_version})")
    print("Format: 1.0")
    print("Source: ninesum")
    print("Binary: ninesum")
    print(f"Architecture: {arch}")
    print(f"Version: {version}")
    print(f"Source-Commit: {commit}")
    for field, algorithm in (("Md5", "md5"), ("Sha1", "sha1"),
                             ("Sha256", "sha256")):
        print(f"Checksums-{field}:")
        for artifact in artifacts:
            with open(artifact, "rb") as data:
                digest = hashlib.new(algorithm, data.read()).hexdigest()
            print(f" {digest} {os.path.getsize(artifact)} "
                  f"{os.path.basename(artifact)}")
    print(f"Build-Origin: {read_release_conf()['DISTRIBUTION']}")
    print(f"Build-Architecture: {build_arch}")
    print("Build-Date: " + time.strftime("%a, %d %b %Y %H:%M:%S +0000",
                                         time.gmtime(int(epoch))))
    # The archive state the root was made from, for a rebuild that needs an
    # archive snapshot of it.
    dates = archive_dates("/var/lib/apt/lists")
    if not dates:
        fail("no Release file in /var/lib/apt/lists")
    print("Archive-Dates:")
    for codename, date in sorted(dates.items()):
        print(f" {codename} {date}")
    print("Installed-Build-Depends:")
    print(",\n".join(depends))
    print("Environment:")
    for name in ("LANG", "LC_ALL", "SOURCE_DATE_EPOCH", "TZ"):
        print(f' {name}="{os.environ.get(name, "")}"')


def command_check_sbom(sbom_path, components_path, built_using):
    """It parses, it is SPDX 2.3, and it names exactly the components, each
    statically linked into ninesum, with a version, a license and a purl;
    the .deb's Built-Using names the Debian source of each."""
    document = read_json(sbom_path)
    problems = []
    for field, value in (("spdxVersion", "SPDX-2.3"),
                         ("dataLicense", "CC0-1.0"),
                         ("SPDXID", "SPDXRef-DOCUMENT")):
        if document.get(field) != value:
            problems.append(f"{field} is not {value}")
    packages = {p["SPDXID"]: p for p in document.get("packages", [])}
    named = sorted(p["name"] for p in packages.values())
    wanted = sorted(["ninesum", *read_components(components_path)])
    if named != wanted:
        problems.append(f"names {named}, not {wanted}")
    links = {r["relatedSpdxElement"] for r in document.get("relationships", [])
             if r["relationshipType"] == "STATIC_LINK"
             and packages.get(r["spdxElementId"], {}).get("name") == "ninesum"}
    for spdxid, package in packages.items():
        if package["name"] == "ninesum":
            continue
        if spdxid not in links:
            problems.append(f"{package['name']}: no STATIC_LINK from ninesum")
        if not package.get("versionInfo"):
            problems.append(f"{package['name']}: no version")
        if package.get("licenseConcluded") in (None, "", "NOASSERTION"):
            problems.append(f"{package['name']}: no license")
        identity = parse_purl(component_purls(document)[package["name"]])
        if not identity:
            problems.append(f"{package['name']}: no Debian package URL "
                            "with its source package")
            continue
        if identity[1] != package.get("versionInfo"):
            problems.append(f"{package['name']}: its versionInfo and its "
                            "package URL name different versions")
        source = re.match(r"Debian source package (\S+) (\S+),",
                          package.get("sourceInfo", ""))
        if not source or tuple(source.groups()) != identity[3:]:
            problems.append(f"{package['name']}: its sourceInfo and its "
                            "package URL name different sources")
        if f"{identity[3]} (= {identity[4]})" not in built_using.split(", "):
            problems.append(f"{package['name']}: its source is not in "
                            f"Built-Using: {built_using}")
    if problems:
        fail(f"{sbom_path}: " + "; ".join(problems))


def command_check_sources(sbom_path):
    """Each component's package URL names the binary package, version and
    source that dpkg has installed (run in the build root)."""
    problems = []
    for name, locator in component_purls(read_json(sbom_path)).items():
        identity = parse_purl(locator)
        if not identity:
            problems.append(f"{name}: {locator!r} is no Debian package URL")
            continue
        package, version, arch, source, source_version = identity
        result = subprocess.run(
            ["dpkg-query", "-W", "-f",
             "${Version}\t${source:Package}\t${source:Version}",
             f"{package}:{arch}"],
            capture_output=True, text=True, check=False)
        installed = tuple(result.stdout.split("\t"))
        if result.returncode != 0 or \
                installed != (version, source, source_version):
            problems.append(f"{name}: {locator} but dpkg has {package}:{arch} "
                            f"{installed[0] if installed[0] else 'not installed'}"
                            f" from {'/'.join(installed[1:])}")
    if problems:
        fail(f"{sbom_path}: " + "; ".join(problems))


def command_check_same(first_path, second_path):
    """The components the two SBOMs share are at the same versions: both
    machines link the same Debian packages."""
    first, second = (
        {name: parse_purl(locator) for name, locator
         in component_purls(read_json(path)).items()}
        for path in (first_path, second_path))
    differ = [f"{name} {first[name][1] if first[name] else '?'} and "
              f"{second[name][1] if second[name] else '?'}"
              for name in sorted(set(first) & set(second))
              if not first[name] or not second[name]
              or first[name][1] != second[name][1]]
    if differ:
        fail(f"{first_path} and {second_path} link different versions: "
             + "; ".join(differ))


def command_components(sbom_path):
    """One line a component: its name, package:arch, version and the
    release it was built on (debian-N), which may be older than the
    base's."""
    for name, locator in component_purls(read_json(sbom_path)).items():
        identity = parse_purl(locator, any_release=True)
        if not identity:
            fail(f"{sbom_path}: {name}: {locator!r} is no Debian package URL")
        package, version, arch = identity[:3]
        release = re.search(r"&distro=([^&]+)", locator)[1]
        print(f"{name}\t{package}:{arch}\t{version}\t{release}")


# Debian's forms of a package name, an architecture and a version (Debian
# Policy 5.6.1, 5.6.12): what goes on to apt and mmdebstrap is no option
# and no path, whatever a doctored SBOM says.
PACKAGE_FORM = re.compile(r"[a-z0-9][a-z0-9+.-]+")
ARCH_FORM = re.compile(r"[a-z0-9]+")
VERSION_FORM = re.compile(r"(?:[0-9]+:)?[0-9][A-Za-z0-9.+~:-]*")


def read_fields(path):
    """A deb822 paragraph: field -> value, each continuation line on a
    line of its own after the first."""
    fields, name = {}, None
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith(" ") and name:
                fields[name] += "\n" + line[1:]
            elif ":" in line:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
    return fields


def record_base(fields):
    """The codename of the base a build record's root was made of: the one
    suite of its Archive-Dates without an -updates or -security part."""
    suites = {line.split()[0] for line in
              fields.get("Archive-Dates", "").splitlines() if line.split()}
    bases = [suite for suite in suites if "-" not in suite]
    if len(bases) == 1 and re.fullmatch("[a-z]+", bases[0]):
        return bases[0]
    return None


def recorded_packages(record):
    """package (":arch" where it is not the root's own) -> version, from a
    build record's "libc6-dev:arm64 (= 2.41-12)," lines."""
    installed = {}
    for line in record.get("Installed-Build-Depends", "").splitlines():
        match = re.fullmatch(r"(\S+) \(= ([^)]+)\),?", line.strip())
        if match:
            installed[match[1]] = match[2]
    return installed


def base_problems(releases, codename):
    """The base of an SBOM's package URLs (the release numbers they name)
    and of its build record (the codename), held to each other: (release
    number, codename) or None, and what contradicts."""
    namespace, _ = distribution()
    if len(releases) > 1:
        return None, ["its package URLs name more than one base: "
                      + ", ".join(f"{namespace}-{r}"
                                  for r in sorted(releases, key=int))]
    if not releases or not codename:
        return None, []
    release = next(iter(releases))
    conf = read_release_conf()
    # The two releases packaging/release.conf knows by number and codename.
    known = {conf["DISTRIBUTION_SUITE"]: conf["DISTRIBUTION_VERSION"],
             conf["PREVIOUS_DISTRIBUTION_SUITE"]:
                 conf["PREVIOUS_DISTRIBUTION_VERSION"]}
    if known.get(codename, release) != release or \
            (codename not in known and release in known.values()):
        return None, [f"its package URLs name {namespace}-{release}, its "
                      f"build record {codename}"]
    return (release, codename), []


def release_problems(sbom_path):
    """A release's SBOM held to itself and to the .buildinfo beside it:
    (its components, (release number, codename), what contradicts)."""
    buildinfo_path = re.sub(r"\.spdx\.json$", ".buildinfo", sbom_path)
    if not os.path.isfile(buildinfo_path):
        return [], None, [f"no build record {os.path.basename(buildinfo_path)}"
                          " beside it"]
    try:
        document = read_json(sbom_path)
    except ValueError as error:
        return [], None, [f"no JSON: {error}"]
    record = read_fields(buildinfo_path)
    problems = []
    name = f"ninesum_{record.get('Version')}_{record.get('Architecture')}"
    if document.get("name") != name:
        problems.append(f"it is {document.get('name')!r}, its build record "
                        f"{name}'s")
    ninesum = next((p for p in document.get("packages", [])
                    if p.get("name") == "ninesum"), {})
    if ninesum.get("sourceInfo") != \
            f"built from commit {record.get('Source-Commit')}":
        problems.append(f"ninesum is {ninesum.get('sourceInfo')!r}, its build "
                        f"record of commit {record.get('Source-Commit')}")
    installed = recorded_packages(record)
    codename = record_base(record)
    if codename is None:
        problems.append("its build record's Archive-Dates name no one base")
    rows, releases = [], set()
    versions = {p["name"]: p.get("versionInfo")
                for p in document.get("packages", [])}
    for component, locator in component_purls(document).items():
        identity = parse_purl(locator, any_release=True)
        if not identity:
            problems.append(f"{component}: {locator!r} is no Debian package "
                            "URL")
            continue
        package, version, arch = identity[:3]
        if not PACKAGE_FORM.fullmatch(package) or \
                not ARCH_FORM.fullmatch(arch):
            problems.append(f"{component}: no Debian package: "
                            f"{package}:{arch}")
            continue
        if not VERSION_FORM.fullmatch(version):
            problems.append(f"{component}: no Debian version: {version}")
            continue
        release = re.search(r"&distro=[^-&]+-([0-9]+)&", locator)[1]
        releases.add(release)
        if versions[component] != version:
            problems.append(f"{component}: its versionInfo "
                            f"{versions[component]} and its package URL's "
                            f"{version} differ")
        if arch != record.get("Architecture"):
            problems.append(f"{component}: {package}:{arch} in a build for "
                            f"{record.get('Architecture')}")
        listed = package if arch in (record.get("Build-Architecture"), "all") \
            else f"{package}:{arch}"
        if installed.get(listed) != version:
            problems.append(f"{component}: {package}:{arch} {version}, but "
                            f"the build record has "
                            f"{installed.get(listed, 'no such package')}")
        rows.append((component, f"{package}:{arch}", version))
    if not rows and not problems:
        problems.append("it names no component")
    base, contradictions = base_problems(releases, codename)
    return rows, base, problems + contradictions


def command_records(*dists):
    """One line a component of each release's SBOMs: the DIST_DIR, its
    name, package:arch, version, and the base's release number and
    codename; first each SBOM is held to itself and to its .buildinfo, and
    the SBOMs of one release to one base."""
    lines = []
    for dist in dists:
        if not os.path.isdir(dist):
            fail(f"no folder {dist}")
        sboms = sorted(os.path.join(dist, f) for f in os.listdir(dist)
                       if f.endswith(".spdx.json"))
        if not sboms:
            fail(f"no .spdx.json in {dist}")
        bases = set()
        for sbom in sboms:
            rows, base, problems = release_problems(sbom)
            if problems:
                fail(f"{sbom}: " + "; ".join(problems))
            bases.add(base)
            lines += ["\t".join((dist, *row, *base)) for row in rows]
        if len(bases) > 1:
            fail(f"the SBOMs of {dist} name more than one base: "
                 + ", ".join(" ".join(b) for b in sorted(bases)))
    print("\n".join(lines))


def command_check_notices(components_path, notices_path):
    """Each component is named in the list at the head of the notices."""
    with open(notices_path, encoding="utf-8") as data:
        head = data.read().split("\nRelinking", 1)[0].lower()
    missing = [name for name in read_components(components_path)
               if not re.search(r"(?<![\w-])" + re.escape(name.lower())
                                + r"(?![\w-])", head)]
    if missing:
        fail(f"{notices_path} names no {', '.join(missing)}")


COMMANDS = {
    "linked": (command_linked, 3),
    "built-using": (command_built_using, 1),
    "sbom": (command_sbom, 5),
    "check-sbom": (command_check_sbom, 3),
    "check-sources": (command_check_sources, 1),
    "check-same": (command_check_same, 2),
    "components": (command_components, 1),
    "check-notices": (command_check_notices, 2),
}


def main(argv):
    if len(argv) >= 3 and argv[1] == "records":
        command_records(*argv[2:])
        return
    if len(argv) >= 6 and argv[1] == "buildinfo":
        command_buildinfo(*argv[2:6], argv[6:])
        return
    if len(argv) < 2 or argv[1] not in COMMANDS \
            or len(argv) - 2 != COMMANDS[argv[1]][1]:
        sys.exit(__doc__)
    COMMANDS[argv[1]][0](*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
