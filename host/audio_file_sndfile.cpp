// Audio files through libsndfile: whatever it reads (WAV, FLAC, AIFF, ...),
// written back in the same container and encoding.
#include <sndfile.h>

#include "audio_file.h"
#include "outcome.h"

namespace ostrel_host {

struct AudioReader::State {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  ~State() {
    if (file != nullptr) sf_close(file);
  }
};

struct AudioWriter::State {
  SNDFILE* file = nullptr;
  SampleKind kind = SampleKind::kInt16;
  int channels = 0;
  ~State() {
    if (file != nullptr) sf_close(file);
  }
};

namespace {

// libsndfile's own name for a container (SF_FORMAT_TYPEMASK part) or an
// encoding (SF_FORMAT_SUBMASK part).
std::string FormatName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    return "format " + std::to_string(format);
  }
  return info.name;
}

// Encodings of 16 bits or fewer travel as 16-bit integers; the rest (24- and
// 32-bit integers, doubles, lossy codecs) as floats, which hold 24 bits exactly.
SampleKind KindFor(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
      return SampleKind::kInt16;
    default:
      return SampleKind::kFloat32;
  }
}

std::string OpenProblem(int code, const char* message) {
  const std::string detail = message != nullptr ? message : "unknown error";
  switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT:
      return "not an audio format libsndfile reads (" + detail + ")";
    case SF_ERR_SYSTEM:
      return "cannot open it (" + detail + ")";
    case SF_ERR_MALFORMED_FILE:
      return "malformed audio file (" + detail + ")";
    case SF_ERR_UNSUPPORTED_ENCODING:
      return "an encoding libsndfile cannot decode (" + detail + ")";
    default:
      return "libsndfile cannot read it (" + detail + ")";
  }
}

std::unique_ptr<AudioWriter::State> OpenForWriting(const fs::path& file, SF_INFO info, SampleKind kind,
                                                   std::string* error) {
  auto state = std::make_unique<AudioWriter::State>();
  info.frames = 0;
  state->file = sf_open(file.c_str(), SFM_WRITE, &info);
  if (state->file == nullptr) {
    *error = "libsndfile cannot write " + FormatName(info.format & SF_FORMAT_TYPEMASK) + " with " +
             FormatName(info.format & SF_FORMAT_SUBMASK) + " (" + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  // Float samples beyond full scale clip instead of wrapping in integer files.
  sf_command(state->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  state->kind = kind;
  state->channels = info.channels;
  return state;
}

// What an output's extension names: a container, and the encoding it gets
// when the input's own does not fit it (0: the input's or 16-bit PCM).
struct NamedFormat {
  const char* extension;
  int container;
  int encoding;
};
const NamedFormat kNamedFormats[] = {
    {".wav", SF_FORMAT_WAV, 0},     {".flac", SF_FORMAT_FLAC, 0},
    {".ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS}, {".oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {".opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},  {".aiff", SF_FORMAT_AIFF, 0},
    {".aif", SF_FORMAT_AIFF, 0},    {".au", SF_FORMAT_AU, 0},
    {".caf", SF_FORMAT_CAF, 0},     {".w64", SF_FORMAT_W64, 0},
    {".rf64", SF_FORMAT_RF64, 0},
    {".mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

std::string WritableExtensions() {
  std::string list;
  for (const NamedFormat& format : kNamedFormats) list += (list.empty() ? "" : ", ") + std::string(format.extension);
  return list;
}

}  // namespace

std::unique_ptr<AudioWriter> AudioWriter::CreateNamed(const fs::path& file, const fs::path& named,
                                                      const AudioReader& model, std::string* error) {
  std::string extension = named.extension().u8string();
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension.empty()) return CreateLike(file, model, error);
  const NamedFormat* chosen = nullptr;
  for (const NamedFormat& format : kNamedFormats) {
    if (extension == format.extension) chosen = &format;
  }
  if (chosen == nullptr) {
    *error = "cannot write " + extension + " files: the output's extension names its format, one of " +
             WritableExtensions();
    return nullptr;
  }
  SF_INFO info = model.state_->info;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  // The input's container and encoding when they fit, else the extension's.
  info.format = chosen->container | (chosen->encoding != 0 ? chosen->encoding : subtype);
  if ((model.state_->info.format & SF_FORMAT_TYPEMASK) == chosen->container) {
    info.format = model.state_->info.format;
  } else if (sf_format_check(&info) == 0) {
    info.format = chosen->container | SF_FORMAT_PCM_16;
  }
  if (sf_format_check(&info) == 0) {
    *error = "libsndfile cannot write " + FormatName(chosen->container) + " at " + std::to_string(info.samplerate) +
             " Hz with " + std::to_string(info.channels) + " channels";
    return nullptr;
  }
  auto state = OpenForWriting(file, info, model.format().kind, error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(state)));
}

const char* AudioFileSupport() {
  return "Audio files are read and written with libsndfile: WAV, FLAC, AIFF, Ogg and\n"
         "everything else it reads. The output's extension names its format (.wav, .flac,\n"
         ".ogg, .opus, .aiff, .au, .caf, .w64, .rf64, .mp3); without one, or with the\n"
         "input's, it keeps the input's container and encoding.\n"
         "Encodings of up to 16 bits are processed as 16-bit samples, all others as\n"
         "32-bit float.\n";
}

AudioReader::AudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioReader::~AudioReader() = default;

std::unique_ptr<AudioReader> AudioReader::Open(const fs::path& file, std::string* error) {
  if (!IsInputFile(file, "an audio file", error)) return nullptr;
  auto state = std::make_unique<State>();
  state->file = sf_open(file.c_str(), SFM_READ, &state->info);
  if (state->file == nullptr) {
    *error = OpenProblem(sf_error(nullptr), sf_strerror(nullptr));
    return nullptr;
  }
  const SF_INFO& info = state->info;
  if (info.channels <= 0 || info.samplerate <= 0) {
    *error = "no channels or no sample rate in the file";
    return nullptr;
  }
  std::unique_ptr<AudioReader> reader(new AudioReader(std::move(state)));
  AudioFormat& format = reader->format_;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  format.sample_rate = info.samplerate;
  format.channels = info.channels;
  format.frames = info.frames;
  format.kind = KindFor(subtype);
  const std::string encoding = FormatName(subtype);
  format.description = FormatName(info.format & SF_FORMAT_TYPEMASK) + ", " + encoding;
  if (subtype != SF_FORMAT_PCM_16 && subtype != SF_FORMAT_FLOAT) {
    format.conversion = encoding + " samples are processed as " +
                        (format.kind == SampleKind::kInt16 ? "16-bit integers" : "32-bit floats") +
                        " and written back as " + encoding;
  }
  return reader;
}

std::int64_t AudioReader::Read(void* samples, std::int64_t frames, std::string* error) {
  const sf_count_t read = format_.kind == SampleKind::kInt16
                              ? sf_readf_short(state_->file, static_cast<short*>(samples), frames)
                              : sf_readf_float(state_->file, static_cast<float*>(samples), frames);
  if (read < frames && sf_error(state_->file) != SF_ERR_NO_ERROR) {
    *error = std::string("read failed (") + sf_strerror(state_->file) + ")";
    return -1;
  }
  return read;
}

AudioWriter::AudioWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioWriter::~AudioWriter() = default;

std::unique_ptr<AudioWriter> AudioWriter::CreateLike(const fs::path& file, const AudioReader& model,
                                                     std::string* error) {
  auto state = OpenForWriting(file, model.state_->info, model.format().kind, error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(state)));
}

std::unique_ptr<AudioWriter> AudioWriter::CreatePcm16Wav(const fs::path& file, int sample_rate, int channels,
                                                         std::string* error) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  auto state = OpenForWriting(file, info, SampleKind::kInt16, error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(state)));
}

bool AudioWriter::Write(const void* samples, std::int64_t frames, std::string* error) {
  const sf_count_t written = state_->kind == SampleKind::kInt16
                                 ? sf_writef_short(state_->file, static_cast<const short*>(samples), frames)
                                 : sf_writef_float(state_->file, static_cast<const float*>(samples), frames);
  if (written != frames) {
    *error = std::string("write failed (") + sf_strerror(state_->file) + ")";
    return false;
  }
  return true;
}

bool AudioWriter::Finish(std::string* error) {
  SNDFILE* file = state_->file;
  state_->file = nullptr;
  if (sf_close(file) != 0) {
    *error = "closing the file failed";
    return false;
  }
  return true;
}

}  // namespace ostrel_host
