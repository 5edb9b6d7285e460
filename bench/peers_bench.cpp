// The same job done by peer libraries: pitch scaled by 1/1.5 at constant
// duration, on the same float blocks of the same signal, block in, block out.
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <vector>

#include "audio_contenders.h"
#include "contest.h"

namespace ostrel_bench {
namespace {

constexpr double kPitchScale = 100.0 / kTempoPercent;
// Rubber Band's real-time latency is a few thousand samples; the clock starts
// once output flows.
constexpr int kWarmUpBlocks = 32;

class SoundTouchPitch : public Contender {
 public:
  SoundTouchPitch() : block_(std::size_t(kBlockSamples) * kChannels) {
    touch_.setSampleRate(kSampleRate);
    touch_.setChannels(kChannels);
    touch_.setPitch(kPitchScale);
  }

  bool Run(int units) override {
    for (int i = 0; i < units; ++i) {
      Signal(SampleKind::flt).CopyBlock(next_block_++, block_.data());
      touch_.putSamples(block_.data(), kBlockSamples);
      touch_.receiveSamples(block_.data(), kBlockSamples);
    }
    return true;
  }

 private:
  soundtouch::SoundTouch touch_;
  std::vector<float> block_;
  std::size_t next_block_ = 0;
};

class RubberBandPitch : public Contender {
 public:
  explicit RubberBandPitch(RubberBand::RubberBandStretcher::Options engine)
      : stretcher_(kSampleRate, kChannels, RubberBand::RubberBandStretcher::OptionProcessRealTime | engine,
                   1.0, kPitchScale),
        block_(std::size_t(kBlockSamples) * kChannels) {
    stretcher_.setMaxProcessSize(kBlockSamples);
    for (int c = 0; c < kChannels; ++c) {
      planar_[c].resize(kBlockSamples);
      planes_[c] = planar_[c].data();
    }
  }

  int engine_version() const { return stretcher_.getEngineVersion(); }
  std::size_t produced() const { return produced_; }

  // The host's interleaved block is split into planes, stretched, and what
  // comes out is interleaved back over it.
  bool Run(int units) override {
    for (int u = 0; u < units; ++u) {
      Signal(SampleKind::flt).CopyBlock(next_block_++, block_.data());
      for (int i = 0; i < kBlockSamples; ++i) {
        for (int c = 0; c < kChannels; ++c) planar_[c][i] = block_[std::size_t(i) * kChannels + c];
      }
      stretcher_.process(planes_, kBlockSamples, false);
      const int ready = stretcher_.available();
      const std::size_t got =
          stretcher_.retrieve(planes_, std::size_t(ready < kBlockSamples ? ready : kBlockSamples));
      for (std::size_t i = 0; i < got; ++i) {
        for (int c = 0; c < kChannels; ++c) block_[i * kChannels + c] = planar_[c][i];
      }
      produced_ += got;
    }
    return true;
  }

 private:
  RubberBand::RubberBandStretcher stretcher_;
  std::vector<float> block_;
  std::vector<float> planar_[kChannels];
  float* planes_[kChannels];
  std::size_t next_block_ = 0;
  std::size_t produced_ = 0;
};

std::unique_ptr<Contender> MakeRubberBand(RubberBand::RubberBandStretcher::Options engine, int version) {
  auto stretcher = std::make_unique<RubberBandPitch>(engine);
  // The finer engine came with Rubber Band 3; an older library would quietly
  // run the faster one.
  if (stretcher->engine_version() != version) return nullptr;
  return stretcher;
}

}  // namespace

void RegisterPeerContests() {
  using RubberBand::RubberBandStretcher;
  RegisterContest({PeerContest("soundtouch"), 16, kWarmUpBlocks, [] {
                     std::vector<Entrant> entrants;
                     entrants.push_back({"library", MakeLibraryAudio(kPeerCase)});
                     entrants.push_back({"direct", MakeDirectAudio(kPeerCase)});
                     entrants.push_back({"soundtouch", std::make_unique<SoundTouchPitch>()});
                     return entrants;
                   }});
  RegisterContest(
      {PeerContest("rubberband_r2"), 4, kWarmUpBlocks, [] {
         std::vector<Entrant> entrants;
         entrants.push_back({"library", MakeLibraryAudio(kPeerCase)});
         entrants.push_back({"rubberband_r2", MakeRubberBand(RubberBandStretcher::OptionEngineFaster, 2)});
         return entrants;
       }});
  RegisterContest(
      {PeerContest("rubberband_r3"), 4, kWarmUpBlocks, [] {
         std::vector<Entrant> entrants;
         entrants.push_back({"library", MakeLibraryAudio(kPeerCase)});
         entrants.push_back({"rubberband_r3", MakeRubberBand(RubberBandStretcher::OptionEngineFiner, 3)});
         return entrants;
       }});
}

}  // namespace ostrel_bench
