#include "direct_audio.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace ostrel_bench {
namespace {

template <int kFrameBytes>
void Spread(std::uint8_t* block, int block_samples, const std::uint8_t* output, int output_samples) {
  const int whole = output_samples / block_samples;
  const int fraction = output_samples % block_samples;
  int index = 0;
  int carried = 0;
  for (int i = 0; i < block_samples; ++i) {
    std::memcpy(block + std::size_t(i) * kFrameBytes, output + std::size_t(index) * kFrameBytes, kFrameBytes);
    index += whole;
    carried += fraction;
    if (carried >= block_samples) {
      carried -= block_samples;
      ++index;
    }
  }
}

// An instance named after its filter, initialised from an option string, as
// the library creates atempo, aformat and chain filters.
AVFilterContext* AddFilter(AVFilterGraph* graph, const char* name, const char* options) {
  const AVFilter* filter = avfilter_get_by_name(name);
  if (filter == nullptr) return nullptr;
  AVFilterContext* instance = avfilter_graph_alloc_filter(graph, filter, name);
  if (instance == nullptr) return nullptr;
  if (avfilter_init_str(instance, options) < 0) return nullptr;
  return instance;
}

}  // namespace

void SpreadOutput(std::uint8_t* block, int block_samples, const std::uint8_t* output, int output_samples,
                  int bytes_per_frame) {
  if (output_samples == block_samples) {
    std::memcpy(block, output, std::size_t(block_samples) * bytes_per_frame);
    return;
  }
  switch (bytes_per_frame) {
    case 4:
      return Spread<4>(block, block_samples, output, output_samples);
    case 8:
      return Spread<8>(block, block_samples, output, output_samples);
    default:
      for (int i = 0; i < block_samples; ++i) {
        const std::int64_t index = std::int64_t{i} * output_samples / block_samples;
        std::memcpy(block + std::size_t(i) * bytes_per_frame, output + index * bytes_per_frame,
                    std::size_t(bytes_per_frame));
      }
  }
}

DirectAudioLoop::DirectAudioLoop(SampleKind kind, int tempo_percent, const std::string& chain) {
  ok_ = Build(kind, tempo_percent, chain);
}

bool DirectAudioLoop::Build(SampleKind kind, int tempo_percent, const std::string& chain) {
  format_ = kind == SampleKind::s16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
  channel_layout_ = static_cast<std::uint64_t>(av_get_default_channel_layout(kChannels));
  bytes_per_frame_ = av_get_bytes_per_sample(format_) * kChannels;

  const ostrel_direct::DirectAudioFormat format{format_, kChannels, kSampleRate};
  ostrel_direct::DirectGraph direct(LinkedFunctions());
  AVFilterContext* tempo = nullptr;
  bool built = ostrel_direct::CreateTempoGraphEnds(LinkedFunctions(), format, tempo_percent / 100.0, &direct,
                                                   &tempo) >= 0;
  AVFilterContext* previous = direct.source;
  std::size_t start = 0;
  while (built && start < chain.size()) {
    std::size_t end = chain.find(',', start);
    if (end == std::string::npos) end = chain.size();
    const std::string item = chain.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = item.find('=');
    AVFilterContext* filter =
        equals == std::string::npos
            ? nullptr
            : AddFilter(direct.graph, item.substr(0, equals).c_str(), item.substr(equals + 1).c_str());
    built = filter != nullptr && avfilter_link(previous, 0, filter, 0) >= 0;
    previous = filter;
  }
  ostrel_direct::DirectStep failed;
  built = built && ostrel_direct::FinishTempoGraph(LinkedFunctions(), format, &direct, previous, tempo, &failed) >= 0;
  TakeDirectGraph(&direct, &graph_, &source_, &sink_);
  return built;
}

int DirectAudioLoop::Process(void* block, int nb_samples) {
  FramePtr input(av_frame_alloc());
  if (input == nullptr) return -1;
  input->channel_layout = channel_layout_;
  input->channels = kChannels;
  input->sample_rate = kSampleRate;
  input->nb_samples = nb_samples;
  input->format = format_;
  const int size = nb_samples * bytes_per_frame_;
  if (avcodec_fill_audio_frame(input.get(), kChannels, format_, static_cast<const std::uint8_t*>(block), size,
                               16) < 0) {
    return -1;
  }
  if (av_buffersrc_write_frame(source_, input.get()) < 0) return -1;

  FramePtr output(av_frame_alloc());
  if (output == nullptr) return -1;
  const int pulled = av_buffersink_get_frame(sink_, output.get());
  if (pulled == AVERROR(EAGAIN)) return 0;
  if (pulled < 0 || output->nb_samples <= 0) return -1;
  SpreadOutput(static_cast<std::uint8_t*>(block), nb_samples, output->extended_data[0], output->nb_samples,
               bytes_per_frame_);
  return 1;
}

}  // namespace ostrel_bench
