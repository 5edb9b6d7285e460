// Pictures whose pixels are not square (setsar, setdar, a scale that keeps
// the display aspect) against the host's frame, whose pixels are: fitted
// with their display aspect kept, as a player shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"
#include "reference_video.h"
#include "context_fixture.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

constexpr int kWidth = 640, kHeight = 360;

// Y, U, V of the bars around a picture that does not fill the frame.
constexpr std::uint8_t kBar[3] = {16, 128, 128};

class AspectFit : public ContextFixture<> {};

// Where the picture lands in the frame, in luma pixels.
struct Area {
  int x, y, width, height;
};

// Every pixel outside `area` is a bar, and every row inside it holds some
// of the picture.
void ExpectBarsAround(const Picture& picture, const Area& area) {
  for (int index = 0; index < 3; ++index) {
    const int sub = index == 0 ? 1 : 2;
    const int x0 = area.x / sub, x1 = (area.x + area.width) / sub;
    const int y0 = area.y / sub, y1 = (area.y + area.height) / sub;
    for (int y = 0; y < picture.plane_height(index); ++y) {
      bool row_has_picture = false;
      for (int x = 0; x < picture.plane_width(index); ++x) {
        const std::uint8_t value = picture.at(index, x, y);
        if (x >= x0 && x < x1 && y >= y0 && y < y1) {
          row_has_picture = row_has_picture || value != kBar[index];
        } else {
          ASSERT_EQ(value, kBar[index]) << "plane " << index << " at " << x << "," << y;
        }
      }
      if (y >= y0 && y < y1) {
        ASSERT_TRUE(row_has_picture) << "plane " << index << " row " << y;
      }
    }
  }
}

struct AspectCase {
  const char* label;
  const char* description;
  // The same graph with the fitting written out, run directly.
  const char* fitted;
  Area area;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.label; }

class AspectOutput : public AspectFit, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(AspectOutput, KeepsTheDisplayAspectBetweenBars) {
  const AspectCase& c = GetParam();
  ReferenceVideoGraph reference(kWidth, kHeight, c.fitted);
  ASSERT_TRUE(reference.ok());
  for (int i = 0; i < 3; ++i) {
    const Picture sent = PatternPicture(kWidth, kHeight, i);
    const std::vector<Picture> expected = reference.Process(sent);
    ASSERT_EQ(expected.size(), 1u) << i;
    Picture picture = sent;
    ASSERT_EQ(Process(picture, c.description), 1) << i;
    EXPECT_EQ(picture.bytes, expected[0].bytes) << "frame " << i;
    ExpectBarsAround(picture, c.area);
  }
}

// 640x360 is 16:9 with square pixels. The fitting is the library's: scale
// with bicubic to the fitted size, pad with black to the frame.
INSTANTIATE_TEST_SUITE_P(
    SampleAspects, AspectOutput,
    ::testing::Values(
        // Twice as wide on screen, 32:9: bars top and bottom.
        AspectCase{"SetsarTwo", "setsar=2",
                   "setsar=2,scale=w=640:h=180:flags=bicubic,pad=w=640:h=360:x=0:y=90:color=black",
                   {0, 90, 640, 180}},
        // Half as wide, 8:9: bars left and right.
        AspectCase{"SetsarHalf", "setsar=1/2",
                   "setsar=1/2,scale=w=320:h=360:flags=bicubic,pad=w=640:h=360:x=160:y=0:color=black",
                   {160, 0, 320, 360}},
        // A 4:3 picture pillarboxed in 16:9.
        AspectCase{"SetdarFourThirds", "setdar=4/3",
                   "setdar=4/3,scale=w=480:h=360:flags=bicubic,pad=w=640:h=360:x=80:y=0:color=black",
                   {80, 0, 480, 360}},
        // The frame's own display aspect: square pixels, nothing changes.
        AspectCase{"SetdarSixteenNinths", "setdar=16/9", "null", {0, 0, 640, 360}},
        // An unknown sample aspect counts as square.
        AspectCase{"SetsarUnknown", "setsar=0", "null", {0, 0, 640, 360}},
        // Half the columns shown twice as wide: the display aspect is the
        // frame's, so the picture is widened back, without bars.
        AspectCase{"HalfWidthSetsarTwo", "scale=iw/2:ih,setsar=2",
                   "scale=iw/2:ih,setsar=2,scale=w=640:h=360:flags=bicubic,pad=w=640:h=360:x=0:y=0:color=black",
                   {0, 0, 640, 360}},
        // scale keeps the display aspect by setting the sample aspect to 2.
        AspectCase{"HalfWidthScale", "scale=iw/2:ih",
                   "scale=iw/2:ih,scale=w=640:h=360:flags=bicubic,pad=w=640:h=360:x=0:y=0:color=black",
                   {0, 0, 640, 360}},
        // A quarter of the frame shown twice as wide: 32:9 again.
        AspectCase{"QuarterSetsarTwo", "scale=320:180,setsar=2",
                   "scale=320:180,setsar=2,scale=w=640:h=180:flags=bicubic,pad=w=640:h=360:x=0:y=90:color=black",
                   {0, 90, 640, 180}},
        // Square pixels again after non-square ones, at the frame's size:
        // the picture as setsar=1 leaves it.
        AspectCase{"SetsarBackToSquare", "setsar=2,setsar=1", "null", {0, 0, 640, 360}}),
    [](const ::testing::TestParamInfo<AspectCase>& info) { return std::string(info.param.label); });

// The picture of `description` for each frame, as a direct graph makes it.
std::vector<Picture> DescriptionPictures(const char* description, int frames) {
  ReferenceVideoGraph graph(kWidth, kHeight, description);
  EXPECT_TRUE(graph.ok());
  std::vector<Picture> pictures;
  for (int i = 0; i < frames && graph.ok(); ++i) {
    std::vector<Picture> out = graph.Process(PatternPicture(kWidth, kHeight, i));
    EXPECT_EQ(out.size(), 1u) << i;
    if (out.size() == 1) pictures.push_back(out[0]);
  }
  return pictures;
}

// `picture` placed at `x`,`y` in a frame of bars.
Picture OnBars(const Picture& picture, int x, int y) {
  Picture frame(kWidth, kHeight);
  for (int index = 0; index < 3; ++index) {
    const int sub = index == 0 ? 1 : 2;
    for (int row = 0; row < frame.plane_height(index); ++row) {
      for (int column = 0; column < frame.plane_width(index); ++column) {
        const int sx = column - x / sub, sy = row - y / sub;
        const bool inside =
            sx >= 0 && sx < picture.plane_width(index) && sy >= 0 && sy < picture.plane_height(index);
        frame.plane(index)[std::size_t(row) * frame.plane_width(index) + column] =
            inside ? picture.at(index, sx, sy) : kBar[index];
      }
    }
  }
  return frame;
}

// A description whose picture keeps its size, 320x360, while its sample
// aspect changes with time: half of a full-width picture (square pixels,
// pillarboxed) between stretches of the whole picture at half width (pixels
// twice as wide, widened back to the frame). Time, not the frame count, so
// that the rebuild a change brings, which counts frames from 0 again, keeps
// the phases where they are. The host's frames carry no sample aspect, and a
// scale gives its pictures their input's times its own ratio: the setsar in
// front names the input's.
TEST_F(AspectFit, SampleAspectChangingWhileTheGraphRunsIsFittedPictureByPicture) {
  const char* description =
      "setsar=1,scale=w='if(between(t,0.06,0.14),640,320)':h=ih:eval=frame,crop=320:360:0:0";
  constexpr int kFrames = 6;
  const bool square[kFrames] = {false, false, true, true, false, false};
  const std::vector<Picture> own = DescriptionPictures(description, kFrames);
  ASSERT_EQ(own.size(), std::size_t{kFrames});
  ReferenceVideoGraph widen(320, 360, "scale=w=640:h=360:flags=bicubic");
  ASSERT_TRUE(widen.ok());
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(own[i].width, 320) << i;
    ASSERT_EQ(own[i].height, 360) << i;
    Picture expected = OnBars(own[i], 160, 0);
    if (!square[i]) {
      const std::vector<Picture> widened = widen.Process(own[i]);
      ASSERT_EQ(widened.size(), 1u) << i;
      expected = widened[0];
    }
    Picture picture = PatternPicture(kWidth, kHeight, i);
    ASSERT_EQ(Process(picture, description), 1) << i;
    EXPECT_EQ(picture.bytes, expected.bytes) << "frame " << i;
    ExpectBarsAround(picture, square[i] ? Area{160, 0, 320, 360} : Area{0, 0, 640, 360});
  }
}

// A new description of another sample aspect on the same context builds the
// fit again: no geometry of the one before stays.
TEST_F(AspectFit, ChangedDescriptionRefits) {
  const struct {
    const char* description;
    Area area;
  } steps[] = {{"setsar=2", {0, 90, 640, 180}},
               {"setsar=1/2", {160, 0, 320, 360}},
               {"setdar=16/9", {0, 0, 640, 360}},
               {"setdar=4/3", {80, 0, 480, 360}}};
  int i = 0;
  for (const auto& step : steps) {
    Picture picture = PatternPicture(kWidth, kHeight, i++);
    const Picture sent = picture;
    ASSERT_EQ(Process(picture, step.description), 1) << step.description;
    ExpectBarsAround(picture, step.area);
    if (step.area.width == kWidth && step.area.height == kHeight) {
      EXPECT_EQ(picture.bytes, sent.bytes);
    }
  }
}

}  // namespace
}  // namespace ostrel_test
