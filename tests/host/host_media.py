"""Small media files for the ostrel-host tests, and measurements of them that
do not rely on the host: WAV (any PCM width, float, or a bare format tag),
AIFF and YUV4MPEG2 writers and readers, pitch by zero crossings.

Also a command line, for looking at a host's files by hand:
  host_media.py tone FILE [--bits N] [--float] [--rate R] [--seconds S] [--format-tag T]
  host_media.py pitch FILE
  host_media.py expect-wav FILE --bits N [--float]
  host_media.py expect-mirror IN.y4m OUT.y4m
"""
import argparse
import math
import struct
import sys

TAG_PCM, TAG_FLOAT = 1, 3


def sine(hz=440.0, rate=44100, seconds=3.0, channels=2, amplitude=0.5):
    """Frames of a sine, each a tuple of `channels` equal floats."""
    count = int(rate * seconds)
    step = 2.0 * math.pi * hz / rate
    return [(amplitude * math.sin(step * i),) * channels for i in range(count)]


def _pack_samples(frames, bits, is_float):
    flat = [value for frame in frames for value in frame]
    if is_float:
        return struct.pack("<%df" % len(flat), *flat)
    if bits == 8:
        return bytes(max(0, min(255, int(round(v * 127.0)) + 128)) for v in flat)
    full = float(1 << (bits - 1))
    ints = [max(-int(full), min(int(full) - 1, int(round(v * full)))) for v in flat]
    if bits == 16:
        return struct.pack("<%dh" % len(ints), *ints)
    if bits == 32:
        return struct.pack("<%di" % len(ints), *ints)
    return b"".join(i.to_bytes(3, "little", signed=True) for i in ints)


def write_wav(path, frames, rate=44100, bits=16, is_float=False, format_tag=None):
    """A plain RIFF WAV. `format_tag` other than PCM or float writes that tag
    with 8-bit data bytes, for encodings a reader should refuse."""
    channels = len(frames[0])
    tag = format_tag if format_tag is not None else (TAG_FLOAT if is_float else TAG_PCM)
    if tag not in (TAG_PCM, TAG_FLOAT):
        bits = 8
        data = bytes(len(frames) * channels)
    else:
        data = _pack_samples(frames, bits, is_float)
    block_align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block_align, block_align, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if len(data) % 2:
        body += b"\0"
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def _read_chunks(path, container, form, order, what):
    """{name: body} of the chunks of a RIFF or FORM file (the last of a name
    wins); `order` is the struct byte order of the sizes ("<" RIFF, ">" AIFF).
    Chunks start at even offsets (a pad byte follows an odd size)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != container or data[8:12] != form:
        raise ValueError("%s is not %s" % (path, what))
    chunks, position = {}, 12
    while position + 8 <= len(data):
        name, size = data[position:position + 4], struct.unpack(order + "I", data[position + 4:position + 8])[0]
        chunks[name] = data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    return chunks


def read_wav(path):
    """(rate, channels, bits, is_float, first channel as floats). Takes
    PCM 8/16/24/32 and 32-bit float, plain or extensible."""
    chunks = _read_chunks(path, b"RIFF", b"WAVE", "<", "a RIFF WAV file")
    fmt, samples = chunks.get(b"fmt "), chunks.get(b"data")
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    is_float = tag == TAG_FLOAT
    width = bits // 8
    count = len(samples) // (width * channels)
    values = []
    for i in range(count):
        raw = samples[i * width * channels:i * width * channels + width]
        if is_float:
            values.append(struct.unpack("<f", raw)[0])
        elif bits == 8:
            values.append((raw[0] - 128) / 128.0)
        else:
            values.append(int.from_bytes(raw, "little", signed=True) / float(1 << (bits - 1)))
    return rate, channels, bits, is_float, values


def _ieee_extended(value):
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value / 2.0 ** exponent * (1 << 63))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def write_aiff(path, frames, rate=44100):
    """16-bit big-endian AIFF."""
    channels = len(frames[0])
    flat = [max(-32768, min(32767, int(round(v * 32768.0)))) for frame in frames for v in frame]
    comm = struct.pack(">hIh", channels, len(frames), 16) + _ieee_extended(float(rate))
    ssnd = struct.pack(">II", 0, 0) + struct.pack(">%dh" % len(flat), *flat)
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


def read_aiff(path):
    """(rate, channels, bits, first channel as floats) of a 16-bit AIFF."""
    chunks = _read_chunks(path, b"FORM", b"AIFF", ">", "an AIFF file")
    comm, ssnd = chunks.get(b"COMM"), chunks.get(b"SSND")
    channels, frames, bits = struct.unpack(">hIh", comm[:8])
    exponent, mantissa = struct.unpack(">HQ", comm[8:18])
    rate = mantissa / float(1 << 63) * 2.0 ** (exponent - 16383)
    offset = struct.unpack(">I", ssnd[:4])[0]
    raw = ssnd[8 + offset:8 + offset + frames * channels * 2]
    ints = struct.unpack(">%dh" % (len(raw) // 2), raw)
    return int(round(rate)), channels, bits, [v / 32768.0 for v in ints[::channels]]


def zero_crossing_hz(values, rate):
    """Frequency from the rising zero crossings of the middle half, with the
    crossing instants interpolated between samples."""
    begin, end = len(values) // 4, len(values) - len(values) // 4
    crossings = []
    for i in range(begin, end - 1):
        a, b = values[i], values[i + 1]
        if a < 0.0 <= b:
            crossings.append(i + (-a) / (b - a))
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def rms_db(values):
    begin, end = len(values) // 4, len(values) - len(values) // 4
    power = sum(v * v for v in values[begin:end]) / max(1, end - begin)
    return 10.0 * math.log10(power + 1e-30)


def test_frames(width, height, count):
    """I420 frames that no horizontal flip leaves alone: every byte depends on
    its column, row, plane and frame number."""
    frames = []
    for n in range(count):
        y = bytes((x * 7 + row * 3 + n * 11) % 256 for row in range(height) for x in range(width))
        u = bytes((x * 13 + row + n) % 256 for row in range(height // 2) for x in range(width // 2))
        v = bytes((255 - x * 5 - row * 2 - n) % 256 for row in range(height // 2) for x in range(width // 2))
        frames.append(y + u + v)
    return frames


def write_y4m(path, width, height, frames, header=None):
    header = header if header is not None else "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg" % (width, height)
    with open(path, "wb") as f:
        f.write(header.encode() + b"\n")
        for frame in frames:
            f.write(b"FRAME\n" + frame)


def read_y4m(path):
    """(header line, [frame bytes]) of a 4:2:0 stream with plain FRAME lines."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    header = data[:end].decode()
    tags = dict((t[0], t[1:]) for t in header.split()[1:])
    width, height = int(tags["W"]), int(tags["H"])
    size = width * height * 3 // 2
    frames, position = [], end + 1
    while position < len(data):
        line_end = data.index(b"\n", position)
        frames.append(data[line_end + 1:line_end + 1 + size])
        position = line_end + 1 + size
    return header, frames


def mirrored(frame, width, height):
    """The frame flipped left to right, plane by plane."""
    def flip(plane, w, h):
        return b"".join(plane[r * w:(r + 1) * w][::-1] for r in range(h))
    luma, chroma = width * height, (width // 2) * (height // 2)
    return (flip(frame[:luma], width, height) + flip(frame[luma:luma + chroma], width // 2, height // 2) +
            flip(frame[luma + chroma:], width // 2, height // 2))


def main(argv):
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    tone = sub.add_parser("tone")
    tone.add_argument("file")
    tone.add_argument("--bits", type=int, default=16)
    tone.add_argument("--float", action="store_true")
    tone.add_argument("--rate", type=int, default=44100)
    tone.add_argument("--seconds", type=float, default=2.0)
    tone.add_argument("--format-tag", type=int)
    pitch = sub.add_parser("pitch")
    pitch.add_argument("file")
    expect = sub.add_parser("expect-wav")
    expect.add_argument("file")
    expect.add_argument("--bits", type=int, required=True)
    expect.add_argument("--float", action="store_true")
    mirror = sub.add_parser("expect-mirror")
    mirror.add_argument("input")
    mirror.add_argument("output")
    args = parser.parse_args(argv)
    if args.command == "tone":
        write_wav(args.file, sine(rate=args.rate, seconds=args.seconds), args.rate, args.bits, args.float,
                  args.format_tag)
    elif args.command == "pitch":
        rate, _, _, _, values = read_wav(args.file)
        print("%.2f" % zero_crossing_hz(values, rate))
    elif args.command == "expect-wav":
        _, _, bits, is_float, _ = read_wav(args.file)
        return 0 if (bits, is_float) == (args.bits, args.float) else 1
    elif args.command == "expect-mirror":
        header, before = read_y4m(args.input)
        _, after = read_y4m(args.output)
        tags = dict((t[0], t[1:]) for t in header.split()[1:])
        width, height = int(tags["W"]), int(tags["H"])
        same = len(before) == len(after) and all(mirrored(a, width, height) == b for a, b in zip(before, after))
        return 0 if same else 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
