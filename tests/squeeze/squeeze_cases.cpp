#include "squeeze_cases.h"

namespace ostrel_squeeze {

// 960x540 for most: a plane of 506 KiB is past the size Windows' heap
// serves from what it holds (it maps larger blocks on their own), so the
// faults show on both platforms; at 640x360 the win32 heap hid them.
const std::vector<KnownSqueezeCase>& KnownSqueezeCases() {
  static const std::vector<KnownSqueezeCase> cases = {
      {"HflipControl", "hflip", 960, 540, false},
      {"Pullup", "pullup", 960, 540, false},
      // Its tables are rebuilt for every graph: 640x360 is enough and twice
      // as fast.
      {"V360", "v360=e:flat", 640, 360, false},
      {"Hqdn3d", "hqdn3d", 960, 540, false},
      {"Fieldmatch", "fieldmatch", 960, 540, false},
      // A palette a frame costs time with every colour: a smaller picture
      // (57 600 colours) at the coarse steps, where its faults show all the
      // same.
      {"PalettePair", "split[a][b];[b]palettegen=stats_mode=single[p];[a][p]paletteuse=new=1", 320, 180, true},
      {"Haldclut", "haldclutsrc=8[c];[in][c]haldclut[out]", 960, 540, false},
      // Found by the campaign; slow per frame, so coarse.
      {"Greyedge", "greyedge", 640, 360, true},
      {"Tblend", "tblend=all_mode=average", 960, 540, false},
  };
  return cases;
}

}  // namespace ostrel_squeeze
