"""End-to-end tests of ostrel-host on small generated files, for the Linux
host and for the win32 host under Wine.

Run by CTest (tests/host/CMakeLists.txt) as `host_tests.py CLASS`, with
OSTREL_HOST (the built host), OSTREL_LIBRARY (the built library) and
OSTREL_CODEC_FOLDER (a lostrel-4 folder of FFmpeg 4.3) in the environment;
for the win32 host (an .exe), OSTREL_HOST_EMULATOR runs it (the win32 tree's
scripts/wine-run.sh) and paths reach it as Wine's Windows paths. Each test
lays the library out as a player ships it, in a fresh folder: the library
file with lostrel-4 beside it. What one build of the host does and the other
does not (the Linux host reads and writes through libsndfile and draws a
PNG; the win32 host reads and writes WAV itself) is tested on that platform.
"""
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_media as media  # noqa: E402

HOST = os.environ.get("OSTREL_HOST", "")
LIBRARY = os.environ.get("OSTREL_LIBRARY", "")
CODEC_FOLDER = os.environ.get("OSTREL_CODEC_FOLDER", "")
VERSION = os.environ.get("OSTREL_VERSION", "")
EMULATOR = [word for word in os.environ.get("OSTREL_HOST_EMULATOR", "").split(";") if word]
WIN32 = HOST.lower().endswith(".exe")
LIBRARY_NAME = "ostrel.dll" if WIN32 else "libostrel.so"
TEMPO_150_HZ = 440.0 / 1.5

SWSCALE = "swscale" if WIN32 else "libswscale"

linux_only = unittest.skipIf(WIN32, "the Linux host only")
win32_only = unittest.skipUnless(WIN32, "the win32 host only")


def host_path(path):
    """A path of this machine as the host takes it (Wine's Z: drive is /)."""
    if WIN32 and path.startswith("/"):
        return "Z:" + path.replace("/", "\\")
    return path


class Result:
    def __init__(self, completed):
        self.code = completed.returncode
        # The win32 C runtime ends its lines with CR LF.
        self.out = completed.stdout.decode(errors="replace").replace("\r\n", "\n")
        self.err = completed.stderr.decode(errors="replace").replace("\r\n", "\n")

    def __repr__(self):
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


class HostCase(unittest.TestCase):
    """A temporary folder with the library laid out in it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ostrel-host-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.layout = self.path("player")
        os.mkdir(self.layout)
        shutil.copy(LIBRARY, os.path.join(self.layout, LIBRARY_NAME))
        os.symlink(CODEC_FOLDER, os.path.join(self.layout, "lostrel-4"))
        self.library = os.path.join(self.layout, LIBRARY_NAME)

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def run_host(self, *arguments, library=True, env=None):
        command = EMULATOR + [HOST] + [host_path(argument) for argument in arguments]
        if library:
            command += ["--library", host_path(self.library)]
        environment = dict(os.environ)
        environment.pop("OSTREL_HOST_LIBRARY", None)
        environment.update({name: host_path(value) for name, value in (env or {}).items()})
        return Result(subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment, cwd=self.folder, timeout=120))

    def assert_ok(self, result):
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.err, "", result)

    def block_counts(self, result):
        found = re.search(r"blocks: (\d+) processed, (\d+) unchanged \(no output yet\), (\d+) failed", result.out)
        self.assertIsNotNone(found, result)
        return tuple(int(n) for n in found.groups())

    def frame_counts(self, result):
        found = re.search(r"frames: (\d+) filtered, (\d+) unchanged", result.out)
        self.assertIsNotNone(found, result)
        return tuple(int(n) for n in found.groups())


class AudioTest(HostCase):
    def test_tempo_150_comes_back_at_two_thirds_of_the_pitch(self):
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 3.0, channels=2), 44100)
        result = self.run_host("audio", "in.wav", "out.wav", "--tempo", "150")
        self.assert_ok(result)
        rate, channels, bits, is_float, values = media.read_wav(self.path("out.wav"))
        self.assertEqual((rate, channels, bits, is_float), (44100, 2, 16, False))
        self.assertEqual(len(values), 3 * 44100)
        self.assertAlmostEqual(media.zero_crossing_hz(values, rate), TEMPO_150_HZ, delta=TEMPO_150_HZ * 0.02)
        processed, unchanged, failed = self.block_counts(result)
        self.assertEqual(processed + unchanged + failed, -(-3 * 44100 // 1024))
        self.assertEqual(failed, 0)
        # atempo gathers a window before its first output.
        self.assertGreater(unchanged, 0)
        self.assertGreater(processed, unchanged)

    def test_blocks_of_any_length_are_processed_to_the_last_short_one(self):
        # 441 stereo 16-bit samples are 1764 bytes (10 ms), 1023 mono floats
        # 4092: neither a multiple of 16. 2 s and 37 samples end in a block
        # of 37.
        for name, channels, encoding, block in (("441 stereo 16-bit", 2, dict(bits=16), 441),
                                                 ("1023 mono float", 1, dict(bits=32, is_float=True), 1023)):
            with self.subTest(name):
                tone = media.sine(440.0, 44100, 2.0 + 37.5 / 44100, channels=channels)
                source, output = self.path("%d.wav" % block), self.path("%d-out.wav" % block)
                media.write_wav(source, tone, 44100, **encoding)
                result = self.run_host("audio", source, output, "--tempo", "150", "--chain", "volume=0.8",
                                       "--block", str(block))
                self.assert_ok(result)
                processed, unchanged, failed = self.block_counts(result)
                self.assertEqual((processed + unchanged, failed), (-(-len(tone) // block), 0))
                self.assertGreater(processed, unchanged)
                _, _, _, _, values = media.read_wav(output)
                self.assertEqual(len(values), len(tone))
                self.assertAlmostEqual(media.zero_crossing_hz(values, 44100), TEMPO_150_HZ,
                                       delta=TEMPO_150_HZ * 0.02)

    def test_every_encoding_keeps_its_format_and_comes_back_slower(self):
        tone = media.sine(440.0, 48000, 2.0, channels=1)
        cases = [
            ("16-bit", dict(bits=16), None),
            ("8-bit", dict(bits=8), "processed as 16-bit integers"),
            ("24-bit", dict(bits=24), "processed as 32-bit floats"),
            ("32-bit", dict(bits=32), "processed as 32-bit floats"),
            ("float", dict(bits=32, is_float=True), None),
        ]
        for name, encoding, note in cases:
            with self.subTest(name):
                source, output = self.path(name + ".wav"), self.path(name + "-out.wav")
                media.write_wav(source, tone, 48000, **encoding)
                result = self.run_host("audio", source, output, "--tempo", "150")
                self.assert_ok(result)
                rate, channels, bits, is_float, values = media.read_wav(output)
                self.assertEqual((rate, channels, bits, is_float),
                                 (48000, 1, encoding["bits"], encoding.get("is_float", False)))
                self.assertAlmostEqual(media.zero_crossing_hz(values, rate), TEMPO_150_HZ,
                                       delta=TEMPO_150_HZ * 0.02)
                if note is None:
                    self.assertNotIn("note", result.out)
                else:
                    self.assertIn(note, result.out)

    # libsndfile's formats: the win32 build reads and writes WAV only.
    @linux_only
    def test_aiff_stays_aiff(self):
        media.write_aiff(self.path("in.aiff"), media.sine(440.0, 44100, 2.0, channels=2), 44100)
        result = self.run_host("audio", "in.aiff", "out.aiff", "--tempo", "150")
        self.assert_ok(result)
        rate, channels, bits, values = media.read_aiff(self.path("out.aiff"))
        self.assertEqual((rate, channels, bits), (44100, 2, 16))
        self.assertAlmostEqual(media.zero_crossing_hz(values, rate), TEMPO_150_HZ, delta=TEMPO_150_HZ * 0.02)

    @linux_only
    @unittest.skipIf(shutil.which("flac") is None, "the flac tool is not installed")
    def test_flac_stays_flac(self):
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 2.0, channels=2), 44100, bits=24)
        subprocess.run(["flac", "--silent", "-o", self.path("in.flac"), self.path("in.wav")], check=True,
                       stderr=subprocess.DEVNULL)
        result = self.run_host("audio", "in.flac", "out.flac", "--tempo", "150")
        self.assert_ok(result)
        with open(self.path("out.flac"), "rb") as f:
            self.assertEqual(f.read(4), b"fLaC")
        subprocess.run(["flac", "--silent", "-d", "-o", self.path("back.wav"), self.path("out.flac")], check=True,
                       stderr=subprocess.DEVNULL)
        rate, channels, bits, _, values = media.read_wav(self.path("back.wav"))
        self.assertEqual((rate, channels, bits), (44100, 2, 24))
        self.assertAlmostEqual(media.zero_crossing_hz(values, rate), TEMPO_150_HZ, delta=TEMPO_150_HZ * 0.02)

    def test_chain_reaches_the_library(self):
        tone = media.sine(440.0, 44100, 2.0, channels=1)
        media.write_wav(self.path("in.wav"), tone, 44100)
        result = self.run_host("audio", "in.wav", "out.wav", "--chain", "volume=0.5")
        self.assert_ok(result)
        values = media.read_wav(self.path("out.wav"))[4]
        self.assertAlmostEqual(media.rms_db(values) - media.rms_db([f[0] for f in tone]), -6.02, delta=0.3)
        self.assertAlmostEqual(media.zero_crossing_hz(values, 44100), 440.0, delta=440.0 * 0.01)

    def test_block_size_sets_the_blocks_fed(self):
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 2.0, channels=1), 44100)
        for block in (256, 4096):
            with self.subTest(block=block):
                result = self.run_host("audio", "in.wav", "out.wav", "--tempo", "150", "--block", str(block))
                self.assert_ok(result)
                self.assertEqual(sum(self.block_counts(result)), -(-2 * 44100 // block))

    def test_tempo_schedule_changes_the_pitch_without_raw_blocks(self):
        # A slider dragged while playing: each step reaches the running graph.
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 6.0, channels=2), 44100)
        result = self.run_host("audio", "in.wav", "out.wav", "--tempo-steps", "100@0,150@1.5,76@3,100@4.5")
        self.assert_ok(result)
        values = media.read_wav(self.path("out.wav"))[4]
        for start, end, tempo in ((1.7, 2.9, 150), (3.2, 4.4, 76), (4.7, 5.9, 100)):
            with self.subTest(tempo=tempo):
                part = values[int(start * 44100):int(end * 44100)]
                expected = 440.0 * 100 / tempo
                self.assertAlmostEqual(media.zero_crossing_hz(part, 44100), expected, delta=expected * 0.02)
        found = re.search(r"tempo steps: 4, blocks unchanged from the first change of tempo on: (\d+)", result.out)
        self.assertIsNotNone(found, result)
        # Only a rise in tempo may leave blocks raw, while atempo gathers the
        # input of its first output steps at the higher tempo (both after the
        # rise to 150 here); a rebuild left several per step.
        self.assertLessEqual(int(found.group(1)), 2, result)

    def test_the_delay_printed_is_the_raw_start_a_look_ahead_chain_plays(self):
        # loudnorm gathers 3 s before its first output, and the blocks meanwhile
        # play raw; what its graph still holds at the end is that much.
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 5.0, channels=2), 44100)
        for tempo in ("100", "150"):
            with self.subTest(tempo=tempo):
                result = self.run_host("audio", "in.wav", "out.wav", "--chain", "loudnorm=I=-16", "--tempo", tempo)
                self.assert_ok(result)
                unchanged = self.block_counts(result)[1]
                found = re.search(r"delay   (\d+) samples \((\d+) ms\) still in the graph at the end", result.out)
                self.assertIsNotNone(found, result)
                held, milliseconds = int(found.group(1)), int(found.group(2))
                self.assertGreater(held, 3 * 44100)
                self.assertAlmostEqual(held, unchanged * 1024, delta=2 * 1024)
                self.assertAlmostEqual(milliseconds, held * 1000 / 44100, delta=1)

    def test_refused_blocks_exit_1_and_play_unchanged(self):
        # atempo takes 0.5 to 100; the library refuses the graph for 0.2.
        tone = media.sine(440.0, 44100, 1.0, channels=1)
        media.write_wav(self.path("in.wav"), tone, 44100)
        result = self.run_host("audio", "in.wav", "out.wav", "--tempo", "20")
        self.assertEqual(result.code, 1, result)
        processed, unchanged, failed = self.block_counts(result)
        self.assertEqual((processed, unchanged), (0, 0))
        self.assertGreater(failed, 0)
        # FFmpeg logs its own complaint first; the host's line comes last.
        self.assertRegex(result.err.splitlines()[-1], r"^ostrel-host: error: in.wav: the library refused \d+ of \d+ blocks")
        with open(self.path("in.wav"), "rb") as a, open(self.path("out.wav"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    # The win32 build's counterpart is test_only_wav_is_written.
    @linux_only
    def test_the_output_takes_the_format_its_extension_names(self):
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 0.5, channels=2), 44100)
        cases = [
            ("out.flac", b"fLaC"), ("out.ogg", b"OggS"), ("out.aiff", b"FORM"), ("OUT.WAV", b"RIFF"),
            ("out", b"RIFF"),  # no extension: the input's own format
        ]
        for name, magic in cases:
            with self.subTest(name):
                result = self.run_host("audio", "in.wav", name, "--tempo", "150")
                self.assert_ok(result)
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(4), magic)
        for name in ("out.m4a", "out.wma"):
            with self.subTest(name):
                result = self.run_host("audio", "in.wav", name)
                self.assertEqual(result.code, 3, result)
                self.assertRegex(result.err, r"^ostrel-host: error: %s: cannot write \.%s files: .*\.flac"
                                 % (re.escape(name), name.split(".")[1]))
                self.assertNotIn(name, os.listdir(self.folder))

    def test_skipped_chain_items_and_an_impossible_tempo_are_named(self):
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 0.5, channels=1), 44100)
        result = self.run_host("audio", "in.wav", "out.wav", "--chain", "volume=0.5,dynaudnorm,Volume=2")
        self.assertEqual(result.code, 0, result)
        self.assertRegex(result.out, r'note    the library skips chain item "dynaudnorm": a bare name without "="')
        self.assertRegex(result.out, r'note    the library skips chain item "Volume=2": the bundle has no filter "Volume"')
        # The library's own log says the same on stderr, once per build; quiet leaves it out.
        self.assertEqual(result.err.splitlines(), [
            'ostrel-host: library: ostrel: audio chain item "dynaudnorm" skipped: no \'=\' (items are name=options)',
            'ostrel-host: library: ostrel: audio chain item "Volume=2" skipped: unknown filter'], result)
        quiet = self.run_host("audio", "in.wav", "out.wav", "--chain", "volume=0.5,dynaudnorm,Volume=2",
                              "--log-level", "quiet")
        self.assert_ok(quiet)
        loud = self.run_host("audio", "in.wav", "out.wav", "--log-level", "loud")
        self.assertEqual(loud.code, 2, loud)
        self.assertRegex(loud.err, r"--log-level takes quiet, error, warning, info, verbose, debug or a number")
        result = self.run_host("audio", "in.wav", "out.wav", "--tempo", "40")
        self.assertEqual(result.code, 1, result)
        self.assertRegex(result.err.splitlines()[-1], r"atempo takes a tempo of 50 to 10000 percent, not 40$")

    # POSIX signals to the host's own process.
    @linux_only
    def test_an_interrupt_removes_the_partial_output(self):
        import signal
        import time
        # Five minutes of silence through a costly filter: seconds of work, so
        # the run is still going when the signal comes.
        frames = 300 * 44100
        with open(self.path("in.wav"), "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + frames * 4) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) +
                    b"data" + struct.pack("<I", frames * 4))
            f.write(bytes(frames * 4))
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal.Signals(signal_number).name):
                process = subprocess.Popen([HOST, "audio", "in.wav", "out.wav", "--chain", "afftdn=nr=20",
                                            "--library", self.library],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.folder)
                deadline = time.monotonic() + 60
                while not any(".partial" in name for name in os.listdir(self.folder)):
                    self.assertLess(time.monotonic(), deadline, "no partial file appeared")
                    self.assertIsNone(process.poll(), "the run ended before the signal")
                    time.sleep(0.01)
                process.send_signal(signal_number)
                out, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 130, err)
                self.assertIn(b"out.wav: interrupted: the partial output is removed", err)
                self.assertEqual(sorted(os.listdir(self.folder)), ["in.wav", "player"])


class Win32AudioTest(HostCase):
    """The win32 host reads and writes WAV itself, without libsndfile."""

    @win32_only
    def test_only_wav_is_written(self):
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 0.5, channels=2), 44100)
        result = self.run_host("audio", "in.wav", "out.flac")
        self.assertEqual(result.code, 3, result)
        self.assertIn("this build writes WAV only (.wav), not .flac", result.err)
        self.assertNotIn("out.flac", os.listdir(self.folder))

    @win32_only
    def test_a_wav_encoding_the_reader_lacks_is_refused(self):
        media.write_wav(self.path("alaw.wav"), media.sine(440.0, 8000, 0.2, channels=1), 8000, format_tag=6)
        result = self.run_host("audio", "alaw.wav", "alaw-out.wav")
        self.assertEqual(result.code, 3, result)
        self.assertIn("alaw.wav: unsupported WAV encoding (format tag 0x0006)", result.err)
        self.assertNotIn("alaw-out.wav", os.listdir(self.folder))


class LoadingTest(HostCase):
    """Where the host finds the library."""

    def setUp(self):
        super().setUp()
        media.write_wav(self.path("in.wav"), media.sine(440.0, 44100, 1.0, channels=1), 44100)

    def test_beside_its_own_executable(self):
        host = os.path.join(self.layout, os.path.basename(HOST))
        shutil.copy(HOST, host)
        result = Result(subprocess.run(EMULATOR + [host, "audio", "in.wav", "out.wav"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.folder,
                                       env={k: v for k, v in os.environ.items() if k != "OSTREL_HOST_LIBRARY"}))
        self.assert_ok(result)
        self.assertTrue(os.path.exists(self.path("out.wav")))

    def test_from_the_environment(self):
        result = self.run_host("audio", "in.wav", "out.wav", library=False, env={"OSTREL_HOST_LIBRARY": self.library})
        self.assert_ok(result)

    def test_the_option_wins_over_the_environment(self):
        result = self.run_host("audio", "in.wav", "out.wav", env={"OSTREL_HOST_LIBRARY": self.path("missing.so")})
        self.assert_ok(result)

    def test_not_beside_the_executable_is_an_error_naming_the_place(self):
        # The host in the build folder has no library beside it.
        result = self.run_host("audio", "in.wav", "out.wav", library=False)
        self.assertEqual(result.code, 4, result)
        expected = os.path.join(os.path.dirname(os.path.realpath(HOST)), LIBRARY_NAME)
        self.assertIn(host_path(expected) + ": no such file", result.err)


class VideoTest(HostCase):
    def test_hflip_mirrors_every_frame_and_keeps_the_header(self):
        frames = media.test_frames(64, 48, 6)
        header = "YUV4MPEG2 W64 H48 F30000:1001 It A10:11 C420mpeg2 XYSCSS=420MPEG2"
        media.write_y4m(self.path("in.y4m"), 64, 48, frames, header)
        result = self.run_host("video", "in.y4m", "out.y4m", "--filter", "hflip")
        self.assert_ok(result)
        self.assertEqual(self.frame_counts(result), (6, 0))
        out_header, out_frames = media.read_y4m(self.path("out.y4m"))
        self.assertEqual(out_header, header)
        self.assertEqual(len(out_frames), 6)
        for number, (before, after) in enumerate(zip(frames, out_frames)):
            self.assertEqual(after, media.mirrored(before, 64, 48), "frame %d" % (number + 1))

    def test_the_frames_left_in_the_graph_are_printed(self):
        frames = media.test_frames(32, 16, 6)
        media.write_y4m(self.path("in.y4m"), 32, 16, frames, "YUV4MPEG2 W32 H16 F25:1")
        for description, held in (("hflip", 0), ("yadif", 1), ("tmix=frames=3", 2)):
            with self.subTest(description):
                result = self.run_host("video", "in.y4m", "out.y4m", "--filter", description)
                self.assert_ok(result)
                # The frames held are those whose calls gave back nothing.
                self.assertEqual(self.frame_counts(result), (6 - held, held))
                self.assertRegex(result.out, r"delay   %d frames? \(%d ms at 25:1 fps\) still in the graph" % (held, 40 * held))

    def test_every_420_chroma_tag_is_taken(self):
        frames = media.test_frames(32, 16, 2)
        for chroma in ("", " C420", " C420jpeg", " C420paldv", " C420mpeg2"):
            with self.subTest(chroma=chroma or "none"):
                media.write_y4m(self.path("in.y4m"), 32, 16, frames, "YUV4MPEG2 W32 H16 F25:1" + chroma)
                result = self.run_host("video", "in.y4m", "out.y4m", "--filter", "hflip")
                self.assert_ok(result)
                self.assertEqual(media.read_y4m(self.path("out.y4m"))[1], [media.mirrored(f, 32, 16) for f in frames])

    def test_an_invalid_filter_exits_1_with_frames_unchanged(self):
        frames = media.test_frames(32, 16, 3)
        media.write_y4m(self.path("in.y4m"), 32, 16, frames)
        result = self.run_host("video", "in.y4m", "out.y4m", "--filter", "nosuchfilter")
        self.assertEqual(result.code, 1, result)
        self.assertEqual(self.frame_counts(result), (0, 3))
        self.assertIn("ostrel-host: error: in.y4m: the library filtered none of 3 frames", result.err)
        self.assertEqual(media.read_y4m(self.path("out.y4m"))[1], frames)

    def test_frames_that_come_back_unchanged_despite_1_are_counted(self):
        frames = media.test_frames(32, 16, 4)
        media.write_y4m(self.path("in.y4m"), 32, 16, frames)
        # null passes every picture on as it is: each call returns 1 and changes nothing.
        result = self.run_host("video", "in.y4m", "out.y4m", "--filter", "null")
        self.assert_ok(result)
        self.assertEqual(self.frame_counts(result), (4, 0))
        self.assertIn("note    4 of the 4 filtered frames came back as they went in, despite a result of 1", result.out)
        result = self.run_host("video", "in.y4m", "out.y4m", "--filter", "hflip")
        self.assertNotIn("note", result.out)


class DemoTest(HostCase):
    def test_demo_writes_its_files_and_shows_the_effect_in_numbers(self):
        result = self.run_host("demo", "out")
        self.assert_ok(result)
        names = sorted(os.listdir(self.path("out")))
        # The win32 build draws no PNG.
        self.assertEqual(names, ["picture-processed.y4m", "picture.y4m"] + ([] if WIN32 else ["summary.png"]) +
                         ["tone-processed.wav", "tone.wav"])

        reported = re.search(r"fundamental: ([\d.]+) Hz before, ([\d.]+) Hz after", result.out)
        self.assertIsNotNone(reported, result)
        self.assertAlmostEqual(float(reported.group(1)), 440.0, delta=0.5)
        self.assertAlmostEqual(float(reported.group(2)), TEMPO_150_HZ, delta=TEMPO_150_HZ * 0.01)
        # The files say the same, measured another way.
        rate, _, _, _, before = media.read_wav(self.path("out", "tone.wav"))
        after = media.read_wav(self.path("out", "tone-processed.wav"))[4]
        self.assertAlmostEqual(media.zero_crossing_hz(before, rate), 440.0, delta=1.0)
        self.assertAlmostEqual(media.zero_crossing_hz(after, rate), TEMPO_150_HZ, delta=TEMPO_150_HZ * 0.02)
        # volume=0.8 is -1.94 dB.
        self.assertAlmostEqual(media.rms_db(after) - media.rms_db(before), -1.94, delta=0.3)

        header, frames_in = media.read_y4m(self.path("out", "picture.y4m"))
        _, frames_out = media.read_y4m(self.path("out", "picture-processed.y4m"))
        self.assertGreaterEqual(len(frames_in), 50)
        self.assertEqual(self.frame_counts(result), (len(frames_in), 0))
        width, height = (int(t[1:]) for t in header.split()[1:3])
        self.assertEqual(frames_out, [media.mirrored(f, width, height) for f in frames_in])
        self.assertIn("mirror images of their input: %d of %d frames" % (len(frames_in), len(frames_in)), result.out)
        # The two write-backs of a 1 kHz tone at tempo 150: both at the tempo's
        # pitch, the resampled one without the nearest mapping's images.
        write_backs = dict((name, (float(hz), float(thdn))) for name, hz, thdn in re.findall(
            r"write-back (\w+) +1000 Hz at tempo 150%: ([\d.]+) Hz \(expected [\d.]+ Hz\), THD\+N (-?[\d.]+) dB",
            result.out))
        self.assertEqual(sorted(write_backs), ["nearest", "resample"], result.out)
        for hz, _ in write_backs.values():
            self.assertAlmostEqual(hz, 1000 / 1.5, delta=1000 / 1.5 * 0.002)
        self.assertLessEqual(write_backs["resample"][1], -45.0)
        self.assertGreater(write_backs["nearest"][1], -40.0)

        if WIN32:
            return
        with open(self.path("out", "summary.png"), "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        png_width, png_height = struct.unpack(">II", png[16:24])
        # Two pictures side by side, and two spectrograms under them.
        self.assertGreaterEqual(png_width, 2 * width)
        self.assertGreaterEqual(png_height, 2 * height)

    def test_demo_takes_another_tempo(self):
        result = self.run_host("demo", "out", "--tempo", "80", "--chain", "", "--filter", "vflip")
        self.assert_ok(result)
        reported = re.search(r"fundamental: [\d.]+ Hz before, ([\d.]+) Hz after", result.out)
        self.assertAlmostEqual(float(reported.group(1)), 440.0 / 0.8, delta=440.0 / 0.8 * 0.01)
        rate, _, _, _, after = media.read_wav(self.path("out", "tone-processed.wav"))
        self.assertAlmostEqual(media.zero_crossing_hz(after, rate), 440.0 / 0.8, delta=440.0 / 0.8 * 0.02)


def _y4m(header, frames=1, frame_bytes=None, marker=b"FRAME\n"):
    """Bytes of a stream with `frames` frames of `frame_bytes` each (by default
    the size the header's W and H call for)."""
    def writer(path):
        size = frame_bytes
        if size is None and frames > 0:
            tags = dict((t[0], t[1:]) for t in header.split()[1:])
            size = int(tags["W"]) * int(tags["H"]) * 3 // 2
        with open(path, "wb") as f:
            f.write(header.encode() + b"\n" + (marker + bytes(size or 0)) * frames)
    return writer


def _bytes(data):
    def writer(path):
        with open(path, "wb") as f:
            f.write(data)
    return writer


def _wav(**encoding):
    return lambda path: media.write_wav(path, media.sine(440.0, 8000, 0.2, channels=1), 8000, **encoding)


def _folder(path):
    os.mkdir(path)


# name, command, what to put at IN, exit code, pattern the one error line matches.
# {in}, {out}, {folder} and {library} are filled in; the error must name the file.
BAD_INPUTS = [
    ("audio_missing", "audio", None, 3, r"{in}: no such file"),
    ("audio_folder", "audio", _folder, 3, r"{in}: is a folder, not an audio file"),
    ("audio_text", "audio", _bytes(b"not audio at all\n" * 20), 3, r"{in}: not an audio format libsndfile reads \(.+\)"),
    ("audio_empty", "audio", _bytes(b""), 3, r"{in}: .*libsndfile.*\(.+\)"),
    ("audio_broken_riff", "audio", _bytes(b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00"), 3, r"{in}: .+"),
    ("video_missing", "video", None, 3, r"{in}: no such file"),
    ("video_folder", "video", _folder, 3, r"{in}: is a folder, not a Y4M file"),
    ("video_not_y4m", "video", _wav(), 3, r"{in}: not a YUV4MPEG2 file \(the header does not start with YUV4MPEG2\)"),
    ("video_empty", "video", _bytes(b""), 3, r"{in}: empty file, not a YUV4MPEG2 stream"),
    ("video_no_width", "video", _y4m("YUV4MPEG2 H16 F25:1", frames=0), 3, r"{in}: malformed Y4M header \(no width W\)"),
    ("video_bad_height", "video", _y4m("YUV4MPEG2 W32 Hx F25:1", frames=0), 3, r"{in}: malformed Y4M header \(height Hx\)"),
    ("video_bad_rate", "video", _y4m("YUV4MPEG2 W32 H16 F25", frames=0), 3, r"{in}: malformed Y4M header \(frame rate F25\)"),
    ("video_header_unended", "video", _bytes(b"YUV4MPEG2 W32 H16"), 3, r"{in}: malformed Y4M header \(no end of line\)"),
    ("video_444", "video", _y4m("YUV4MPEG2 W32 H16 C444", frames=0), 3, r"{in}: chroma C444 is not 4:2:0 \(.+\)"),
    ("video_420p10", "video", _y4m("YUV4MPEG2 W32 H16 C420p10", frames=0), 3, r"{in}: chroma C420p10 is not 4:2:0"),
    ("video_mono", "video", _y4m("YUV4MPEG2 W32 H16 Cmono", frames=0), 3, r"{in}: chroma Cmono is not 4:2:0"),
    ("video_odd_width", "video", _y4m("YUV4MPEG2 W33 H16", frames=1, frame_bytes=33 * 16 * 2), 3,
     r"{in}: odd picture size 33x16 \(the library takes even widths and heights only\)"),
    ("video_odd_height", "video", _y4m("YUV4MPEG2 W32 H15", frames=1, frame_bytes=32 * 16 * 2), 3,
     r"{in}: odd picture size 32x15"),
    ("video_truncated_frame", "video", _bytes(b"YUV4MPEG2 W32 H16\n" + (b"FRAME\n" + bytes(768)) * 2 + b"FRAME\n" + bytes(100)),
     3, r"{in}: frame 3 is truncated \(100 of 768 bytes\)"),
    ("video_truncated_marker", "video", _bytes(b"YUV4MPEG2 W32 H16\nFRAME\n" + bytes(768) + b"FRA"), 3,
     r"{in}: frame 2 is truncated \(the file ends inside its FRAME line\)"),
    ("video_bad_marker", "video", _y4m("YUV4MPEG2 W32 H16", frames=2, marker=b"FRAMEX\n"), 3,
     r"{in}: frame 1 does not start with a FRAME marker"),
    ("output_folder_missing", "audio", _wav(), 3, r"{folder}/no-such-folder/out: cannot write it: the folder .*no-such-folder does not exist"),
    ("library_missing", "audio", _wav(), 4, r"{folder}/elsewhere/libostrel.so: no such file"),
    ("library_not_a_library", "audio", _wav(), 4, r"{folder}/elsewhere/libostrel.so: cannot load the library: .+"),
    ("library_without_codec_folder", "audio", _wav(), 4,
     r"{folder}/elsewhere/libostrel.so: InitOstrel failed: no codec folder lostrel-N \(N 20..2\) in {folder}/elsewhere, "
     r"where the library looks beside its own file"),
    ("library_with_empty_codec_folder", "video", _y4m("YUV4MPEG2 W32 H16"), 4,
     r"{folder}/elsewhere/libostrel.so: InitOstrel failed: the codec folder {folder}/elsewhere/lostrel-9 beside the "
     r"library did not load \(it must hold FFmpeg 4.3's libavfilter-ostrel.so.7, libavutil-ostrel.so.56, libavcodec-ostrel.so.58\)"),
    ("library_with_codec_folder_without_swscale", "video", _y4m("YUV4MPEG2 W32 H16"), 4,
     r"{folder}/elsewhere/libostrel.so: InitOstrel failed: the codec folder {folder}/elsewhere/lostrel-9 beside the "
     r"library did not load: it lacks libswscale-ostrel.so.5$"),
]

# The rows whose message the win32 host words otherwise (its own WAV reader,
# the bundle's DLL names).
WIN32_BAD_INPUT_PATTERNS = {
    "audio_text": r"{in}: not a RIFF WAV file \(this build reads WAV only\)",
    "audio_empty": r"{in}: not a RIFF WAV file \(this build reads WAV only\)",
    "library_with_empty_codec_folder":
        r"{folder}/elsewhere/libostrel.so: InitOstrel failed: the codec folder {folder}/elsewhere/lostrel-9 beside the "
        r"library did not load \(it must hold FFmpeg 4.3's avfilter-ostrel-7.dll, avutil-ostrel-56.dll, avcodec-ostrel-58.dll\)",
    "library_with_codec_folder_without_swscale":
        r"{folder}/elsewhere/libostrel.so: InitOstrel failed: the codec folder {folder}/elsewhere/lostrel-9 beside the "
        r"library did not load: it lacks swscale-ostrel-5.dll$",
}


class BadInputTest(HostCase):
    def prepare_library(self, name):
        """The --library to pass for case `name`."""
        elsewhere = self.path("elsewhere")
        if not name.startswith("library_"):
            return self.library
        os.mkdir(elsewhere)
        target = os.path.join(elsewhere, LIBRARY_NAME)
        if name == "library_not_a_library":
            with open(target, "w") as f:
                f.write("not a shared object\n")
        elif name != "library_missing":
            shutil.copy(LIBRARY, target)
        if name == "library_with_empty_codec_folder":
            os.mkdir(os.path.join(elsewhere, "lostrel-9"))
        if name == "library_with_codec_folder_without_swscale":
            shutil.copytree(CODEC_FOLDER, os.path.join(elsewhere, "lostrel-9"),
                            ignore=lambda folder, names: [n for n in names if n.startswith(SWSCALE)])
        return target

    def test_bad_inputs(self):
        for name, command, make_input, code, pattern in BAD_INPUTS:
            with self.subTest(name):
                case = self.path(name)
                os.mkdir(case)
                source = os.path.join(case, "in")
                if make_input is not None:
                    make_input(source)
                output = os.path.join(case, "no-such-folder" if name == "output_folder_missing" else "", "out")
                library = self.prepare_library(name)
                result = self.run_host(command, source, output, "--library", library, library=False)
                shutil.rmtree(self.path("elsewhere"), True)
                self.assertEqual(result.code, code, result)
                self.assertEqual(result.out, "", result)
                lines = result.err.splitlines()
                self.assertEqual(len(lines), 1, result)
                if WIN32:
                    # Windows separators, and the DLL's name for the library's.
                    pattern = WIN32_BAD_INPUT_PATTERNS.get(name, pattern).replace("libostrel.so", LIBRARY_NAME)
                    pattern = pattern.replace("/", r"\\")
                folder = case if not name.startswith("library_") else self.folder
                expected = pattern.format(**{"in": re.escape(host_path(source)), "out": re.escape(host_path(output)),
                                             "folder": re.escape(host_path(folder))})
                self.assertRegex(lines[0], "^ostrel-host: error: " + expected)
                left = sorted(os.listdir(case))
                self.assertEqual(left, [] if make_input is None else ["in"], "no output, no temporary")

    def test_a_failed_run_leaves_an_existing_output_untouched(self):
        _bytes(b"YUV4MPEG2 W32 H16\nFRAME\n" + bytes(768) + b"FRAME\n" + bytes(10))(self.path("in.y4m"))
        with open(self.path("out.y4m"), "wb") as f:
            f.write(b"the previous output")
        result = self.run_host("video", "in.y4m", "out.y4m")
        self.assertEqual(result.code, 3, result)
        with open(self.path("out.y4m"), "rb") as f:
            self.assertEqual(f.read(), b"the previous output")
        self.assertEqual(sorted(os.listdir(self.folder)), ["in.y4m", "out.y4m", "player"])

    def test_bad_command_lines_exit_2(self):
        media.write_wav(self.path("in.wav"), media.sine(440.0, 8000, 0.2, channels=1), 8000)
        cases = [
            ("no command", [], r"Usage: ostrel-host"),
            ("unknown command", ["mix", "in.wav"], r"unknown command 'mix'"),
            ("one file", ["audio", "in.wav"], r"audio takes an input and an output file"),
            ("unknown option", ["audio", "in.wav", "out.wav", "--speed", "2"], r"unknown option --speed"),
            ("tempo not a number", ["audio", "in.wav", "out.wav", "--tempo", "fast"], r"--tempo takes a whole number"),
            ("tempo zero", ["audio", "in.wav", "out.wav", "--tempo", "0"], r"--tempo takes a whole number"),
            ("block zero", ["audio", "in.wav", "out.wav", "--block", "0"], r"--block takes a whole number"),
            ("tempo step without time", ["audio", "in.wav", "out.wav", "--tempo-steps", "150"], r"--tempo-steps takes"),
            ("tempo steps going back", ["audio", "in.wav", "out.wav", "--tempo-steps", "150@2,90@1"],
             r"--tempo-steps takes"),
            ("option without value", ["video", "in.y4m", "out.y4m", "--filter"], r"--filter needs a value"),
            ("two demo folders", ["demo", "a", "b"], r"demo takes at most one folder"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                result = self.run_host(*arguments, library=False)
                self.assertEqual(result.code, 2, result)
                self.assertRegex(result.out + result.err, message)
                self.assertEqual(sorted(os.listdir(self.folder)), ["in.wav", "player"])


class HelpTest(HostCase):
    def test_every_command_has_help_with_the_exit_codes(self):
        for arguments in (["--help"], ["audio", "--help"], ["video", "--help"], ["demo", "--help"]):
            with self.subTest(" ".join(arguments)):
                result = self.run_host(*arguments, library=False)
                self.assert_ok(result)
                self.assertIn("Usage: ostrel-host", result.out)
                for code in range(5):
                    self.assertRegex(result.out, r"\n  %d  \w" % code)


class VersionTest(HostCase):
    """--version: the host's, the library file's and the FFmpeg libraries' the library loaded."""

    def test_versions_of_the_host_the_library_and_the_loaded_codecs(self):
        result = self.run_host("--version")
        self.assert_ok(result)
        lines = result.out.splitlines()
        self.assertEqual(lines[0], "ostrel-host " + VERSION)
        # On Windows the library's version is its VERSIONINFO resource's.
        self.assertEqual(lines[1], "library       %s: Ostrel %s" % (host_path(self.library), VERSION))
        codec_folder = os.path.join(self.layout, "lostrel-4")
        self.assertRegex(lines[2], r"^codec folder  %s: FFmpeg 4\.3\.\d+$" % re.escape(host_path(codec_folder)))
        # FFmpeg 4.3's major versions, each from a file of the bundle.
        bundle = os.listdir(CODEC_FOLDER)
        for line, (name, major) in zip(lines[3:], (("avfilter", 7), ("avutil", 56), ("avcodec", 58))):
            found = re.fullmatch(r"  lib%s +%d\.\d+\.\d+ +(\S+)" % (name, major), line)
            self.assertIsNotNone(found, result)
            self.assertIn(found.group(1), bundle)
        self.assertEqual(len(lines), 6, result)

    def test_without_a_codec_folder_it_still_names_itself_and_exits_4(self):
        os.unlink(os.path.join(self.layout, "lostrel-4"))
        result = self.run_host("--version")
        self.assertEqual(result.code, 4, result)
        self.assertEqual(result.out.splitlines(), ["ostrel-host " + VERSION])
        self.assertIn("no codec folder lostrel-N", result.err)

    def test_extra_arguments_are_refused(self):
        self.assertEqual(self.run_host("--version", "extra").code, 2)


# A pseudo-terminal of this machine's for the host's standard error.
@linux_only
class ProgressTest(HostCase):
    def run_on_terminal(self, *arguments):
        """Runs the host with standard error on a pseudo-terminal; returns
        (exit code, what the terminal received)."""
        primary, secondary = pty.openpty()
        process = subprocess.Popen([HOST] + list(arguments) + ["--library", self.library], stdout=subprocess.DEVNULL,
                                   stderr=secondary, cwd=self.folder)
        os.close(secondary)
        received = b""
        while True:
            ready, _, _ = select.select([primary], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(primary, 65536)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            received += chunk
        os.close(primary)
        return process.wait(timeout=60), received.decode(errors="replace")

    def test_progress_bar_only_for_long_inputs_on_a_terminal(self):
        media.write_wav(self.path("long.wav"), media.sine(440.0, 8000, 8.0, channels=1), 8000)
        media.write_wav(self.path("short.wav"), media.sine(440.0, 8000, 2.0, channels=1), 8000)
        media.write_y4m(self.path("long.y4m"), 16, 16, media.test_frames(16, 16, 8 * 25))
        media.write_y4m(self.path("short.y4m"), 16, 16, media.test_frames(16, 16, 2 * 25))
        cases = [("audio", "long.wav", "out.wav", True), ("audio", "short.wav", "out.wav", False),
                 ("video", "long.y4m", "out.y4m", True), ("video", "short.y4m", "out.y4m", False)]
        for command, source, output, long_input in cases:
            with self.subTest(command=command, input=source):
                code, terminal = self.run_on_terminal(command, source, output)
                self.assertEqual(code, 0, terminal)
                if long_input:
                    self.assertRegex(terminal, r"\r%s \[#+\] 100%%" % command)
                    self.assertRegex(terminal, r"\r%s \[#*-+\] +\d%%" % command)
                else:
                    self.assertEqual(terminal, "")
                # Not a terminal: nothing at all on standard error.
                piped = self.run_host(command, source, output)
                self.assert_ok(piped)


class CheckTest(HostCase):
    """ostrel-host check: what a player gets from a text, and why."""

    def test_check_explains_each_text(self):
        many = ",".join(["volume=1"] * 33)
        cases = [
            ("working", ["--filter", "hflip", "--chain", "volume=0.5"], 0,
             [r"builds: yes; its output is yuv420p 640x360", r'item 1 "volume=0.5": used\n',
              r"12 returned 1, 12 of them gave back a changed picture", r"result: works \(exit 0\)"]),
            ("skipped items", ["--chain", "volume=0.5,dynaudnorm, volume=2,bs2b=fcut=700,aformat=,=3,volume=bogus"], 5,
             [r'item 2 "dynaudnorm": skipped, a bare name without "="',
              r'item 3 " volume=2": skipped, the bundle has no filter " volume" \(names are exact',
              r'item 4 "bs2b=fcut=700": skipped, the bundle has no filter "bs2b": it needs libbs2b',
              r'item 5 "aformat=": skipped, no options after "="',
              r'item 6 "=3": skipped, no filter name before "="',
              r'item 7 "volume=bogus": skipped, FFmpeg rejects its options\n    FFmpeg error: .*bogus',
              r"builds: yes", r"result: works in part \(exit 5\)"]),
            ("past the limit", ["--chain", many], 5, [r'item 32 "volume=1": used\n', r'item 33 "volume=1": skipped, past the chain\'s limit of 32']),
            ("video does not build", ["--filter", "lut3d=file=/no/such.cube"], 1,
             [r"builds: no", r"FFmpeg error: .*/no/such.cube: No such file", r"0 returned 1",
              r"result: does not work \(exit 1\)"]),
            ("not yuv420p", ["--filter", "curves=preset=vintage"], 0,
             [r"its output is rgb24 640x360", r"converts the rgb24 pictures to yuv420p",
              r"12 returned 1, 12 of them gave back a changed picture"]),
            ("comma in a chain", ["--chain", "firequalizer=gain_entry='entry(0,-60);entry(250,0)'"], 1,
             [r"quote or bracket left open: the chain splits at every comma", r"builds: no, the library returned 0 on every block",
              r"FFmpeg error: .*firequalizer"]),
            ("video filter in a chain", ["--chain", "negate=negate_alpha=1"], 1,
             [r"used, but it is a video filter", r"builds: no"]),
            ("tempo out of range", ["--chain", "volume=0.5", "--tempo", "40"], 1,
             [r"tempo 40% is outside atempo's range, 50% to 10000%", r"builds: no"]),
            # v360 derives the height from the fields of view: 32767x524000,
            # which once crashed the host while it built the graph.
            ("derived size out of range", ["--filter", "v360=e:flat:w=32767:h_fov=90:v_fov=172.848"], 1,
             [r"builds: no", r"FFmpeg error: .*output height out of range", r"0 returned 1",
              r"result: does not work \(exit 1\)"]),
            # A look-ahead chain gives its first output seconds late, with the
            # blocks before it played raw: it works, with that delay.
            ("look-ahead chains", ["--filter", "yadif", "--chain", "loudnorm=I=-16"], 0,
             [r"held back at the end: 1 frame \(1 call, 40 ms",
              r"the first changed block came back at call 1[23]\d",
              r"a player hears the unprocessed tone for the first 29\d\d ms",
              r"held back at the end: \d+ samples \(13\d\.\d calls of 1024, 3\d\d\d ms\)",
              r"result: works \(exit 0\)"]),
            ("many seconds ahead", ["--chain", "dynaudnorm=f=500"], 0,
             [r"held back at the end: \d+ samples \(\d+\.\d calls of 1024, 1[5-7]\d\d\d ms\)",
              r"result: works \(exit 0\)"]),
            ("nothing in 30 s", ["--chain", "asetnsamples=n=100000000"], 5,
             [r"calls: 1292, 1292 returned 1, 0 of them", r"the graph holds every block it was given",
              r"result: works in part \(exit 5\)"]),
            ("another size out", ["--filter", "scale=160:90", "--size", "320x180"], 0,
             [r"video \"scale=160:90\" on 320x180", r"its output is yuv420p 160x90",
              r"the output's size is not the frame's"]),
        ]
        for name, arguments, code, patterns in cases:
            with self.subTest(name):
                result = self.run_host("check", *arguments)
                self.assertEqual(result.code, code, result)
                self.assertEqual(result.err, "", result)
                for pattern in patterns:
                    self.assertRegex(result.out, pattern)

    def test_check_refuses_a_bad_command_line(self):
        for arguments, message in ((["check"], r"check takes --filter, --chain or both"),
                                   (["check", "--filter", "null", "--size", "641x360"], r"--size takes WIDTHxHEIGHT"),
                                   (["check", "in.wav"], r"check takes options only")):
            with self.subTest(" ".join(arguments)):
                result = self.run_host(*arguments)
                self.assertEqual(result.code, 2, result)
                self.assertRegex(result.err, message)

if __name__ == "__main__":
    missing = [name for name, value in (("OSTREL_HOST", HOST), ("OSTREL_LIBRARY", LIBRARY),
                                        ("OSTREL_CODEC_FOLDER", CODEC_FOLDER)) if not value]
    if missing:
        sys.exit("host_tests.py: set %s" % ", ".join(missing))
    unittest.main(verbosity=2)
