#include "audio_contenders.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "direct_audio.h"
#include "host_library.h"

namespace ostrel_bench {
namespace {

AudioBlockInfo BlockFor(SampleKind kind, void* data) {
  AudioBlockInfo block{};
  block.channels = kChannels;
  block.bits_per_sample = kind == SampleKind::s16 ? 16 : 32;
  block.is_float = kind == SampleKind::flt ? 1 : 0;
  block.nb_samples = kBlockSamples;
  block.data = data;
  return block;
}

class LibraryAudio : public Contender {
 public:
  explicit LibraryAudio(const AudioCase& c, const char* write_back = nullptr)
      : case_(c),
        signal_(Signal(c.kind)),
        buffer_(signal_.block_bytes()),
        block_(BlockFor(c.kind, buffer_.data())) {
    if (write_back != nullptr) {
      option_taken_ = Library().SetOstrelOption(context_.get(), "audio_write_back", write_back) == 1;
    }
  }

  bool Run(int units) override {
    const HostExports& api = Library();
    int failures = option_taken_ ? 0 : 1;
    for (int i = 0; i < units; ++i) {
      signal_.CopyBlock(next_block_++, buffer_.data());
      failures += api.ProcessAudio(context_.get(), &block_, kSampleRate, kTempoPercent, case_.chain) != 1;
    }
    return failures == 0;
  }

  const std::vector<std::uint8_t>& block() const { return buffer_; }

 private:
  const AudioCase& case_;
  const ProgrammeSignal& signal_;
  std::vector<std::uint8_t> buffer_;
  AudioBlockInfo block_;
  HostContext context_;
  bool option_taken_ = true;
  std::size_t next_block_ = 0;
};

class DirectAudio : public Contender {
 public:
  explicit DirectAudio(const AudioCase& c)
      : signal_(Signal(c.kind)), buffer_(signal_.block_bytes()), loop_(c.kind, kTempoPercent, c.chain) {}

  bool ok() const { return loop_.ok(); }

  bool Run(int units) override {
    int failures = 0;
    for (int i = 0; i < units; ++i) {
      signal_.CopyBlock(next_block_++, buffer_.data());
      failures += loop_.Process(buffer_.data(), kBlockSamples) < 0;
    }
    return failures == 0;
  }

  const std::vector<std::uint8_t>& block() const { return buffer_; }

 private:
  const ProgrammeSignal& signal_;
  std::vector<std::uint8_t> buffer_;
  DirectAudioLoop loop_;
  std::size_t next_block_ = 0;
};

// The ratio only means something when both sides do the same job: the first
// blocks must come back byte for byte alike.
bool SidesAgree(const AudioCase& c) {
  LibraryAudio library(c);
  DirectAudio direct(c);
  if (!direct.ok()) return false;
  for (int n = 0; n < 64; ++n) {
    if (!library.Run(1) || !direct.Run(1)) return false;
    if (library.block() != direct.block()) {
      std::fprintf(stderr, "ostrel_bench: %s: block %d differs between the library and the direct loop\n",
                   AudioContest(c).c_str(), n);
      return false;
    }
  }
  return true;
}

}  // namespace

const ProgrammeSignal& Signal(SampleKind kind) {
  static const ProgrammeSignal s16(SampleKind::s16);
  static const ProgrammeSignal flt(SampleKind::flt);
  return kind == SampleKind::s16 ? s16 : flt;
}

std::unique_ptr<Contender> MakeLibraryAudio(const AudioCase& c, const char* write_back) {
  return std::make_unique<LibraryAudio>(c, write_back);
}

std::unique_ptr<Contender> MakeDirectAudio(const AudioCase& c) {
  static bool agreed[std::size(kAudioCases)] = {};
  const std::size_t index = std::size_t(&c - kAudioCases);
  if (!agreed[index] && !SidesAgree(c)) return nullptr;
  agreed[index] = true;
  auto direct = std::make_unique<DirectAudio>(c);
  if (!direct->ok()) return nullptr;
  return direct;
}

}  // namespace ostrel_bench
