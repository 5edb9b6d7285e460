#include "reference_audio.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shared_direct.h"

namespace ostrel_test {

struct ReferenceTempoGraph::Impl {
  const ostrel_direct::DirectFunctions& f = SharedDirectFunctions();
  ostrel_direct::DirectGraph graph{f};
  ostrel_direct::DirectAudioFormat format{};
  AVFilterContext* tempo_filter = nullptr;
  std::int64_t samples_pushed = 0;

  AVFilterContext* Create(const char* filter, const char* instance, const char* args) {
    AVFilterContext* context = f.avfilter_graph_alloc_filter(graph.graph, f.avfilter_get_by_name(filter), instance);
    if (context == nullptr || f.avfilter_init_str(context, args) < 0) {
      throw std::runtime_error(std::string("reference graph: ") + filter + "=" + (args ? args : ""));
    }
    return context;
  }
};

ReferenceTempoGraph::ReferenceTempoGraph(int sample_fmt, int channels, int sample_rate, double tempo,
                                         const std::vector<ChainFilter>& chain, int frame_size)
    : impl_(new Impl) {
  Impl& g = *impl_;
  g.format = {static_cast<AVSampleFormat>(sample_fmt), channels, sample_rate};
  AVFilterContext* atempo = nullptr;
  if (ostrel_direct::CreateTempoGraphEnds(g.f, g.format, tempo, &g.graph, &atempo) < 0) {
    throw std::runtime_error("reference graph: the tempo graph's ends");
  }
  g.tempo_filter = atempo;
  AVFilterContext* previous = g.graph.source;
  for (const ChainFilter& filter : chain) {
    AVFilterContext* next = g.Create(filter.name.c_str(), filter.name.c_str(), filter.options.c_str());
    if (g.f.avfilter_link(previous, 0, next, 0) < 0) return;
    previous = next;
  }
  if (frame_size > 0) {
    // The cut reads the block's own format, so the aformat goes before it
    // (the one FinishTempoGraph adds after it then converts nothing).
    std::vector<std::pair<const char*, std::string>> stages;
    char args[160];
    if (!chain.empty()) {
      std::snprintf(args, sizeof args, "sample_fmts=%s:sample_rates=%d:channel_layouts=0x%llx",
                    g.f.av_get_sample_fmt_name(g.format.sample_fmt), sample_rate,
                    static_cast<unsigned long long>(g.f.av_get_default_channel_layout(channels)));
      stages.emplace_back("aformat", args);
    }
    std::snprintf(args, sizeof args, "nb_out_samples=%d:pad=0", frame_size);
    stages.emplace_back("asetnsamples", args);
    for (const auto& stage : stages) {
      AVFilterContext* next = g.Create(stage.first, (std::string("cut_") + stage.first).c_str(), stage.second.c_str());
      if (g.f.avfilter_link(previous, 0, next, 0) < 0) return;
      previous = next;
    }
  }
  ostrel_direct::DirectStep failed;
  ok_ = ostrel_direct::FinishTempoGraph(g.f, g.format, &g.graph, previous, atempo, &failed) >= 0;
}

ReferenceTempoGraph::~ReferenceTempoGraph() { delete impl_; }

bool ReferenceTempoGraph::SendTempo(double tempo) {
  char args[64];
  std::snprintf(args, sizeof args, "%f", tempo);
  return impl_->f.avfilter_process_command(impl_->tempo_filter, "tempo", args, nullptr, 0, 0) >= 0;
}

std::vector<std::uint8_t> ReferenceTempoGraph::Process(const std::vector<std::uint8_t>& block,
                                                       int nb_samples) {
  Impl& g = *impl_;
  const ostrel_direct::DirectFunctions& f = g.f;
  const int channels = g.format.channels;
  AVFrame* in = f.av_frame_alloc();
  in->channel_layout = static_cast<std::uint64_t>(f.av_get_default_channel_layout(channels));
  in->channels = channels;
  in->sample_rate = g.format.sample_rate;
  in->nb_samples = nb_samples;
  in->format = g.format.sample_fmt;
  // Samples pushed so far in the source's time base of 1/rate, as FFmpeg's own
  // programs stamp frames before a graph.
  in->pts = g.samples_pushed;
  g.samples_pushed += nb_samples;
  // The frame points into the block and holds no buffer, so the source takes
  // a copy. Alignment 1 describes blocks of any byte count, as the library's.
  if (f.avcodec_fill_audio_frame(in, channels, g.format.sample_fmt, block.data(), static_cast<int>(block.size()),
                                 1) < 0 ||
      f.av_buffersrc_add_frame(g.graph.source, in) < 0) {
    f.av_frame_free(&in);
    throw std::runtime_error("reference graph: push failed");
  }
  f.av_frame_free(&in);

  AVFrame* out = f.av_frame_alloc();
  std::vector<std::uint8_t> result = block;
  if (f.av_buffersink_get_frame(g.graph.sink, out) >= 0) {
    const int frame_bytes = f.av_get_bytes_per_sample(g.format.sample_fmt) * channels;
    for (int i = 0; i < nb_samples; ++i) {
      const long long source_index = static_cast<long long>(i) * out->nb_samples / nb_samples;
      for (int b = 0; b < frame_bytes; ++b) {
        result[static_cast<std::size_t>(i) * frame_bytes + b] =
            out->extended_data[0][source_index * frame_bytes + b];
      }
    }
  }
  f.av_frame_free(&out);
  return result;
}

}  // namespace ostrel_test
