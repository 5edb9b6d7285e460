#!/usr/bin/env python3
"""Writes a folder as a .zip or .tar.xz whose bytes depend only on the files'
names, contents and executable bits: members sorted by name, every time set
to one moment, owners root, modes 0755 or 0644.

Usage: make-archive.py zip|tar.xz OUTPUT FOLDER [--epoch SECONDS]
                       [--exclude NAME]...
The archive holds FOLDER's last component as its top folder. --exclude skips
files and folders of that name anywhere below it.
"""
import argparse
import os
import stat
import subprocess
import sys
import tarfile
import time
import zipfile

# DOS times start in 1980; zip files cannot say anything earlier.
ZIP_EPOCH_MIN = 315532800


def members(folder, excluded):
    """(archive name, path) of FOLDER itself and everything below it, sorted
    byte-wise by archive name."""
    top = os.path.basename(os.path.normpath(folder))
    found = [(top, folder)]
    for directory, subdirectories, files in os.walk(folder):
        subdirectories[:] = [name for name in subdirectories if name not in excluded]
        relative = os.path.relpath(directory, folder)
        prefix = top if relative == "." else top + "/" + relative.replace(os.sep, "/")
        for name in subdirectories + [name for name in files if name not in excluded]:
            found.append((prefix + "/" + name, os.path.join(directory, name)))
    found.sort(key=lambda item: item[0].encode())
    return found


def normal_mode(path_stat):
    if stat.S_ISDIR(path_stat.st_mode) or path_stat.st_mode & 0o111:
        return 0o755
    return 0o644


def write_zip(output, folder, epoch, excluded):
    date_time = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for name, path in members(folder, excluded):
            path_stat = os.lstat(path)
            if stat.S_ISLNK(path_stat.st_mode):
                sys.exit("make-archive: %s is a symbolic link, which a zip file cannot hold" % path)
            is_folder = stat.S_ISDIR(path_stat.st_mode)
            info = zipfile.ZipInfo(name + "/" if is_folder else name, date_time)
            info.create_system = 3  # Unix, so the modes below are read
            kind = stat.S_IFDIR if is_folder else stat.S_IFREG
            info.external_attr = (kind | normal_mode(path_stat)) << 16 | (0x10 if is_folder else 0)
            if is_folder:
                archive.writestr(info, b"")
            else:
                with open(path, "rb") as source:
                    archive.writestr(info, source.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


def write_tar_xz(output, folder, epoch, excluded):
    # xz's multi-threaded mode gives the same bytes for any thread count; its
    # single-threaded mode (one CPU, or -T1) other bytes. "+1" asks for the
    # multi-threaded format with one thread.
    threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    threads_option = "-T%d" % threads if threads > 1 else "-T+1"
    with open(output, "wb") as sink:
        xz = subprocess.Popen(["xz", threads_option, "-6", "-c"], stdin=subprocess.PIPE, stdout=sink)
        with tarfile.open(fileobj=xz.stdin, mode="w|", format=tarfile.PAX_FORMAT) as archive:
            for name, path in members(folder, excluded):
                path_stat = os.lstat(path)
                info = tarfile.TarInfo(name)
                info.mtime = epoch
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                if stat.S_ISLNK(path_stat.st_mode):
                    info.type = tarfile.SYMTYPE
                    info.linkname = os.readlink(path)
                    info.mode = 0o777
                    archive.addfile(info)
                elif stat.S_ISDIR(path_stat.st_mode):
                    info.type = tarfile.DIRTYPE
                    info.mode = 0o755
                    archive.addfile(info)
                else:
                    info.mode = normal_mode(path_stat)
                    info.size = path_stat.st_size
                    with open(path, "rb") as source:
                        archive.addfile(info, source)
        xz.stdin.close()
        if xz.wait() != 0:
            sys.exit("make-archive: xz failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("format", choices=("zip", "tar.xz"))
    parser.add_argument("output")
    parser.add_argument("folder")
    parser.add_argument("--epoch", type=int, default=int(os.environ.get("SOURCE_DATE_EPOCH", "0")))
    parser.add_argument("--exclude", action="append", default=[])
    arguments = parser.parse_args()
    partial = arguments.output + ".partial"
    writer = write_zip if arguments.format == "zip" else write_tar_xz
    writer(partial, arguments.folder, arguments.epoch, set(arguments.exclude))
    os.replace(partial, arguments.output)


if __name__ == "__main__":
    main()
