// ostrel_squeeze: cases of the filter census run in one process with the
// address space squeezed (address_squeeze.h), for the 32-bit
// DLL under Wine, where the census's child processes and RLIMIT_AS are not
// to be had. Reads "video<TAB>text" or "audio<TAB>text" lines; for each case,
// at each step of MiB left, builds a graph under the squeeze and one before
// it and makes --calls calls under it. Prints "case N" before a case,
// "step MIB" before each step and "done N" after it, so that a supervisor
// that sees the process die or stall knows which case took it down. Any answer but 0 or 1 is printed as a finding.
//
// Usage: ostrel_squeeze --library FILE --cases FILE [--first N]
//                       [--steps MIB,MIB,...|short|full] [--calls N] [--verbose 1]
//                       [--size WxH]   (the picture; 640x360 as the census's)
//        ostrel_squeeze --print-steps short|full   (the form's steps, as a list)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "address_squeeze.h"
#include "host/library.h"
#include "pictures.h"
#include "squeeze_steps.h"

namespace {

using ostrel_test::AddressSqueeze;

int picture_width = 640, picture_height = 360;  // --size
constexpr int kBlockSamples = 1024, kChannels = 2, kRate = 44100;

struct Case {
  bool video = true;
  std::string text;
};

struct Inputs {
  std::vector<ostrel_test::Picture> pictures, frames;
  std::vector<std::vector<std::int16_t>> tones, blocks;
};

Inputs MakeInputs(int calls) {
  Inputs in;
  for (int i = 0; i <= calls; ++i) {
    in.pictures.push_back(ostrel_test::NoisePicture(picture_width, picture_height, static_cast<std::uint32_t>(i + 1)));
    in.frames.push_back(in.pictures.back());
    std::vector<std::int16_t> tone(kBlockSamples * kChannels);
    for (int s = 0; s < kBlockSamples; ++s) {
      const int t = i * kBlockSamples + s;
      tone[2 * s] = static_cast<std::int16_t>(((t * 37) % 2000) * 8 - 8000);
      tone[2 * s + 1] = static_cast<std::int16_t>(((t * 53) % 3000) * 5 - 7500);
    }
    in.tones.push_back(tone);
    in.blocks.push_back(tone);
  }
  return in;
}

// One call; copies the input first so that every call sees a fresh frame.
int Call(const ostrel_host::OstrelApi& api, OstrelContext* context, Inputs& in, const Case& c, int i) {
  if (c.video) {
    std::memcpy(in.frames[i].bytes.data(), in.pictures[i].bytes.data(), in.pictures[i].bytes.size());
    VideoFrameInfo frame = in.frames[i].info();
    return api.ProcessVideo(context, &frame, c.text.c_str());
  }
  std::memcpy(in.blocks[i].data(), in.tones[i].data(), in.tones[i].size() * sizeof(std::int16_t));
  AudioBlockInfo block{kChannels, 16, 0, kBlockSamples, in.blocks[i].data()};
  return api.ProcessAudio(context, &block, kRate, 100, c.text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string library, cases_file;
  std::vector<double> steps = ostrel_squeeze::ShortSampleSteps();
  int calls = 6, first = 0;
  bool verbose = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--library") library = argv[i + 1];
    else if (option == "--cases") cases_file = argv[i + 1];
    else if (option == "--first") first = std::atoi(argv[i + 1]);
    else if (option == "--calls") calls = std::atoi(argv[i + 1]);
    else if (option == "--verbose") verbose = std::atoi(argv[i + 1]) != 0;
    else if (option == "--size") std::sscanf(argv[i + 1], "%dx%d", &picture_width, &picture_height);
    else if (option == "--steps") steps = ostrel_squeeze::ParseSteps(argv[i + 1]);
    else if (option == "--print-steps") {
      std::printf("%s\n", ostrel_squeeze::StepList(ostrel_squeeze::ParseSteps(argv[i + 1])).c_str());
      return 0;
    } else {
      std::fprintf(stderr, "ostrel_squeeze: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (library.empty() || cases_file.empty() || calls < 1) {
    std::fprintf(stderr, "usage: ostrel_squeeze --library FILE --cases FILE [--first N] [--steps LIST] [--calls N]\n");
    return 2;
  }
  std::vector<Case> cases;
  {
    std::ifstream list(cases_file);
    std::string line;
    while (std::getline(list, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      cases.push_back({line.substr(0, tab) != "audio", line.substr(tab + 1)});
    }
  }
  std::string error;
  auto loaded = ostrel_host::OstrelLibrary::Load(library, &error);
  if (loaded == nullptr) {
    std::fprintf(stderr, "ostrel_squeeze: %s: %s\n", library.c_str(), error.c_str());
    return 2;
  }
  const ostrel_host::OstrelApi& api = loaded->api();
  if (api.InitOstrel() != 1) {
    std::fprintf(stderr, "ostrel_squeeze: InitOstrel returned 0\n");
    return 2;
  }
  Inputs in = MakeInputs(calls);
  int findings = 0;
  for (std::size_t n = static_cast<std::size_t>(first); n < cases.size(); ++n) {
    const Case& c = cases[n];
    std::printf("case %zu\n", n);
    std::fflush(stdout);
    for (double mib : steps) {
      // A line a step, so that a supervisor can tell a slow case from a hang.
      std::printf("step %g\n", mib);
      std::fflush(stdout);
      for (int built_before = 0; built_before < 2; ++built_before) {
        OstrelContext* context = api.CreateOstrelContext();
        if (context == nullptr) {
          std::printf("finding %zu: CreateOstrelContext returned NULL\n", n);
          return 1;
        }
        int results[64] = {};
        const int squeezed_calls = calls < 63 ? calls : 63;
        results[0] = built_before ? Call(api, context, in, c, 0) : 1;
        bool active = false;
        double left_mib = 0, before_mib = 0;
        {
          AddressSqueeze squeeze(mib);
          active = squeeze.active();
          left_mib = squeeze.left_bytes() / 1048576.0;
          before_mib = squeeze.free_before_bytes() / 1048576.0;
          for (int i = 1; i <= squeezed_calls; ++i) results[i] = Call(api, context, in, c, i);
        }
        api.DestroyOstrelContext(context);
        for (int i = 0; i <= squeezed_calls; ++i) {
          if (results[i] != 0 && results[i] != 1) {
            ++findings;
            std::printf("finding %zu: %s '%s' at %g MiB, %s: call %d returned %d\n", n, c.video ? "video" : "audio",
                        c.text.c_str(), mib, built_before ? "built before" : "built squeezed", i, results[i]);
          }
        }
        if (!active) std::printf("note %zu: no squeeze at %g MiB\n", n, mib);
        if (verbose) {
          std::printf("  %g MiB (%.2f left of %.0f) %s:", mib, left_mib, before_mib,
                      built_before ? "built before" : "built squeezed");
          for (int i = 0; i <= squeezed_calls; ++i) std::printf(" %d", results[i]);
          std::printf("\n");
        }
      }
    }
    std::printf("done %zu\n", n);
    std::fflush(stdout);
  }
  api.UninitOstrel();
  return findings == 0 ? 0 : 1;
}
