#include "audio/audio_rates.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

// Every rate of a "|"-separated list, read as aformat reads it (strtol into
// an int). A rate aformat cannot parse makes it reject the whole item, which
// is then skipped like any rejected item.
bool EveryListedRateTaken(const char* list) {
  bool taken = true;
  for (const char* item = list; *item != '\0';) {
    const int rate = static_cast<int>(std::strtol(item, nullptr, 0));
    if (rate <= 0) return true;
    if (!RateTaken(rate)) taken = false;
    const char* separator = std::strchr(item, '|');
    if (separator == nullptr) break;
    item = separator + 1;
  }
  return taken;
}

constexpr int kMostShorthand = 32;

// The names positional values take, in the filter's declared order: one per
// option field, constants and aliases of the same field left out.
void ReadShorthand(void* options, const char* (&shorthand)[kMostShorthand + 1]) {
  const CodecEntryPoints& codec = Codec();
  int count = 0;
  int last_offset = -1;
  for (const AVOption* option = codec.av_opt_next(options, nullptr); option != nullptr && count < kMostShorthand;
       option = codec.av_opt_next(options, option)) {
    if (option->type == AV_OPT_TYPE_CONST || option->offset == last_offset) continue;
    last_offset = option->offset;
    shorthand[count++] = option->name;
  }
}

}  // namespace

bool RateTaken(long long rate) { return rate >= kLowestChainRate && rate <= kHighestSampleRate; }

bool ListedRatesTaken(AVFilterGraph* graph, const char* filter_name, const char* options) {
  const CodecEntryPoints& codec = Codec();
  const AVFilter* filter = codec.avfilter_get_by_name(filter_name);
  if (filter == nullptr || filter->priv_class == nullptr) return true;
  const AVClass* filter_class = filter->priv_class;
  const AVOption* list_option =
      codec.av_opt_find(&filter_class, "sample_rates", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (list_option == nullptr || list_option->type != AV_OPT_TYPE_STRING) return true;

  AVFilterContext* scratch = codec.avfilter_graph_alloc_filter(graph, filter, "rate-check");
  if (scratch == nullptr) return true;
  const char* shorthand[kMostShorthand + 1] = {};
  ReadShorthand(scratch->priv, shorthand);
  bool taken = true;
  std::uint8_t* list = nullptr;
  if (codec.av_opt_set_from_string(scratch->priv, options, shorthand, "=", ":") >= 0 &&
      codec.av_opt_get(scratch->priv, "sample_rates", 0, &list) >= 0 && list != nullptr) {
    taken = EveryListedRateTaken(reinterpret_cast<const char*>(list));
  }
  codec.av_free(list);
  codec.avfilter_free(scratch);
  return taken;
}

bool NamedRatesTaken(AVFilterContext* instance) {
  for (const char* name : {"sample_rate", "osr"}) {
    std::int64_t rate = 0;
    if (Codec().av_opt_get_int(instance, name, AV_OPT_SEARCH_CHILDREN, &rate) < 0) continue;
    if (rate != 0 && !RateTaken(rate)) return false;
  }
  return true;
}

}  // namespace ostrel
