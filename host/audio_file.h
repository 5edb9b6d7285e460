// Audio files in and out. One implementation per build: libsndfile where it
// is available (audio_file_sndfile.cpp), else a small reader and writer of
// RIFF WAV (audio_file_riff.cpp), which the Windows build uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel_host {

namespace fs = std::filesystem;

// How samples travel between the file and the library: the two interleaved
// formats the host feeds it.
enum class SampleKind { kInt16, kFloat32 };

inline int BytesPerSample(SampleKind kind) { return kind == SampleKind::kInt16 ? 2 : 4; }

struct AudioFormat {
  int sample_rate = 0;
  int channels = 0;
  std::int64_t frames = 0;  // samples per channel
  SampleKind kind = SampleKind::kInt16;
  std::string description;  // container and encoding, for reports
  std::string conversion;   // empty, or how the file's samples are converted
};

// Which reader this build has, for the help text.
const char* AudioFileSupport();

class AudioReader {
 public:
  // Null, with `error` set to the problem (without the file name).
  static std::unique_ptr<AudioReader> Open(const fs::path& file, std::string* error);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const AudioFormat& format() const { return format_; }
  // Reads up to `frames` interleaved frames of format().kind into `samples`.
  // Returns the number read (0 at the end), or -1 with `error` set.
  std::int64_t Read(void* samples, std::int64_t frames, std::string* error);

  struct State;

 private:
  explicit AudioReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  AudioFormat format_;
  friend class AudioWriter;
};

class AudioWriter {
 public:
  // A new file in the same container and encoding as `model`'s, taking
  // samples of model.format().kind.
  static std::unique_ptr<AudioWriter> CreateLike(const fs::path& file, const AudioReader& model,
                                                 std::string* error);
  // Like CreateLike, but in the format the extension of `named` (the name
  // the file will have) asks for: the model's own for no extension or the
  // model's container; null, with `error` naming what this build writes,
  // for an extension it cannot write.
  static std::unique_ptr<AudioWriter> CreateNamed(const fs::path& file, const fs::path& named,
                                                  const AudioReader& model, std::string* error);
  // A 16-bit PCM WAV file taking kInt16 samples.
  static std::unique_ptr<AudioWriter> CreatePcm16Wav(const fs::path& file, int sample_rate, int channels,
                                                     std::string* error);
  // Closes without finishing when Finish was not called.
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  bool Write(const void* samples, std::int64_t frames, std::string* error);
  // Completes and closes the file.
  bool Finish(std::string* error);

  struct State;

 private:
  explicit AudioWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel_host
