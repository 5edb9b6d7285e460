"""Checks of the release archives scripts/package.sh wrote: that each holds
what was built, with licences and a build record that match the build, and
that the Windows DLL carries its version resource.

Run by scripts/test-release.sh, with in the environment:
  OSTREL_ROOT       the source tree (its CMakeLists.txt names the version)
  OSTREL_DIST       its dist/ folder, built and packed
  OSTREL_COMMIT     the commit BUILDINFO.txt must name
  OSTREL_FFMPEG_RECORD_LINUX_X86_64, OSTREL_FFMPEG_RECORD_WIN32
                    the FFmpeg builds' ostrel-build.txt
  OSTREL_VARIANT    "" for the default bundle, "-lgpl" for the LGPL one
  OSTREL_FFMPEG_RECORD_LINUX_X86_64_LGPL, OSTREL_FFMPEG_RECORD_WIN32_LGPL
                    with the default variant, the LGPL FFmpeg builds' records:
                    the LGPL pair packed beside the default one (scripts/run.sh
                    makes both) is then checked too
Ends with "release: N passed, M failed".
"""
import fnmatch
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
import zlib

ROOT = os.environ.get("OSTREL_ROOT", "")
DIST = os.environ.get("OSTREL_DIST", "")
COMMIT = os.environ.get("OSTREL_COMMIT", "")
VARIANT = os.environ.get("OSTREL_VARIANT", "")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        return re.search(r"^project\(Ostrel VERSION ([0-9.]+)", cmake.read(), re.M).group(1)


def read_record(path):
    record = {}
    with open(path) as lines:
        for line in lines:
            name, _, value = line.rstrip("\n").partition(":")
            record.setdefault(name, value.strip())
    return record


def record_libraries(path):
    """The build record's "library:" lines: [(package, version, rest)]."""
    found = []
    with open(path) as lines:
        for line in lines:
            if line.startswith("library: "):
                package, version, rest = (line[len("library: "):].rstrip("\n").split(" ", 2) + [""])[:3]
                found.append((package, version, rest))
    return found


# Where each external library's licence texts are in its source, and their
# names in LICENSES/ (scripts/package.sh).
LIBRARY_LICENCES = {
    "zimg": [("COPYING", "zimg-COPYING")],
    "libsoxr": [("LICENCE", "soxr-LICENCE"), ("COPYING.LGPL", "soxr-COPYING.LGPL")],
    "freetype": [("LICENSE.TXT", "FreeType-LICENSE.TXT"), ("docs/FTL.TXT", "FreeType-FTL.TXT")],
    "fribidi": [("COPYING", "FriBidi-COPYING")],
    "harfbuzz": [("COPYING", "HarfBuzz-COPYING")],
    "libass": [("COPYING", "libass-COPYING")],
    "rubberband": [("COPYING", "RubberBand-COPYING")],
}
BUNDLED_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def library_source(package):
    """The unpacked Debian source of one external library, from the cache."""
    cache = os.environ.get("OSTREL_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"), "ostrel")
    return subprocess.run([os.path.join(ROOT, "scripts", "fetch-debian-source.sh"), cache, package],
                          stdout=subprocess.PIPE, check=True).stdout.decode().strip()


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for chunk in iter(lambda: source.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def files_below(folder):
    found = {}
    for directory, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = path
    return found


# --- PE resources: just enough to read a VERSIONINFO ---------------------

def pe_version_info(data):
    """(fixed file version as a 4-tuple, {string name: value}) from the
    RT_VERSION resource of a PE file's bytes; None when it has none."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections_count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        return None
    sections = []
    for index in range(sections_count):
        at = optional + optional_size + 40 * index
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_offset))

    def offset(rva):
        for virtual_address, size, raw_offset in sections:
            if virtual_address <= rva < virtual_address + size:
                return rva - virtual_address + raw_offset
        raise ValueError("RVA 0x%x is in no section" % rva)

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * index)
            yield name, target

    def first_leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        data_rva, size = struct.unpack_from("<II", data, base + target)
        return data[offset(data_rva):offset(data_rva) + size]

    RT_VERSION = 16
    for name, target in entries(0):
        if name == RT_VERSION:
            return parse_version_block(first_leaf(target))
    return None


def parse_block(data, at):
    """One VERSIONINFO block: (key, value bytes, is text, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        parsed = parse_block(data, child)
        children.append(parsed)
        child = (parsed[4] + 3) & ~3
    return key, value, kind == 1, children, end


def parse_version_block(data):
    key, fixed, _, children, _ = parse_block(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError("the version resource starts with %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    strings = {}
    for child_key, _, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, _, values, _ in tables:
                for name, value, _, _, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    version = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
    product = (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)
    return version, product, strings


# --- the archives ---------------------------------------------------------

class ArchiveCase:
    """The checks every binary archive takes; subclasses name the target."""

    target = ""
    library = ""
    host = ""
    extension = ""
    # The archive's variant, and the suffix of its FFmpeg record's variable.
    variant = VARIANT
    record_suffix = ""
    # Opens the archive's file: zipfile.ZipFile or tarfile.open.
    open_archive = None

    @classmethod
    def setUpClass(cls):
        cls.version = project_version()
        cls.name = "ostrel-%s%s-%s" % (cls.version, cls.variant, cls.target)
        cls.archive = os.path.join(DIST, cls.name + cls.extension)
        cls.built = os.path.join(DIST, cls.target)
        record_variable = "OSTREL_FFMPEG_RECORD_" + cls.target.upper().replace("-", "_") + cls.record_suffix
        cls.record_path = os.environ[record_variable]
        cls.record = read_record(cls.record_path)
        cls.folder = tempfile.mkdtemp(prefix="ostrel-release-test-")
        cls.members = cls.list_members()
        cls.unpack(cls.folder)
        cls.top = os.path.join(cls.folder, cls.name)

    @classmethod
    def unpack(cls, folder):
        with cls.open_archive(cls.archive) as archive:
            archive.extractall(folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_members_sorted_under_one_folder_with_one_time_and_plain_modes(self):
        names = [member[0] for member in self.members]
        self.assertEqual(names, sorted(names, key=str.encode))
        self.assertEqual(names[0], self.name)
        for name, mode, moment, owner in self.members:
            with self.subTest(name):
                self.assertTrue(name == self.name or name.startswith(self.name + "/"))
                self.assertIn(mode, (0o755, 0o644))
                self.assertEqual(owner, (0, 0))
        self.assertEqual(len({member[2] for member in self.members}), 1, "more than one time stamp")

    def codec_files(self):
        """The codec folder's files as package.sh takes them from the
        variant's FFmpeg build: {name: path}."""
        prefix = os.path.join(os.path.dirname(self.record_path), "install", "usr")
        if self.target == "win32":
            folder = os.path.join(prefix, "bin")
            names = [name for name in os.listdir(folder) if fnmatch.fnmatch(name, "*-[0-9]*.dll")]
        else:
            folder = os.path.join(prefix, "lib")
            names = [name for name in os.listdir(folder) if re.match(r"^lib[a-z]+(-ostrel)?\.so\.[0-9]+$", name)]
        files = {name: os.path.join(folder, name) for name in names}
        files["fonts/DejaVuSans.ttf"] = BUNDLED_FONT
        return files

    def test_holds_what_was_built_and_the_sums_of_every_file(self):
        inside = files_below(self.top)
        codecs = {"lostrel-4/" + name: path for name, path in self.codec_files().items()}
        built = files_below(self.built)
        if self.variant == VARIANT:
            # dist/ was built with this variant's bundle: its codec folder is that build's.
            dist_codecs = {name: sha256(path) for name, path in built.items() if name.startswith("lostrel-")}
            self.assertEqual(dist_codecs, {name: sha256(path) for name, path in codecs.items()})
        # An LGPL archive packed beside a default dist/ takes the library, the
        # host and the kit from dist/ and the codec folder from its own build.
        built = {name: path for name, path in built.items() if not name.startswith("lostrel-")}
        built.update(codecs)
        for relative, path in built.items():
            with self.subTest(relative):
                self.assertIn(relative, inside)
                self.assertEqual(sha256(inside[relative]), sha256(path))
        self.assertIn(self.library, built)
        self.assertTrue(any(name.startswith("lostrel-4/") for name in built))
        added = sorted(set(inside) - set(built))
        self.assertEqual(added, sorted(["BUILDINFO.txt", "SHA256SUMS", "SOURCE.txt"] + self.licence_files() +
                                       list(self.kit_files())))
        with open(os.path.join(self.top, "SHA256SUMS")) as sums:
            listed = [line.rstrip("\n").split("  ", 1) for line in sums]
        self.assertEqual([name for _, name in listed], sorted(set(inside) - {"SHA256SUMS"}, key=str.encode))
        for digest, name in listed:
            self.assertEqual(digest, sha256(inside[name]), name)

    def kit_files(self):
        """The developer kit's members and the tree's files they are."""
        kit = {"include/ostrel.h": os.path.join(ROOT, "include", "ostrel.h"),
               "README.md": os.path.join(ROOT, "docs", "kit", "README.md"),
               "CHANGELOG.md": os.path.join(ROOT, "CHANGELOG.md")}
        for name in os.listdir(os.path.join(ROOT, "docs")):
            if os.path.isfile(os.path.join(ROOT, "docs", name)):
                kit["docs/" + name] = os.path.join(ROOT, "docs", name)
        return kit

    def test_readme_describes_what_the_archive_holds(self):
        # The binary archive's own README, not the repository's, which is
        # about building from source.
        with open(os.path.join(self.top, "README.md")) as readme:
            text = readme.read()
        self.assertNotIn("## Getting started", text)
        for entry in sorted(os.listdir(self.top)):
            if entry == "README.md":
                continue
            with self.subTest(entry):
                named = r"`\*\.debug`" if entry.endswith(".debug") else r"`%s[`/]" % re.escape(entry)
                self.assertRegex(text, named, "the README does not name " + entry)
        with open(os.path.join(ROOT, "src", "boundary", "ostrel.def")) as exports:
            names = re.findall(r"^\s+([A-Za-z]\w*)", exports.read(), re.M)
        self.assertTrue(names)
        for name in names:
            self.assertIn("`%s`" % name, text)
        for link in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
            with self.subTest(link=link):
                self.assertTrue(os.path.isfile(os.path.join(self.top, link)), link)

    def test_holds_the_header_and_documents_of_the_tree(self):
        self.assertIn("docs/filter-text.md", self.kit_files())
        for relative, original in self.kit_files().items():
            with self.subTest(relative):
                self.assertEqual(sha256(os.path.join(self.top, relative)), sha256(original))

    def sections(self, path):
        listing = subprocess.run([self.objdump, "-h", path], stdout=subprocess.PIPE, check=True).stdout.decode()
        return set(re.findall(r"^\s*\d+\s+(\S+)", listing, re.M))

    def section_bytes(self, path, section):
        with tempfile.TemporaryDirectory() as work:
            dumped = os.path.join(work, "section")
            subprocess.run([self.objcopy, "--dump-section", "%s=%s" % (section, dumped), path,
                            os.path.join(work, "copy")], check=True, stderr=subprocess.DEVNULL)
            with open(dumped, "rb") as f:
                return f.read()

    def test_binaries_are_stripped_and_name_their_debug_files(self):
        for binary in (self.library, self.host):
            with self.subTest(binary):
                stripped = os.path.join(self.top, binary)
                debug = stripped + ".debug"
                self.assertNotIn(".debug_info", self.sections(stripped))
                self.assertIn(".debug_info", self.sections(debug))
                # .gnu_debuglink: the file name, NUL, padding to 4, the CRC-32 of the debug file.
                link = self.section_bytes(stripped, ".gnu_debuglink")
                name = link[:link.index(b"\0")].decode()
                self.assertEqual(name, binary + ".debug")
                crc, = struct.unpack_from("<I", link, len(link) - 4)
                with open(debug, "rb") as f:
                    self.assertEqual(crc, zlib.crc32(f.read()) & 0xFFFFFFFF)
                self.check_build_id(stripped, debug)

    def check_build_id(self, stripped, debug):
        pass

    def test_source_note_names_ostrels_own_source_archive(self):
        source_archive = "ostrel-%s-src.tar.xz" % self.version
        with open(os.path.join(self.top, "SOURCE.txt")) as note:
            text = " ".join(note.read().split())
        self.assertIn("%s (SHA-256 %s)" % (source_archive, sha256(os.path.join(DIST, source_archive))), text)

    def licence_files(self):
        files = ["COPYING", "COPYING.GPLv2", "COPYING.LGPLv2.1", "FFmpeg-LICENSE.md", "README.txt",
                 "DejaVu-fonts.txt"]
        for package, _, _ in record_libraries(self.record_path):
            files += [name for _, name in LIBRARY_LICENCES[package]]
        return ["LICENSES/" + name for name in files]

    def test_each_linked_library_brings_its_licence_texts(self):
        licences = os.path.join(self.top, "LICENSES")
        libraries = record_libraries(self.record_path)
        self.assertEqual(sorted(package for package, _, _ in libraries),
                         sorted(set(LIBRARY_LICENCES) - ({"rubberband"} if self.variant else set())))
        with open(os.path.join(licences, "README.txt")) as readme:
            text = " ".join(readme.read().split())
        for package, version, _ in libraries:
            source = library_source(package)
            for inside, name in LIBRARY_LICENCES[package]:
                with self.subTest(name):
                    self.assertEqual(sha256(os.path.join(licences, name)), sha256(os.path.join(source, inside)))
                    self.assertIn(name, text)
            self.assertIn(" %s (" % version, text)
        self.assertEqual(sha256(os.path.join(licences, "DejaVu-fonts.txt")),
                         sha256("/usr/share/doc/fonts-dejavu-core/copyright"))

    def test_codec_libraries_export_only_ffmpegs_names(self):
        if self.target != "linux-x86_64":
            self.skipTest("the Windows suite reads the DLLs' export tables")
        folder = os.path.join(self.top, "lostrel-4")
        for name in sorted(os.listdir(folder)):
            if not name.endswith(tuple(".so.%d" % n for n in range(100))):
                continue
            with self.subTest(name):
                listing = subprocess.run(["nm", "-D", "--defined-only", os.path.join(folder, name)],
                                         stdout=subprocess.PIPE, check=True).stdout.decode()
                names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
                self.assertTrue(names)
                foreign = [symbol for symbol in names
                           if not re.match(r"^(av|sws|swr|postproc|pp_|LIB[A-Z]+_OSTREL_)", symbol)]
                self.assertEqual(foreign, [])

    def test_rubberband_only_in_the_gpl_bundle(self):
        avfilter = [name for name in os.listdir(os.path.join(self.top, "lostrel-4")) if "avfilter" in name]
        self.assertEqual(len(avfilter), 1)
        with open(os.path.join(self.top, "lostrel-4", avfilter[0]), "rb") as library:
            data = library.read()
        linked = [package for package, _, _ in record_libraries(self.record_path)]
        if self.variant:
            self.assertNotIn("--enable-librubberband", self.record["configure"])
            self.assertNotIn("rubberband", linked)
            self.assertNotIn(b"rubberband_new", data)
            self.assertNotIn(b"RubberBand", data)
        else:
            self.assertIn("--enable-librubberband", self.record["configure"])
            self.assertIn("rubberband", linked)
        # The other filters' libraries are in both.
        self.assertIn(b"zscale", data)
        self.assertIn(b"drawtext", data)

    def test_licences_are_ostrels_and_ffmpegs_own_texts(self):
        licences = os.path.join(self.top, "LICENSES")
        source = self.record["source"]
        for inside, original in (("COPYING", os.path.join(ROOT, "COPYING")),
                                 ("COPYING.GPLv2", os.path.join(source, "COPYING.GPLv2")),
                                 ("COPYING.LGPLv2.1", os.path.join(source, "COPYING.LGPLv2.1")),
                                 ("FFmpeg-LICENSE.md", os.path.join(source, "LICENSE.md"))):
            with self.subTest(inside):
                self.assertEqual(sha256(os.path.join(licences, inside)), sha256(original))
        with open(os.path.join(licences, "README.txt")) as readme:
            text = " ".join(readme.read().split())
        self.assertIn("Ostrel's own files (%s, %s): the GNU Lesser General Public License 2.1 or later, COPYING."
                      % (self.library, self.host), text)
        if self.record["variant"].startswith("gpl"):
            self.assertIn("--enable-gpl", self.record["configure"])
            self.assertIn("lostrel-4/: the GNU General Public License 2 or later, COPYING.GPLv2", text)
        else:
            self.assertNotIn("--enable-gpl", self.record["configure"])
            self.assertIn("lostrel-4/: the GNU Lesser General Public License 2.1 or later, COPYING.LGPLv2.1", text)

    def test_build_record_matches_the_ffmpeg_build_and_the_commit(self):
        with open(os.path.join(self.top, "BUILDINFO.txt")) as info:
            lines = info.read().splitlines()
        record = self.record
        expected = [
            "Ostrel %s for %s" % (self.version, self.target),
            "Ostrel commit: " + COMMIT,
            "FFmpeg version: " + record["version"],
            "FFmpeg variant: " + record["variant"],
            "Debian source package: ffmpeg " + record["debian-revision"],
            "Upstream tarball ffmpeg_%s.orig.tar.xz SHA-256: %s" % (record["version"], record["orig-sha256"]),
            "Debian patches applied (debian/patches/series, in order): " + record["debian-patches"],
            "Ostrel patches applied after them (in order): " + (record["patches"] or "none"),
            "FFmpeg configure: " + record["configure"],
            "FFmpeg compiler: " + record["cc"],
        ]
        expected += ["Library: %s %s %s" % library for library in record_libraries(self.record_path)]
        for line in expected:
            self.assertIn(line, lines)
        # The record's series is Debian's, and the patches ours, as found in the trees.
        with open(os.path.join(record["source"], "debian", "patches", "series")) as series:
            debian = [line.strip() for line in series if line.strip() and not line.startswith("#")]
        self.assertEqual(record["debian-patches"].split(), debian)
        ours = sorted(name for name in os.listdir(os.path.join(ROOT, "scripts", "ffmpeg-patches"))
                      if name.endswith(".patch"))
        self.assertEqual(record["patches"].split(), ours)
        compilers = [line for line in lines if re.match(r"Ostrel C\+?\+? compiler: \S", line)]
        self.assertEqual(len(compilers), 2, lines)

    def test_source_note_names_the_source_archive_beside_it(self):
        source_archive = "ffmpeg-%s-ostrel-src.tar.xz" % self.record["version"]
        with open(os.path.join(self.top, "SOURCE.txt")) as note:
            text = " ".join(note.read().split())
        self.assertIn("commit " + COMMIT, text)
        self.assertIn("%s (SHA-256 %s)" % (source_archive, sha256(os.path.join(DIST, source_archive))), text)

    def test_no_build_folder_in_the_files(self):
        # The build machine's folders: the tree, the home folder, the cache.
        needles = {os.path.realpath(ROOT).encode(), os.path.expanduser("~").encode(), b".cache/ostrel"}
        # The kit's documents are the tree's own texts (checked above), which
        # name the cache folder on purpose.
        documents = set(self.kit_files())
        for relative, path in files_below(self.top).items():
            if relative in documents:
                continue
            with open(path, "rb") as source:
                data = source.read()
            for needle in needles:
                with self.subTest(relative, needle=needle):
                    self.assertNotIn(needle, data)


class Win32Archive(ArchiveCase, unittest.TestCase):
    target = "win32"
    library = "ostrel.dll"
    host = "ostrel-host.exe"
    extension = ".zip"
    open_archive = staticmethod(zipfile.ZipFile)

    @classmethod
    def list_members(cls):
        with cls.open_archive(cls.archive) as archive:
            return [(info.filename.rstrip("/"), (info.external_attr >> 16) & 0o7777, info.date_time, (0, 0))
                    for info in archive.infolist()]

    objdump = "i686-w64-mingw32-objdump"
    objcopy = "i686-w64-mingw32-objcopy"

    def licence_files(self):
        return super().licence_files() + ["LICENSES/mingw-w64-runtime.txt"]

    def test_import_library_links_a_program_against_the_dll(self):
        # A player's C file, compiled with the archive's header and linked
        # with its ostrel.lib alone: the program imports every export from
        # ostrel.dll.
        program = "\n".join([
            '#include "ostrel.h"',
            "int main(void) {",
            "  OstrelContext* context;",
            "  if (!InitOstrel()) return 1;",
            "  context = CreateOstrelContext();",
            "  ProcessAudio(context, 0, 44100, 100, 0);",
            "  ProcessVideo(context, 0, 0);",
            "  SetOstrelOption(context, \"video_threads\", \"1\");",
            "  SetOstrelLogCallback(0, 0, 0);",
            "  GetOstrelDelay(context, 0, 0);",
            "  ResetOstrelContext(context);",
            "  DestroyOstrelContext(context);",
            "  UninitOstrel();",
            "  return 0;",
            "}", ""])
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(work, "player.c")
            with open(source, "w") as f:
                f.write(program)
            executable = os.path.join(work, "player.exe")
            subprocess.run(["i686-w64-mingw32-gcc", "-std=c89", "-pedantic-errors", "-Wall", "-Werror",
                            "-I", os.path.join(self.top, "include"), source,
                            os.path.join(self.top, "ostrel.lib"), "-o", executable], check=True)
            imports = subprocess.run([self.objdump, "-p", executable], stdout=subprocess.PIPE,
                                     check=True).stdout.decode()
        block = imports[imports.index("DLL Name: ostrel.dll"):]
        block = block[:block.find("DLL Name:", 1)] if "DLL Name:" in block[1:] else block
        for name in ("InitOstrel", "UninitOstrel", "CreateOstrelContext", "DestroyOstrelContext",
                     "ProcessAudio", "ProcessVideo", "SetOstrelOption", "SetOstrelLogCallback",
                     "GetOstrelDelay", "ResetOstrelContext"):
            self.assertRegex(block, r"\b%s\b" % name)

    def test_def_file_is_the_dlls_export_list(self):
        with open(os.path.join(self.top, "ostrel.def")) as inside, \
                open(os.path.join(ROOT, "src", "boundary", "ostrel.def")) as original:
            self.assertEqual(inside.read(), original.read())

    def test_dll_and_host_carry_the_version_resource(self):
        numbers = tuple(int(part) for part in self.version.split(".")) + (0,)
        for name, original, description in (("ostrel.dll", "ostrel.dll", "FFmpeg filter graphs"),
                                            ("ostrel-host.exe", "ostrel-host.exe", "Ostrel host")):
            with self.subTest(name):
                with open(os.path.join(self.top, name), "rb") as binary:
                    info = pe_version_info(binary.read())
                self.assertIsNotNone(info, "no VERSIONINFO")
                file_version, product_version, strings = info
                self.assertEqual(file_version, numbers)
                self.assertEqual(product_version, numbers)
                self.assertEqual(strings.get("FileVersion"), self.version)
                self.assertEqual(strings.get("ProductVersion"), self.version)
                self.assertEqual(strings.get("ProductName"), "Ostrel")
                self.assertEqual(strings.get("OriginalFilename"), original)
                self.assertIn(description, strings.get("FileDescription", ""))
                self.assertIn("Lesser General Public License 2.1", strings.get("LegalCopyright", ""))


class LinuxArchive(ArchiveCase, unittest.TestCase):
    target = "linux-x86_64"
    library = "libostrel.so"
    host = "ostrel-host"
    extension = ".tar.xz"
    open_archive = staticmethod(tarfile.open)

    @classmethod
    def list_members(cls):
        with cls.open_archive(cls.archive) as archive:
            return [(member.name, member.mode, member.mtime, (member.uid, member.gid))
                    for member in archive.getmembers()]

    objdump = "objdump"
    objcopy = "objcopy"

    def check_build_id(self, stripped, debug):
        ids = []
        for path in (stripped, debug):
            notes = subprocess.run(["readelf", "-n", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   check=True).stdout.decode()
            found = re.search(r"Build ID: ([0-9a-f]+)", notes)
            self.assertIsNotNone(found, path)
            ids.append(found.group(1))
        self.assertEqual(ids[0], ids[1])

    def test_library_names_its_version(self):
        section = subprocess.run(["readelf", "-p", ".ostrel_version", os.path.join(self.top, self.library)],
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
        self.assertRegex(section, r"\]\s+Ostrel %s\n" % re.escape(self.version))


def lgpl_pair_case(base):
    """The LGPL archive of `base`'s target, packed beside the default one:
    checked when its FFmpeg build's record is given, skipped otherwise."""

    class LgplArchive(base):
        variant = "-lgpl"
        record_suffix = "_LGPL"

        @classmethod
        def setUpClass(cls):
            if not os.environ.get("OSTREL_FFMPEG_RECORD_" + cls.target.upper().replace("-", "_") + "_LGPL"):
                raise unittest.SkipTest("no LGPL pair packed beside the default archives")
            super().setUpClass()

    LgplArchive.__name__ = LgplArchive.__qualname__ = "Lgpl" + base.__name__
    return LgplArchive


if VARIANT == "":
    LgplWin32Archive = lgpl_pair_case(Win32Archive)
    LgplLinuxArchive = lgpl_pair_case(LinuxArchive)


class OstrelSourceArchive(unittest.TestCase):
    """Ostrel's own source beside the binaries is the tree of the commit."""

    def test_reproduces_the_commits_tree(self):
        version = project_version()
        top = "ostrel-%s-src" % version
        inside = {}
        with tarfile.open(os.path.join(DIST, top + ".tar.xz")) as archive:
            for member in archive:
                if member.isfile():
                    data = archive.extractfile(member).read()
                    # Git's own name for the content, to compare with the commit's tree.
                    blob = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
                    inside[member.name] = (blob, member.mode)
        listing = subprocess.run(["git", "-C", ROOT, "ls-tree", "-r", "HEAD"], stdout=subprocess.PIPE,
                                 check=True, env=dict(os.environ, GIT_OPTIONAL_LOCKS="0")).stdout.decode()
        tree = {}
        for line in listing.splitlines():
            meta, path = line.split("\t", 1)
            mode, kind, blob = meta.split()
            if kind == "blob":
                tree[top + "/" + path] = (blob, 0o755 if mode == "100755" else 0o644)
        self.assertEqual(sorted(set(tree) ^ set(inside)), [])
        self.assertEqual([path for path in tree if tree[path] != inside[path]], [])


class SourceArchive(unittest.TestCase):
    """The FFmpeg source beside the binaries is the tree they were built from."""

    def test_is_the_patched_tree_with_our_patches_beside_it(self):
        record = read_record(os.environ["OSTREL_FFMPEG_RECORD_LINUX_X86_64"])
        name = "ffmpeg-%s" % record["version"]
        inside = {}
        with tarfile.open(os.path.join(DIST, name + "-ostrel-src.tar.xz")) as archive:
            for member in archive:
                if member.isfile():
                    inside[member.name] = hashlib.sha256(archive.extractfile(member).read()).hexdigest()
        tree = {}
        for relative, path in files_below(record["source"]).items():
            if relative.startswith(".pc/") or relative in (".patched", ".unpacked"):
                continue
            tree[name + "/" + relative] = sha256(path)
        for patch in record["patches"].split():
            tree["%s/OSTREL/patches/%s" % (name, patch)] = sha256(os.path.join(ROOT, "scripts", "ffmpeg-patches", patch))
        # The external libraries: Debian's source files, our patches, the scripts.
        listing = subprocess.run([os.path.join(ROOT, "scripts", "fetch-debian-source.sh"), "--list"],
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
        for line in listing.splitlines():
            if line.startswith(" "):
                file_name, digest = line.strip().split(":")
                tree["%s/OSTREL/libraries/%s" % (name, file_name)] = digest
        patches = os.path.join(ROOT, "scripts", "deps-patches")
        for relative, path in files_below(patches).items():
            tree["%s/OSTREL/libraries/patches/%s" % (name, relative)] = sha256(path)
        for script in ("build-deps.sh", "fetch-debian-source.sh", "apt-source.sh"):
            tree["%s/OSTREL/libraries/%s" % (name, script)] = sha256(os.path.join(ROOT, "scripts", script))
        self.assertIn(name + "/OSTREL/README.txt", inside)
        del inside[name + "/OSTREL/README.txt"]
        self.assertEqual(sorted(set(tree) ^ set(inside)), [])
        differing = [file for file in tree if tree[file] != inside[file]]
        self.assertEqual(differing, [])


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    runner = unittest.TextTestRunner(verbosity=2)
    result = runner.run(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print("release: %d passed, %d failed" % (result.testsRun - failed - skipped, failed) +
          (", %d skipped" % skipped if skipped else ""))
    sys.exit(0 if failed == 0 else 1)
