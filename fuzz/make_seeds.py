#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ in the byte layouts the
targets read (see each *_fuzzer.cpp). Run it again after changing a layout;
inputs found by fuzzing (regression-*) are kept as they are."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as seed:
        seed.write(data)


# chain_text: the text itself.
CHAINS = {
    "empty": "",
    "one-filter": "volume=0.5",
    "two-filters": "volume=0.5,highpass=f=200",
    "bare-name": "volume,volume=0.5",
    "empty-name-and-options": "=0.5,volume=",
    "forty-items": ",".join(["volume=0.99"] * 40),
    "long-item": "volume=0.5" + "0" * 249 + "1" + "x" * 40 + ",volume=0.7",
    "format-change": "aformat=sample_fmts=dbl",
    "rate-change": "aresample=22050",
    "layout-change": "pan=mono|c0=c0",
    "end-of-stream": "atrim=end_sample=100",
    "small-frames": "asetnsamples=n=64",
    "unknown-filter": "nosuchfilter=1,volume=0.5",
    "leading-space": " volume=0.5",
    "upper-case": "VOLUME=0.5",
    "echo": "aecho=0.8:0.9:1000:0.3",
    "padding": "apad=whole_len=5000",
    "channel-map": "channelmap=map=1|0",
    "only-commas": ",,,",
    "soxr": "aresample=48000:resampler=soxr",
    "rubberband": "rubberband=pitch=1.2",
    "tempo-in-chain": "atempo=2,atempo=0.5",
}
for name, text in CHAINS.items():
    write("chain_text", name, text)

# audio_parameters: channels, depth, float, samples, rate, tempo, chain, calls.
CHANNELS = {2: 1, 1: 0, 6: 5, 8: 7}      # value -> selector (1 + s % 8)
EDGE_COUNTS = [0, -1, -2, 9, 12, 16, 24, 25, 32, 64, 255, 1 << 16, 1 << 20, 1 << 24, 1 << 29,
               1 << 30, 0x7FFFFFFF, -0x80000000, -1024, -0x7FFFFFFF, 0x40000001, 0x7FFFFFF0]
BITS = [16, 16, 16, 32, 32, 32, 8, 24, 0, -16, 64, 15, 17, 31, 33, -32, -0x80000000, 0x7FFFFFFF]
RATES = [44100, 48000, 22050, 8000, 96000, 192000, 11025, 384000, 1, 0, -44100, 7,
         0x7FFFFFFF, -0x80000000, 1000000]
TEMPOS = [100, 150, 50, 200, 75, 125, 49, 51, 10000, 10001, 0, -100, 1, 99, 101,
          0x7FFFFFFF, -0x80000000, 333]
CHAIN_NAMES = ["", "volume=0.5", "aformat=sample_fmts=dbl", "aformat=sample_fmts=u8:channel_layouts=mono",
               "aresample=22050", "pan=mono|c0=c0", "asetnsamples=n=100:p=0", "asetnsamples=n=5000",
               "atrim=end_sample=100", "apad=whole_len=3000", "aecho=0.8:0.9:40:0.3",
               "highpass=f=200,lowpass=f=3000", "channelmap=map=1|0", "adelay=delays=500S:all=1",
               "asetrate=r=8000", "areverse=", "VOLUME=0.5"]


def channels(value):
    if value in CHANNELS:
        return bytes([CHANNELS[value]])
    if value in EDGE_COUNTS:
        index = EDGE_COUNTS.index(value)
        selector = next(s for s in range(200, 250) if s % len(EDGE_COUNTS) == index)
        return bytes([selector])
    return bytes([255]) + struct.pack("<i", value)


def samples(value):
    if 0 <= value < 65536:
        return bytes([0]) + struct.pack("<H", value)
    return bytes([255]) + struct.pack("<i", value)


def audio(ch, bits, is_float, nb, rate, tempo, chain, calls):
    out = channels(ch)
    out += bytes([BITS.index(bits)]) if bits in BITS else bytes([255]) + struct.pack("<i", bits)
    out += bytes([120 if is_float else 0])
    out += samples(nb)
    out += bytes([RATES.index(rate)]) if rate in RATES else bytes([255]) + struct.pack("<i", rate)
    out += bytes([TEMPOS.index(tempo)]) if tempo in TEMPOS else bytes([255]) + struct.pack("<i", tempo)
    if chain in CHAIN_NAMES:
        out += bytes([CHAIN_NAMES.index(chain), calls - 1])
    else:
        out += bytes([0xC0, calls - 1]) + chain.encode()
    return out


AUDIO = {
    "s16-stereo-tempo150": audio(2, 16, 0, 1024, 44100, 150, "", 4),
    "float-stereo-volume": audio(2, 32, 1, 1024, 44100, 150, "volume=0.5", 4),
    "s32-six-channels-double-chain": audio(6, 32, 0, 4096, 48000, 75, "aformat=sample_fmts=dbl", 3),
    "s16-mono-441-not-aligned": audio(1, 16, 0, 441, 44100, 100, "", 2),
    "depth-24": audio(2, 24, 0, 1024, 44100, 100, "", 1),
    "depth-8": audio(2, 8, 0, 1024, 44100, 100, "", 1),
    "nine-channels": audio(9, 16, 0, 1024, 44100, 100, "", 1),
    "zero-channels": audio(0, 16, 0, 1024, 44100, 100, "", 1),
    "negative-channels": audio(-2, 16, 0, -1024, 44100, 100, "", 1),
    "samples-int-max": audio(2, 16, 0, 0x7FFFFFFF, 44100, 100, "", 1),
    "channels-2-to-the-30": audio(1 << 30, 32, 1, 4, 44100, 100, "", 1),
    "zero-samples": audio(2, 16, 0, 0, 44100, 150, "", 1),
    "tempo-rejected": audio(2, 16, 0, 1024, 44100, 49, "", 2),
    "tempo-100x": audio(2, 32, 1, 1024, 44100, 10000, "", 6),
    "rate-zero": audio(2, 16, 0, 1024, 0, 100, "", 1),
    "rate-int-max": audio(2, 16, 0, 1024, 0x7FFFFFFF, 150, "", 2),
    "end-of-stream": audio(2, 16, 0, 1024, 44100, 100, "atrim=end_sample=100", 6),
    "layout-change": audio(2, 32, 1, 1024, 44100, 150, "pan=mono|c0=c0", 5),
    "rate-change": audio(2, 16, 0, 2048, 48000, 125, "aresample=22050", 5),
    "small-frames": audio(2, 16, 0, 1024, 44100, 100, "asetnsamples=n=100:p=0", 6),
    "raw-chain": audio(2, 16, 0, 1024, 44100, 150, "volume=2,aresample=8000,aformat=sample_fmts=u8", 5),
    "eight-channels-one-sample": audio(8, 32, 1, 1, 44100, 200, "", 3),
}
for name, data in AUDIO.items():
    write("audio_parameters", name, data)


# video_parameters: width, height, second width, second height, frames,
# resize-last, description.
def side(value):
    return bytes([value // 2])  # even sides up to 256


FILTER_CASES = {"scale": 0, "scale-relative": 1, "pad-relative": 2, "pad": 3, "crop": 4, "crop-relative": 5,
                "transpose": 6, "rgb24": 7, "yuv444p": 8, "yuv420p": 9, "gray": 10, "nv12": 11, "fps": 12,
                "select": 13, "tpad-start": 14, "tpad-stop": 15, "framestep": 16, "tblend-average": 17,
                "tblend-previous": 18, "hflip": 19, "vflip": 20, "null": 21, "trim": 22, "loop": 23,
                "hstack": 24, "vstack": 25, "boxblur": 26, "setsar": 27, "interlace": 28, "rotate": 29,
                "setpts": 30, "negate": 31, "scale-even": 32, "yadif": 33}


def filt(name, a=0, b=0, c=0, d=0):
    return bytes([a, b, c, d, FILTER_CASES[name]])


def video(width, height, frames, description, last=(0, 0), resize=False):
    out = side(width) + side(height) + side(last[0]) + side(last[1])
    out += bytes([frames - 1, 1 if resize else 0])
    if isinstance(description, str):
        return out + bytes([0xE0]) + description.encode()
    return out + bytes([len(description) - 1]) + b"".join(description)


VIDEO = {
    "hflip": video(32, 16, 3, [filt("hflip")]),
    "scale-up": video(64, 32, 2, [filt("scale", 200, 100)]),
    "scale-down": video(64, 32, 2, [filt("scale", 10, 8)]),
    "pad": video(64, 32, 2, [filt("pad-relative", 0, 0, 64, 32)]),
    "crop": video(64, 32, 2, [filt("crop", 32, 16, 4, 4)]),
    "transpose": video(64, 32, 2, [filt("transpose", 0, 0, 1)]),
    "rgb24": video(32, 32, 2, [filt("rgb24")]),
    "yuv444p-then-back": video(32, 32, 2, [filt("yuv444p"), filt("hflip"), filt("yuv420p")]),
    "fps": video(32, 16, 5, [filt("fps", 0, 0, 5)]),
    "select": video(32, 16, 5, [filt("select", 0, 0, 3)]),
    "tpad": video(32, 16, 5, [filt("tpad-start", 0, 0, 2)]),
    "framestep": video(32, 16, 5, [filt("framestep", 0, 0, 2)]),
    "tblend": video(32, 16, 4, [filt("tblend-previous")]),
    "trim": video(32, 16, 5, [filt("trim", 0, 0, 2)]),
    "hstack": video(32, 16, 2, [filt("hstack")]),
    "rotate": video(48, 32, 2, [filt("rotate", 45, 0, 64, 64)]),
    "four-filters": video(64, 64, 4, [filt("scale-relative", 0, 0, 6, 3), filt("tblend-average"),
                                      filt("crop-relative", 0, 0, 8, 8), filt("vflip")]),
    "resize-last": video(32, 16, 3, [filt("hflip")], last=(64, 32), resize=True),
    "largest": video(256, 256, 2, [filt("negate")]),
    "zero-by-zero": video(0, 0, 2, [filt("null")], last=(32, 16), resize=True),
    "zero-width": video(0, 16, 1, [filt("null")]),
    "raw-labels": video(32, 16, 2, "[in]split[a][b];[a][b]vstack[out]"),
    "raw-unknown": video(32, 16, 2, "nosuchfilter"),
    "raw-open-output": video(32, 16, 2, "hflip[x]"),
    "raw-empty": video(32, 16, 2, ""),
    # File names the text filters read, relative to the checkout, where
    # scripts/robustness.sh runs the targets: the bundled font and a small
    # .ass script kept beside the corpora (corpus/files is no target's).
    "raw-drawtext": video(64, 32, 3, "drawtext=fontfile=dist/linux-x86_64/lostrel-4/fonts/DejaVuSans.ttf:"
                                     "text=Ostrel %{frame_num}:fontsize=12:x=(w-tw)/2:y=h-th"),
    "raw-ass": video(64, 32, 3, "ass=filename=fuzz/corpus/files/small.ass:"
                                "fontsdir=dist/linux-x86_64/lostrel-4/fonts"),
    "raw-subtitles": video(64, 32, 3, "subtitles=filename=fuzz/corpus/files/small.ass:"
                                      "fontsdir=dist/linux-x86_64/lostrel-4/fonts:"
                                      "force_style='FontName=DejaVu Sans,FontSize=24'"),
}
for name, data in VIDEO.items():
    write("video_parameters", name, data)
# Sizes the library refuses: an edge selector (240 + index) for one side.
write("video_parameters", "odd-width", bytes([241, 8, 0, 0, 1, 0]) + bytes([0]) + filt("null"))
write("video_parameters", "negative-height", bytes([16, 244, 0, 0, 1, 0]) + bytes([0]) + filt("null"))
write("video_parameters", "over-32-bits", bytes([248, 248, 0, 0, 1, 0]) + bytes([0]) + filt("null"))


# call_sequences: (operation, slot) pairs, audio and video calls followed by
# their table picks.
def create(slot):
    return bytes([0, slot])


def destroy(slot):
    return bytes([1, slot])


def audio_call(slot, ch=0, bits=0, is_float=0, nb=0, rate=0, tempo=0, chain=0):
    return bytes([2, slot, ch, bits, is_float, nb, rate, tempo, chain])


def audio_again(slot):
    return bytes([4, slot])


def video_call(slot, width=0, height=0, description=0):
    return bytes([5, slot, width, height, description])


def video_again(slot):
    return bytes([7, slot])


def nulls(slot):
    return bytes([8, slot])


SEQUENCES = {
    "audio-then-destroy": create(0) + audio_call(0, tempo=1) + audio_again(0) * 4 + destroy(0),
    "video-then-destroy": create(0) + video_call(0, 1, 0, 1) + video_again(0) * 3 + destroy(0),
    "both-halves": create(0) + audio_call(0, tempo=1, chain=1) + video_call(0, 0, 0, 8) +
                   audio_again(0) * 3 + video_again(0) * 3 + destroy(0),
    "parameters-change": create(1) + audio_call(1, tempo=1) + audio_call(1, tempo=2) +
                         audio_call(1, nb=1, chain=3) + audio_call(1, ch=1, bits=1, is_float=1) +
                         audio_call(1, rate=1, chain=2) + audio_again(1) * 3,
    "case-only-change": create(0) + audio_call(0, chain=1) + audio_call(0, chain=2) +
                        video_call(0, description=1) + video_call(0, description=2),
    "failed-then-fixed": create(2) + video_call(2, description=15) + video_again(2) +
                         video_call(2, description=1) + audio_call(2, tempo=6) + audio_again(2) +
                         audio_call(2, tempo=1),
    "sizes-change": create(0) + video_call(0, 0, 0, 3) + video_call(0, 2, 1, 3) + video_call(0, 3, 3, 3) +
                    video_call(0, 6, 0, 3) + video_call(0, 1, 1, 5),
    "four-contexts": b"".join(create(s) for s in range(4)) +
                     b"".join(audio_call(s, tempo=s, chain=s) + video_call(s, s, s, s) for s in range(4)) +
                     destroy(1) + destroy(3) + create(1) + audio_call(1) + nulls(0) + nulls(3),
    "destroy-twice": create(0) + audio_call(0) + destroy(0) + destroy(0) + audio_again(0) + video_again(0),
    "end-of-stream": create(0) + audio_call(0, chain=5) + audio_again(0) * 6 +
                     video_call(0, description=13) + video_again(0) * 4,
    "refused-blocks": create(0) + audio_call(0, bits=4) + audio_call(0, ch=4) + audio_call(0, nb=5) +
                      audio_call(0, ch=6) + audio_call(0, nb=3) + video_call(0, 6, 6) + video_call(0, 7, 0),
}
for name, data in SEQUENCES.items():
    write("call_sequences", name, data)


# tempo_schedule: format, channels, rate, chain, then steps of tempo (16
# bits), block length ((samples / 8 - 1), 16 bits) and block count - 1.
def schedule(fmt, ch, rate, chain, steps):
    data = bytes([fmt, ch - 1, rate, chain])
    for tempo, nb, count in steps:
        data += struct.pack("<HHB", tempo - 50, nb // 8 - 1, count - 1)
    return data


FLOAT, S16, S32 = 1, 0, 2
SCHEDULES = {
    # Drops that ended the process inside atempo (tests/blackbox/tempo_schedule_test.cpp).
    "regression-atempo-drop-400-to-100-1024": schedule(FLOAT, 2, 0, 0, [(100, 1024, 1), (400, 1024, 6), (100, 1024, 20)]),
    "regression-atempo-drop-400-to-100-2048": schedule(FLOAT, 2, 0, 0, [(100, 2048, 1), (400, 2048, 3), (100, 2048, 20)]),
    "regression-atempo-drop-3000-to-1200-4096": schedule(FLOAT, 2, 0, 0, [(3000, 4096, 12), (1200, 4096, 6)] * 12),
    "regression-atempo-drop-10000-to-700-2048": schedule(FLOAT, 2, 0, 0, [(10000, 2048, 20), (700, 2048, 20)] * 8),
    "slider-s16-stereo": schedule(S16, 2, 0, 3, [(100, 1024, 4), (150, 1024, 4), (76, 1024, 4), (100, 1024, 4)] * 4),
    "block-lengths-s32-six": schedule(S32, 6, 1, 0, [(100, 480, 3), (125, 1152, 5), (90, 4096, 2), (100, 8, 7)]),
    "across-600-mono-8k": schedule(S16, 1, 3, 0, [(590, 512, 5), (610, 512, 5), (5000, 2048, 10), (50, 256, 10)]),
}
for name, data in SCHEDULES.items():
    write("tempo_schedule", name, data)
