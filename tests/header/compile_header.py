#!/usr/bin/env python3
"""Compiles a small C and C++ user of include/ostrel.h under every language
standard a player may use, with -Wall -Wextra -pedantic-errors -Werror, on
GCC and Clang for Linux and for 32-bit Windows (where the header's layout
checks apply and must be on wherever the language has static assertions).

Usage: compile_header.py INCLUDE_DIR SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

C_STANDARDS = ["c89", "c99", "c11", "c17"]
CXX_STANDARDS = ["c++98", "c++11", "c++14", "c++17", "c++20"]
# Standards with static assertions: the Windows layout checks must be active.
ASSERTING = {"c11", "c17", "c++11", "c++14", "c++17", "c++20"}

# (label, C compiler, C++ compiler, extra flags, whether it targets 32-bit Windows)
TOOLCHAINS = [
    ("gcc", ["gcc"], ["g++"], [], False),
    ("clang", ["clang"], ["clang++"], [], False),
    ("mingw-gcc", ["i686-w64-mingw32-gcc"], ["i686-w64-mingw32-g++"], [], True),
    ("mingw-clang", ["clang"], ["clang++"], ["--target=i686-w64-mingw32"], True),
]


def main():
    include_dir, source_dir = sys.argv[1], sys.argv[2]
    failures = []
    runs = 0
    with tempfile.TemporaryDirectory() as work:
        for label, cc, cxx, extra, windows in TOOLCHAINS:
            # One source, compiled as C and as C++: a player in either language
            # uses the header the same way.
            for language, compiler, standards, language_flag in (
                ("C", cc, C_STANDARDS, ["-x", "c"]),
                ("C++", cxx, CXX_STANDARDS, ["-x", "c++"]),
            ):
                if shutil.which(compiler[0]) is None:
                    failures.append("%s: %s is not installed" % (label, compiler[0]))
                    continue
                for standard in standards:
                    command = compiler + extra + [
                        "-std=" + standard, "-Wall", "-Wextra", "-pedantic-errors", "-Werror",
                        "-I", include_dir, "-c"] + language_flag + [os.path.join(source_dir, "use_header.c"),
                        "-o", os.path.join(work, "use_header.o")]
                    if windows and standard in ASSERTING:
                        command.append("-DEXPECT_LAYOUT_CHECKS")
                    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            universal_newlines=True)
                    runs += 1
                    if result.returncode != 0:
                        failures.append("%s %s -std=%s:\n%s" % (label, language, standard, result.stdout))
    for failure in failures:
        print("FAILED: " + failure)
    print("header: %d compilations, %d failed" % (runs, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
