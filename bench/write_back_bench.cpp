// The audio write-back alone: the library's own function on one block, next
// to memcpy of the same bytes and to the plain mapping with a division per
// sample.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio_write_back.h"
#include "audio/pitch_resampler.h"
#include "contest.h"
#include "rows.h"

namespace ostrel_bench {
namespace {

// Calls per turn: tens of microseconds even for memcpy.
constexpr int kCallsPerTurn = 512;

// Page-aligned buffers. On this class of machine glibc's memcpy of 4 KiB
// runs some 25 times slower when the destination sits a few dozen bytes past
// the source modulo 4096; fixed alignment keeps every run on the same path.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size)
      : size_(size),
        data_(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage))) {}
  ~PageBuffer() { std::free(data_); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kPage = 4096;
  std::size_t size_;
  std::uint8_t* data_;
};

class WriteBack : public Contender {
 public:
  explicit WriteBack(int output_samples, int source_samples)
      : output_samples_(output_samples),
        output_(std::size_t(source_samples) * kWriteBackFrameBytes),
        block_(std::size_t(kBlockSamples) * kWriteBackFrameBytes) {
    for (std::size_t i = 0; i < output_.size(); ++i) output_.data()[i] = std::uint8_t(i * 7 + 3);
  }

 protected:
  int output_samples_;
  PageBuffer output_;
  PageBuffer block_;
  int block_samples_ = kBlockSamples;
};

class LibraryWriteBack : public WriteBack {
 public:
  explicit LibraryWriteBack(int m) : WriteBack(m, m) {}
  bool Run(int units) override {
    for (int i = 0; i < units; ++i) {
      // Opaque sizes, as the library sees them at run time.
      benchmark::DoNotOptimize(block_samples_);
      benchmark::DoNotOptimize(output_samples_);
      ostrel::WriteBackSamples(block_.data(), block_samples_, output_.data(), output_samples_,
                               kWriteBackFrameBytes);
      benchmark::ClobberMemory();
    }
    return true;
  }
};

// "resample": M stereo 16-bit frames into the resampler, a block out, at
// the tempo that makes M of N.
class ResampleWriteBack : public WriteBack {
 public:
  explicit ResampleWriteBack(int m)
      : WriteBack(m, m), resampler_(ostrel::CreatePitchResampler(2)), tempo_(double(kBlockSamples) / m) {}
  ~ResampleWriteBack() override { ostrel::DestroyPitchResampler(resampler_); }
  bool Run(int units) override {
    if (resampler_ == nullptr) return false;
    for (int i = 0; i < units; ++i) {
      benchmark::DoNotOptimize(output_samples_);
      if (!ostrel::FeedPitchResampler(*resampler_, ostrel::PcmFormat::kS16, output_.data(), output_samples_)) {
        return false;
      }
      ostrel::WritePitchBlock(*resampler_, ostrel::PcmFormat::kS16, block_.data(), block_samples_, tempo_);
      benchmark::ClobberMemory();
    }
    return true;
  }

 private:
  ostrel::PitchResampler* resampler_;
  double tempo_;
};

// The block's bytes from a source as long as the block.
class MemcpyWriteBack : public WriteBack {
 public:
  MemcpyWriteBack() : WriteBack(kBlockSamples, kBlockSamples) {}
  bool Run(int units) override {
    std::size_t bytes = block_.size();
    for (int i = 0; i < units; ++i) {
      benchmark::DoNotOptimize(bytes);
      std::memcpy(block_.data(), output_.data(), bytes);
      benchmark::ClobberMemory();
    }
    return true;
  }
};

class DivisionWriteBack : public WriteBack {
 public:
  explicit DivisionWriteBack(int m) : WriteBack(m, m) {}
  bool Run(int units) override {
    for (int u = 0; u < units; ++u) {
      benchmark::DoNotOptimize(block_samples_);
      benchmark::DoNotOptimize(output_samples_);
      for (int i = 0; i < block_samples_; ++i) {
        const std::int64_t index = std::int64_t{i} * output_samples_ / block_samples_;
        std::memcpy(block_.data() + std::size_t(i) * kWriteBackFrameBytes,
                    output_.data() + index * kWriteBackFrameBytes, kWriteBackFrameBytes);
      }
      benchmark::ClobberMemory();
    }
    return true;
  }
};

}  // namespace

void RegisterWriteBackContests() {
  for (int m : kWriteBackOutputs) {
    RegisterContest({WriteBackContest(m), kCallsPerTurn, kCallsPerTurn, [m] {
                       std::vector<Entrant> entrants;
                       entrants.push_back({"library", std::make_unique<LibraryWriteBack>(m)});
                       entrants.push_back({"memcpy", std::make_unique<MemcpyWriteBack>()});
                       entrants.push_back({"division", std::make_unique<DivisionWriteBack>(m)});
                       entrants.push_back({"resample", std::make_unique<ResampleWriteBack>(m)});
                       return entrants;
                     }});
  }
}

}  // namespace ostrel_bench
