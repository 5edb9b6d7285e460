// A small RIFF WAV reader and writer for builds without libsndfile: integer
// PCM of 8, 16, 24 or 32 bits and 32-bit float, plain or
// WAVE_FORMAT_EXTENSIBLE. The output repeats the input's fmt chunk, so it
// keeps the encoding; other chunks are not copied.
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "audio_file.h"
#include "outcome.h"

namespace ostrel_host {

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The encoding of the stored samples, as read from the fmt chunk.
struct Encoding {
  bool is_float = false;
  int bits = 0;
  int channels = 0;
  int block_align = 0;  // bytes per stored frame
};

std::string Hex16(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Stored little-endian samples to the travelling kind, and back.
void Decode(const Encoding& e, const unsigned char* in, std::size_t samples, SampleKind kind, void* out) {
  const int bytes = e.bits / 8;
  for (std::size_t i = 0; i < samples; ++i, in += bytes) {
    if (kind == SampleKind::kInt16) {
      std::int16_t value =
          e.bits == 8 ? static_cast<std::int16_t>((in[0] - 128) * 256) : static_cast<std::int16_t>(Le16(in));
      static_cast<std::int16_t*>(out)[i] = value;
      continue;
    }
    float value;
    if (e.is_float) {
      const std::uint32_t raw = Le32(in);
      std::memcpy(&value, &raw, 4);
    } else if (e.bits == 24) {
      const std::int32_t raw = static_cast<std::int32_t>(
          std::uint32_t{in[0]} << 8 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 24);
      value = static_cast<float>(raw / 2147483648.0);
    } else {
      value = static_cast<float>(static_cast<std::int32_t>(Le32(in)) / 2147483648.0);
    }
    static_cast<float*>(out)[i] = value;
  }
}

std::int32_t ScaledInteger(float value, double full_scale) {
  double scaled = std::nearbyint(static_cast<double>(value) * full_scale);
  if (scaled > full_scale - 1) scaled = full_scale - 1;
  if (scaled < -full_scale) scaled = -full_scale;
  return static_cast<std::int32_t>(scaled);
}

void Encode(const Encoding& e, const void* in, std::size_t samples, SampleKind kind, unsigned char* out) {
  const int bytes = e.bits / 8;
  for (std::size_t i = 0; i < samples; ++i, out += bytes) {
    if (kind == SampleKind::kInt16) {
      const std::int16_t value = static_cast<const std::int16_t*>(in)[i];
      if (e.bits == 8) {
        out[0] = static_cast<unsigned char>((value >> 8) + 128);
      } else {
        out[0] = static_cast<unsigned char>(value & 0xFF);
        out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
      }
      continue;
    }
    const float value = static_cast<const float*>(in)[i];
    std::uint32_t raw;
    if (e.is_float) {
      std::memcpy(&raw, &value, 4);
    } else if (e.bits == 24) {
      raw = static_cast<std::uint32_t>(ScaledInteger(value, 8388608.0));
    } else {
      raw = static_cast<std::uint32_t>(ScaledInteger(value, 2147483648.0));
    }
    for (int b = 0; b < bytes; ++b) out[b] = static_cast<unsigned char>(raw >> (8 * b));
  }
}

std::string EncodingName(const Encoding& e) {
  if (e.is_float) return "32-bit float";
  return std::to_string(e.bits) + "-bit PCM";
}

}  // namespace

struct AudioReader::State {
  std::ifstream stream;
  Encoding encoding;
  std::vector<unsigned char> fmt_chunk;  // as stored, for the writer
  std::int64_t frames_left = 0;
  std::vector<unsigned char> buffer;
};

struct AudioWriter::State {
  std::ofstream stream;
  fs::path file;
  Encoding encoding;
  SampleKind kind = SampleKind::kInt16;
  std::uint64_t data_bytes = 0;
  std::vector<unsigned char> buffer;
};

const char* AudioFileSupport() {
  return "This build reads and writes RIFF WAV only (no libsndfile): integer PCM of 8,\n"
         "16, 24 or 32 bits and 32-bit float. 8- and 16-bit files are processed as\n"
         "16-bit samples, the others as 32-bit float; the output keeps the encoding.\n";
}

AudioReader::AudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioReader::~AudioReader() = default;

std::unique_ptr<AudioReader> AudioReader::Open(const fs::path& file, std::string* error) {
  if (!IsInputFile(file, "an audio file", error)) return nullptr;
  auto state = std::make_unique<State>();
  state->stream.open(file, std::ios::binary);
  if (!state->stream) {
    *error = "cannot open it";
    return nullptr;
  }
  std::error_code failed;
  const std::uint64_t file_size = fs::file_size(file, failed);
  unsigned char riff[12];
  if (!state->stream.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF WAV file (this build reads WAV only)";
    return nullptr;
  }
  std::uint64_t position = 12;
  std::uint64_t data_bytes = 0;
  bool have_data = false;
  while (!have_data) {
    unsigned char chunk[8];
    if (!state->stream.read(reinterpret_cast<char*>(chunk), 8)) break;
    position += 8;
    const std::uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > 1024) {
        *error = "malformed WAV file (fmt chunk of " + std::to_string(size) + " bytes)";
        return nullptr;
      }
      state->fmt_chunk.resize(size);
      if (!state->stream.read(reinterpret_cast<char*>(state->fmt_chunk.data()), size)) {
        *error = "malformed WAV file (truncated fmt chunk)";
        return nullptr;
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      have_data = true;
      // Streams written without knowing their length leave the size open.
      data_bytes = std::min<std::uint64_t>(size, file_size > position ? file_size - position : 0);
      break;
    } else {
      state->stream.seekg(size + (size & 1u), std::ios::cur);
    }
    position += size + (size & 1u);
  }
  if (state->fmt_chunk.empty()) {
    *error = "malformed WAV file (no fmt chunk before the samples)";
    return nullptr;
  }
  if (!have_data) {
    *error = "malformed WAV file (no data chunk)";
    return nullptr;
  }
  const unsigned char* fmt = state->fmt_chunk.data();
  std::uint16_t tag = Le16(fmt);
  Encoding& e = state->encoding;
  e.channels = Le16(fmt + 2);
  const std::uint32_t rate = Le32(fmt + 4);
  e.block_align = Le16(fmt + 12);
  e.bits = Le16(fmt + 14);
  if (tag == kTagExtensible && state->fmt_chunk.size() >= 40) {
    // The sub-format GUID begins with the plain format tag.
    tag = Le16(fmt + 24);
  }
  if (tag != kTagPcm && tag != kTagFloat) {
    *error = "unsupported WAV encoding (format tag " + Hex16(tag) +
             "): this build reads integer PCM and 32-bit float WAV only";
    return nullptr;
  }
  e.is_float = tag == kTagFloat;
  const bool bits_supported =
      e.is_float ? e.bits == 32 : (e.bits == 8 || e.bits == 16 || e.bits == 24 || e.bits == 32);
  if (!bits_supported) {
    *error = "unsupported WAV sample format (" + std::to_string(e.bits) + "-bit " +
             (e.is_float ? "float" : "PCM") + "): this build reads 8/16/24/32-bit PCM and 32-bit float";
    return nullptr;
  }
  if (e.channels <= 0 || rate == 0 || rate > 0x7FFFFFFF || e.block_align != e.channels * e.bits / 8) {
    *error = "malformed WAV file (inconsistent fmt chunk)";
    return nullptr;
  }
  state->frames_left = static_cast<std::int64_t>(data_bytes / static_cast<std::uint64_t>(e.block_align));
  std::unique_ptr<AudioReader> reader(new AudioReader(std::move(state)));
  AudioFormat& format = reader->format_;
  format.sample_rate = static_cast<int>(rate);
  format.channels = e.channels;
  format.frames = reader->state_->frames_left;
  format.kind = e.bits <= 16 && !e.is_float ? SampleKind::kInt16 : SampleKind::kFloat32;
  format.description = "WAV, " + EncodingName(e);
  if (!e.is_float && e.bits != 16) {
    format.conversion = EncodingName(e) + " samples are processed as " +
                        (format.kind == SampleKind::kInt16 ? "16-bit integers" : "32-bit floats") +
                        " and written back as " + EncodingName(e);
  }
  return reader;
}

std::int64_t AudioReader::Read(void* samples, std::int64_t frames, std::string* error) {
  State& s = *state_;
  const std::int64_t wanted = std::min(frames, s.frames_left);
  if (wanted <= 0) return 0;
  s.buffer.resize(static_cast<std::size_t>(wanted) * s.encoding.block_align);
  s.stream.read(reinterpret_cast<char*>(s.buffer.data()), static_cast<std::streamsize>(s.buffer.size()));
  const std::int64_t got = s.stream.gcount() / s.encoding.block_align;
  if (got < wanted) {
    *error = "read failed (the file ends inside its data chunk)";
    return -1;
  }
  Decode(s.encoding, s.buffer.data(), static_cast<std::size_t>(got * s.encoding.channels), format_.kind,
         samples);
  s.frames_left -= got;
  return got;
}

AudioWriter::AudioWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioWriter::~AudioWriter() = default;

namespace {

std::unique_ptr<AudioWriter::State> StartFile(const fs::path& file,
                                              const std::vector<unsigned char>& fmt_chunk,
                                              const Encoding& encoding, SampleKind kind, std::string* error) {
  auto state = std::make_unique<AudioWriter::State>();
  state->stream.open(file, std::ios::binary | std::ios::trunc);
  if (!state->stream) {
    *error = "cannot create the file";
    return nullptr;
  }
  state->file = file;
  state->encoding = encoding;
  state->kind = kind;
  // Sizes are filled in by Finish.
  std::vector<unsigned char> header(12 + 8 + fmt_chunk.size() + (fmt_chunk.size() & 1u) + 8, 0);
  unsigned char* p = header.data();
  std::memcpy(p, "RIFF", 4);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  PutLe32(p + 16, static_cast<std::uint32_t>(fmt_chunk.size()));
  std::memcpy(p + 20, fmt_chunk.data(), fmt_chunk.size());
  std::memcpy(p + header.size() - 8, "data", 4);
  state->stream.write(reinterpret_cast<const char*>(header.data()),
                      static_cast<std::streamsize>(header.size()));
  if (!state->stream) {
    *error = "write failed";
    return nullptr;
  }
  return state;
}

}  // namespace

std::unique_ptr<AudioWriter> AudioWriter::CreateLike(const fs::path& file, const AudioReader& model,
                                                     std::string* error) {
  auto state = StartFile(file, model.state_->fmt_chunk, model.state_->encoding, model.format().kind, error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(state)));
}

std::unique_ptr<AudioWriter> AudioWriter::CreateNamed(const fs::path& file, const fs::path& named,
                                                      const AudioReader& model, std::string* error) {
  std::string extension = named.extension().u8string();
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!extension.empty() && extension != ".wav") {
    *error = "this build writes WAV only (.wav), not " + extension;
    return nullptr;
  }
  return CreateLike(file, model, error);
}

std::unique_ptr<AudioWriter> AudioWriter::CreatePcm16Wav(const fs::path& file, int sample_rate, int channels,
                                                         std::string* error) {
  std::vector<unsigned char> fmt(16, 0);
  const std::uint32_t block_align = static_cast<std::uint32_t>(channels) * 2;
  fmt[0] = kTagPcm;
  fmt[2] = static_cast<unsigned char>(channels);
  PutLe32(fmt.data() + 4, static_cast<std::uint32_t>(sample_rate));
  PutLe32(fmt.data() + 8, static_cast<std::uint32_t>(sample_rate) * block_align);
  fmt[12] = static_cast<unsigned char>(block_align);
  fmt[14] = 16;
  Encoding encoding;
  encoding.bits = 16;
  encoding.channels = channels;
  encoding.block_align = static_cast<int>(block_align);
  auto state = StartFile(file, fmt, encoding, SampleKind::kInt16, error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(state)));
}

bool AudioWriter::Write(const void* samples, std::int64_t frames, std::string* error) {
  State& s = *state_;
  const std::size_t count = static_cast<std::size_t>(frames) * s.encoding.channels;
  s.buffer.resize(static_cast<std::size_t>(frames) * s.encoding.block_align);
  Encode(s.encoding, samples, count, s.kind, s.buffer.data());
  s.stream.write(reinterpret_cast<const char*>(s.buffer.data()),
                 static_cast<std::streamsize>(s.buffer.size()));
  s.data_bytes += s.buffer.size();
  if (!s.stream || s.data_bytes > 0xFFFFFFF0u) {
    *error = s.stream ? "too long for a WAV file" : "write failed";
    return false;
  }
  return true;
}

bool AudioWriter::Finish(std::string* error) {
  State& s = *state_;
  if (s.data_bytes & 1u) s.stream.put('\0');
  const std::uint64_t end = static_cast<std::uint64_t>(s.stream.tellp());
  unsigned char size[4];
  PutLe32(size, static_cast<std::uint32_t>(end - 8));
  s.stream.seekp(4);
  s.stream.write(reinterpret_cast<const char*>(size), 4);
  // The data chunk's size field sits just before its samples.
  const std::uint64_t data_start = end - s.data_bytes - (s.data_bytes & 1u);
  PutLe32(size, static_cast<std::uint32_t>(s.data_bytes));
  s.stream.seekp(static_cast<std::streamoff>(data_start - 4));
  s.stream.write(reinterpret_cast<const char*>(size), 4);
  s.stream.close();
  if (s.stream.fail()) {
    *error = "write failed";
    return false;
  }
  return true;
}

}  // namespace ostrel_host
