#include "cases.h"

#include <map>

namespace census {
namespace {

enum Mark { kNone = 0, kTimeBased = 1, kFlow = 2, kStaple = 4, kHolds = 8 };

struct OptionSet {
  const char* filter;
  Path path;
  const char* text;
  const char* note;
  int marks;
};

// Filters that need options to build, or to do anything at all, and the
// graphs players build around them. Texts are what a host passes: graph
// syntax for video, name=options items for audio.
const OptionSet kOptionSets[] = {
    // The flow cases: output that does not follow one frame in, one out.
    {"yadif", Path::video, "yadif=mode=1", "double-rate deinterlace", kFlow},
    {"tinterlace", Path::video, "tinterlace=mode=interlacex2", "double rate", kFlow},
    {"separatefields", Path::video, "separatefields", "double rate, half height", kFlow},
    {"trim", Path::video, "trim=end_frame=5", "ends the stream after 5 frames", kFlow},
    {"loop", Path::video, "loop=loop=-1:size=25", "loops 25 frames for ever, stops taking input", kFlow},
    {"fps", Path::video, "fps=12", "25 to 12 frames a second", kFlow | kTimeBased},
    {"fps", Path::video, "fps=50", "25 to 50 frames a second", kFlow | kTimeBased},
    {"select", Path::video, "select=lt(t\\,1)", "the first second only", kFlow | kTimeBased},
    {"fade", Path::video, "fade=in:0:25", "fades in over 25 frames", kFlow | kTimeBased},
    {"hue", Path::video, "hue=H=PI*t", "hue turning with time", kFlow | kTimeBased},
    {"atrim", Path::audio, "atrim=end_sample=8192", "ends the stream after 8192 samples", kFlow},
    {"aloop", Path::audio, "aloop=loop=-1:size=4096", "loops 4096 samples for ever, stops taking input", kFlow},
    {"afade", Path::audio, "afade=t=in:d=1", "fades in over a second", kFlow | kTimeBased},

    // Video.
    {"crop", Path::video, "crop=320:240:16:16", "a smaller picture", kStaple},
    {"crop", Path::video, "crop=iw-32:ih-32", "a border cut off", kNone},
    {"scale", Path::video, "scale=320:180", "down", kStaple},
    {"scale", Path::video, "scale=1280:720", "up: fitted back into the frame", kNone},
    {"pad", Path::video, "pad=iw+32:ih+32:16:16", "a border: fitted into the frame", kNone},
    {"eq", Path::video, "eq=contrast=1.2:brightness=0.05:saturation=1.3", "", kStaple},
    {"hue", Path::video, "hue=s=0", "grey", kNone},
    {"rotate", Path::video, "rotate=PI/6", "", kNone},
    {"lutyuv", Path::video, "lutyuv=y=negval", "", kNone},
    {"drawbox", Path::video, "drawbox=x=20:y=20:w=200:h=100:color=red@0.5:t=fill", "", kStaple},
    {"drawgrid", Path::video, "drawgrid=w=32:h=32:t=2:c=white", "", kNone},
    {"delogo", Path::video, "delogo=x=20:y=20:w=100:h=50", "", kStaple},
    {"colormatrix", Path::video, "colormatrix=bt601:bt709", "", kNone},
    {"colorspace", Path::video, "colorspace=all=bt709:iall=bt601-6-625", "", kNone},
    {"format", Path::video, "format=yuv420p", "", kNone},
    {"format", Path::video, "format=gray", "", kNone},
    {"noformat", Path::video, "noformat=yuv444p", "", kNone},
    {"geq", Path::video, "geq=lum='255-lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)'", "", kNone},
    {"metadata", Path::video, "metadata=mode=add:key=census:value=1", "", kNone},
    {"extractplanes", Path::video, "extractplanes=y", "", kNone},
    {"alphaextract", Path::video, "format=yuva420p,alphaextract", "", kNone},
    {"sendcmd", Path::video, "sendcmd=c='0.0 hue s 0',hue", "a command at 0 s", kNone},
    {"fps", Path::video, "fps=30", "25 to 30 frames a second", kTimeBased},
    {"framerate", Path::video, "framerate=fps=50", "interpolated to 50", kTimeBased},
    {"select", Path::video, "select='not(mod(n,2))'", "every other frame", kNone},
    {"framestep", Path::video, "framestep=step=2", "every other frame", kNone},
    {"tpad", Path::video, "tpad=start=10", "10 frames added at the start", kNone},
    {"loop", Path::video, "loop=loop=2:size=10", "the first 10 frames twice more", kNone},
    {"tblend", Path::video, "tblend=all_mode=average", "", kNone},
    {"bwdif", Path::video, "bwdif=mode=send_frame", "one frame per frame", kNone},
    {"yadif", Path::video, "yadif", "one frame per frame", kStaple},
    {"hqdn3d", Path::video, "hqdn3d", "", kStaple},
    {"unsharp", Path::video, "unsharp", "", kStaple},
    {"hflip", Path::video, "hflip", "", kStaple},
    {"overlay", Path::video, "[in]split[a][b];[b]scale=160:90[p];[a][p]overlay=x=20:y=20[out]",
     "picture in picture", kStaple},
    {"hstack", Path::video, "[in]split[a][b];[b]hflip[c];[a][c]hstack,scale=640:360[out]",
     "side by side", kNone},
    {"blend", Path::video, "[in]split[a][b];[b]hflip[c];[a][c]blend=all_mode=average[out]", "", kNone},
    {"haldclut", Path::video, "haldclutsrc=8[c];[in][c]haldclut[out]", "", kNone},
    {"paletteuse", Path::video,
     "[in]split[a][b];[b]palettegen=stats_mode=single[p];[a][p]paletteuse=new=1[out]", "", kNone},
    // Filters of the libraries linked into the bundle. drawtext, ass and
    // subtitles need a font or a file: the placeholders stand for the bundled
    // font and the census's own subtitle files (case_files.h).
    {"drawtext", Path::video, "drawtext=fontfile={font}:text=Ostrel:fontsize=32:fontcolor=white:x=20:y=20",
     "a caption in the bundled font", kStaple},
    {"ass", Path::video, "ass=filename={ass}:fontsdir={fonts}", "an .ass script in the bundled font", kStaple},
    {"subtitles", Path::video, "subtitles=filename={srt}:fontsdir={fonts}:force_style='FontName=DejaVu Sans'",
     "an .srt file in the bundled font", kStaple},
    {"zscale", Path::video, "zscale=w=320:h=180", "down, with zimg", kNone},
    {"zscale", Path::video,
     "zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100:p=bt2020,format=gbrpf32le,"
     "zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
     "HDR (PQ, BT.2020) tone-mapped to BT.709", kNone},
    // Defaults that need a word of explanation.
    {"reverse", Path::video, "reverse", "holds every frame until the stream ends", kHolds},
    {"palettegen", Path::video, "palettegen", "gives its palette when the stream ends", kNone},
    {"concat", Path::video, "[in]split=2[i0][i1];[i0][i1]concat[out]",
     "the second segment waits for the first to end", kHolds},
    // FFmpeg's own faults, kept so that the table shows whether they still
    // happen in this bundle.
    {"tblend", Path::video, "tblend=all_mode=average,pad=iw+64:ih:32:0", "", kNone},
    {"tpad", Path::video, "trim=start_frame=3:end_frame=2,tpad=stop_mode=clone:stop=3", "", kNone},
    {"vstack", Path::video, "[in]scale=iw:ih-1,split[a][b];[a][b]vstack,vflip[out]", "", kNone},

    // Audio.
    {"volume", Path::audio, "volume=volume=0.5", "", kStaple},
    {"equalizer", Path::audio, "equalizer=f=1000:t=q:w=1:g=-6", "", kStaple},
    {"highpass", Path::audio, "highpass=f=200", "", kStaple},
    {"lowpass", Path::audio, "lowpass=f=3000", "", kNone},
    {"bass", Path::audio, "bass=g=6", "", kNone},
    {"treble", Path::audio, "treble=g=-3", "", kNone},
    {"aecho", Path::audio, "aecho=0.8:0.9:1000:0.3", "", kStaple},
    {"chorus", Path::audio, "chorus=0.5:0.9:50:0.4:0.25:2", "", kNone},
    {"pan", Path::audio, "pan=stereo|c0=c1|c1=c0", "channels swapped", kStaple},
    {"channelmap", Path::audio, "channelmap=map=1|0:channel_layout=stereo", "channels swapped", kNone},
    {"loudnorm", Path::audio, "loudnorm=I=-16:TP=-1.5:LRA=11", "", kStaple},
    {"compand", Path::audio, "compand=attacks=0.1:decays=0.3:points=-80/-80|-20/-15|0/-10", "", kNone},
    {"aresample", Path::audio, "aresample=48000", "resampled, and converted back", kNone},
    {"asetrate", Path::audio, "asetrate=48000", "relabelled: pitch up", kNone},
    {"aresample", Path::audio, "aresample=48000:resampler=soxr", "with soxr, and converted back", kNone},
    {"rubberband", Path::audio, "rubberband=pitch=1.2", "pitch up at the same length", kNone},
    {"atempo", Path::audio, "atempo=tempo=1.25", "a tempo inside the chain", kNone},
    {"asetnsamples", Path::audio, "asetnsamples=n=256", "small frames", kNone},
    {"afade", Path::audio, "afade=t=out:st=2:d=1", "fades out after 2 s", kNone},
    {"aeval", Path::audio, "aeval=exprs=val(0)*0.5|val(1)*0.5", "", kNone},
    {"amix", Path::audio, "amix=inputs=1", "one input", kNone},
    {"amerge", Path::audio, "amerge=inputs=1", "one input", kNone},
    {"asplit", Path::audio, "asplit=outputs=1", "one output", kNone},
    {"join", Path::audio, "join=inputs=1:channel_layout=stereo", "one input", kNone},
    {"ainterleave", Path::audio, "ainterleave=nb_inputs=1", "one input", kNone},
    {"silenceremove", Path::audio,
     "silenceremove=stop_periods=-1:stop_duration=0.5:stop_threshold=-50dB", "", kNone},
    {"drmeter", Path::audio, "aeval=exprs=val(0)*(0/0)|val(1)*(0/0),drmeter=threads=1",
     "NaN samples", kNone},
    {"asendcmd", Path::audio, "asendcmd=c='0.0 volume volume 0.5',volume=volume=1",
     "a command at 0 s", kNone},
};

bool HasAudio(const FilterInfo& info) { return info.audio_inputs + info.audio_outputs > 0; }
bool HasVideo(const FilterInfo& info) { return info.video_inputs + info.video_outputs > 0; }

// Why the filter's name alone is not the whole case, for the table's notes.
std::string Role(const FilterInfo& info) {
  if (!info.pads_known) return "its defaults do not build: " + info.defaults_error;
  if (info.inputs() == 0) return "source";
  if (info.outputs() == 0) return "sink";
  if (HasAudio(info) && HasVideo(info)) {
    return info.audio_inputs > 0 ? "audio in, video out: no path carries both"
                                 : "video in, audio out: no path carries both";
  }
  if (info.inputs() > 1 || info.outputs() > 1) {
    return std::to_string(info.inputs()) + " inputs, " + std::to_string(info.outputs()) + " outputs";
  }
  return {};
}

// The filter's defaults as a host would name them.
Case Defaults(const FilterInfo& info) {
  Case c;
  c.filter = info.name;
  c.origin = "defaults";
  c.role = Role(info);
  if (HasAudio(info) && (info.audio_inputs > 0 || !HasVideo(info))) {
    // A chain item is name=options: the context's own option leaves the
    // filter's at their defaults. Sources and filters of several pads run
    // too, to show the library refuses them.
    c.path = Path::audio;
    c.text = info.name + "=threads=1";
    return c;
  }
  c.path = Path::video;
  c.text = info.name;
  if (!info.pads_known || HasAudio(info)) return c;
  if (info.inputs() == 0 && info.outputs() == 1) {
    // A source laid over the host's picture.
    c.text = info.name + "[s];[in][s]overlay[out]";
    c.origin = "wired";
  } else if (info.inputs() > 1 || info.outputs() > 1) {
    // The host's frame split to every input, the first output to the host,
    // the others to nullsink.
    std::string text = "[in]";
    if (info.video_inputs > 1) {
      text += "split=" + std::to_string(info.video_inputs);
      for (int i = 0; i < info.video_inputs; ++i) text += "[i" + std::to_string(i) + "]";
      text += ";";
      for (int i = 0; i < info.video_inputs; ++i) text += "[i" + std::to_string(i) + "]";
    }
    text += info.name + "[out]";
    for (int i = 1; i < info.video_outputs; ++i) text += "[o" + std::to_string(i) + "]";
    for (int i = 1; i < info.video_outputs; ++i) text += ";[o" + std::to_string(i) + "]nullsink";
    c.text = text;
    c.origin = "wired";
  } else {
    c.text = info.name;
  }
  return c;
}

}  // namespace

Plan FullPlan(const std::vector<FilterInfo>& filters) {
  std::multimap<std::string, const OptionSet*> sets;
  for (const OptionSet& set : kOptionSets) sets.emplace(set.filter, &set);
  std::map<std::string, const FilterInfo*> present;
  for (const FilterInfo& info : filters) present[info.name] = &info;
  Plan plan;
  for (const OptionSet& set : kOptionSets) {
    if (present.count(set.filter) == 0) plan.absent.push_back({set.filter, set.text});
  }
  for (const FilterInfo& info : filters) {
    const auto range = sets.equal_range(info.name);
    const Case defaults = Defaults(info);
    bool defaults_listed = false;
    for (auto it = range.first; it != range.second; ++it) {
      defaults_listed = defaults_listed || defaults.text == it->second->text;
    }
    if (!defaults_listed) plan.cases.push_back(defaults);
    for (auto it = range.first; it != range.second; ++it) {
      const OptionSet& set = *it->second;
      Case c = defaults.text == set.text ? defaults : Case{};
      c.filter = info.name;
      c.path = set.path;
      c.text = set.text;
      if (defaults.text != set.text) c.origin = "options";
      c.note = set.note;
      c.time_based = (set.marks & kTimeBased) != 0;
      c.flow = (set.marks & kFlow) != 0;
      c.staple = (set.marks & kStaple) != 0;
      c.holds = (set.marks & kHolds) != 0;
      plan.cases.push_back(c);
    }
  }
  return plan;
}

Plan ShortPlan(const std::vector<FilterInfo>& filters, int stride) {
  Plan full = FullPlan(filters);
  Plan plan;
  plan.absent = full.absent;
  int index = 0;
  for (const Case& c : full.cases) {
    if (c.flow || c.staple) {
      plan.cases.push_back(c);
      continue;
    }
    if (stride > 0 && index % stride == 0) plan.cases.push_back(c);
    ++index;
  }
  return plan;
}

const std::vector<KnownFault>& KnownFaults() {
  static const std::vector<KnownFault> faults = {
      {Path::video, "tblend=all_mode=average,pad=iw+64:ih:32:0",
       "SIGSEGV in ff_blend_average_avx2 at tblend's first blend, writing into the frame pad "
       "hands it (tblend alone, or pad alone, runs)",
       "0002-blend-unaligned-output.patch"},
      {Path::video, "trim=start_frame=3:end_frame=2,tpad=stop_mode=clone:stop=3",
       "when trim ends the stream before any frame, tpad's activate clones a last frame it "
       "never had: SIGSEGV in av_frame_ref on a null frame",
       "0003-tpad-clone-without-frame.patch"},
      {Path::video, "[in]scale=iw:ih-1,split[a][b];[a][b]vstack,vflip[out]",
       "vstack of odd-height 4:2:0 pictures writes past the upside-down frame vflip hands it "
       "(valgrind: invalid writes in vstack's process_slice; vstack alone is clean), and the "
       "process dies later in free or malloc",
       "0005-stack-odd-chroma-size.patch"},
      {Path::audio, "aeval=exprs=val(0)*(0/0)|val(1)*(0/0),drmeter=threads=1",
       "NaN samples make drmeter's finish_block count into a histogram bin outside its table: "
       "SIGSEGV on the first block",
       "0004-drmeter-non-finite-levels.patch"},
  };
  return faults;
}

const KnownFault* FindKnownFault(Path path, const std::string& text) {
  for (const KnownFault& fault : KnownFaults()) {
    if (fault.path == path && fault.text == text) return &fault;
  }
  return nullptr;
}

}  // namespace census
