#!/usr/bin/env python3
"""Runs every video case of the filter census through the built Linux library
at "video_threads" 1, 3 and 8 and lists the cases whose pictures differ from
one thread's (docs/behaviour.md#video_threads). A case that differs between
two runs on one thread as well is listed as random. Each case runs in a
child process of its own with a time limit.

Usage: scripts/threads-census.py [--jobs N] [--frames N] [TEXT...]
  TEXT  descriptions to run instead of the census's (ostrel_census --squeeze-plan)
"""
import argparse
import concurrent.futures
import ctypes
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY = os.path.join(ROOT, "dist", "linux-x86_64", "libostrel.so")
CENSUS = os.path.join(ROOT, "build", "linux-x86_64", "tools", "census", "ostrel_census")
WIDTH, HEIGHT = 640, 360
COUNTS = (3, 8)


class VideoFrameInfo(ctypes.Structure):
    _fields_ = [("host_reserved", ctypes.c_uint8 * 16), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("data", ctypes.c_void_p)]


def pattern(seed):
    """A moving picture: no two neighbouring pixels of a plane alike."""
    planes = bytearray()
    for index, (w, h) in enumerate([(WIDTH, HEIGHT), (WIDTH // 2, HEIGHT // 2), (WIDTH // 2, HEIGHT // 2)]):
        for y in range(h):
            planes += bytes(16 + (x * 7 + y * 13 + index * 50 + seed * 29) % 220 for x in range(w))
    return bytes(planes)


def run_case(text, frames):
    """In the child: prints one line, 'none', 'random' or the differing counts."""
    lib = ctypes.CDLL(LIBRARY)
    lib.CreateOstrelContext.restype = ctypes.c_void_p
    lib.SetOstrelOption.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.ProcessVideo.argtypes = [ctypes.c_void_p, ctypes.POINTER(VideoFrameInfo), ctypes.c_char_p]
    lib.DestroyOstrelContext.argtypes = [ctypes.c_void_p]
    if lib.InitOstrel() != 1:
        sys.exit("InitOstrel failed")
    pictures = [pattern(i) for i in range(frames)]

    def calls(threads):
        context = lib.CreateOstrelContext()
        if threads is not None:
            assert lib.SetOstrelOption(context, b"video_threads", str(threads).encode()) == 1
        out = []
        for picture in pictures:
            buffer = (ctypes.c_uint8 * len(picture)).from_buffer_copy(picture)
            frame = VideoFrameInfo(width=WIDTH, height=HEIGHT, data=ctypes.cast(buffer, ctypes.c_void_p))
            out.append((lib.ProcessVideo(context, ctypes.byref(frame), text.encode()), bytes(buffer)))
        lib.DestroyOstrelContext(context)
        return out

    single = calls(None)
    if not any(result == 1 for result, _ in single):
        return "none"
    if calls(None) != single:
        return "random"
    differing = [str(n) for n in COUNTS if calls(n) != single]
    return "differs at " + ",".join(differing) if differing else "same"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--frames", type=int, default=10)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("texts", nargs="*")
    args = parser.parse_args()
    if args.child is not None:
        print(run_case(args.child, args.frames))
        return 0
    texts = args.texts
    if not texts:
        plan = subprocess.run([CENSUS, "--library", LIBRARY, "--squeeze-plan"], check=True,
                              capture_output=True, text=True).stdout
        texts = [line.split("\t", 1)[1] for line in plan.splitlines() if line.startswith("video\t")]

    def child(text):
        try:
            done = subprocess.run([sys.executable, __file__, "--frames", str(args.frames), "--child", text],
                                  capture_output=True, text=True, timeout=300, env=dict(os.environ, LD_LIBRARY_PATH=""))
            outcome = done.stdout.strip() or "died (%d)" % done.returncode
        except subprocess.TimeoutExpired:
            outcome = "timed out"
        return text, outcome

    counts = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for text, outcome in pool.map(child, texts):
            counts[outcome.split(" ")[0]] = counts.get(outcome.split(" ")[0], 0) + 1
            if outcome not in ("same", "none"):
                print("%s\t%s" % (outcome, text))
    print("threads-census: %d cases: %s" % (len(texts), ", ".join("%d %s" % (n, k) for k, n in sorted(counts.items()))))
    return 1 if any(k not in ("same", "none", "random") for k in counts) else 0


if __name__ == "__main__":
    sys.exit(main())
