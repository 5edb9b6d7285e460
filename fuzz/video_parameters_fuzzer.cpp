// A frame size and a description drawn from the input, then one to five
// frames through them, the last possibly at a second size. The description is
// assembled from real filters with numbers from the input (filters that
// change the size, the pixel format and the number of frames), or taken as
// raw text. Each picture buffer is exactly the host's size, w*h*3/2, and ends
// at an inaccessible page; sizes the library must refuse get a few bytes only.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"

namespace {

using ostrel_fuzz::ByteReader;

// Sizes to refuse (odd, negative, or a buffer no int32 can count) and even
// ones beyond what the target hands in, which are folded back below.
constexpr std::int32_t kEdgeSides[] = {1,   3,     255,   257,     -2,         -256,     INT_MIN,
                                       0,   65536, 46342, 1 << 30, INT_MAX - 1, INT_MAX,  512};

std::int32_t Side(ByteReader& in) {
  const std::uint8_t selector = in.Byte();
  if (selector < 240) return 2 * (selector % (ostrel_fuzz::kMaxPictureSide / 2 + 1));
  if (selector < 254) return kEdgeSides[selector - 240];
  return in.I32();
}

// A small number for a filter option, negative now and then.
int Number(ByteReader& in, int limit) {
  const std::uint8_t selector = in.Byte();
  if (selector >= 250) return -static_cast<int>(selector - 249);
  return selector % (limit + 1);
}

std::string Filter(ByteReader& in) {
  char text[160];
  const int a = Number(in, 300);
  const int b = Number(in, 300);
  const int c = Number(in, 64);
  const int d = Number(in, 64);
  switch (in.Byte() % 34) {
    case 0: std::snprintf(text, sizeof text, "scale=%d:%d", a, b); break;
    case 1: std::snprintf(text, sizeof text, "scale=iw*%d/4:ih*%d/4", c % 9, d % 9); break;
    case 2: std::snprintf(text, sizeof text, "pad=iw+%d:ih+%d:%d:%d", c, d, c / 2, d / 2); break;
    case 3: std::snprintf(text, sizeof text, "pad=%d:%d:%d:%d", a, b, c, d); break;
    case 4: std::snprintf(text, sizeof text, "crop=%d:%d:%d:%d", a, b, c, d); break;
    case 5: std::snprintf(text, sizeof text, "crop=iw-%d:ih-%d", c, d); break;
    case 6: std::snprintf(text, sizeof text, "transpose=%d", c % 8); break;
    case 7: std::snprintf(text, sizeof text, "format=rgb24"); break;
    case 8: std::snprintf(text, sizeof text, "format=yuv444p"); break;
    case 9: std::snprintf(text, sizeof text, "format=yuv420p"); break;
    case 10: std::snprintf(text, sizeof text, "format=gray"); break;
    case 11: std::snprintf(text, sizeof text, "format=nv12"); break;
    case 12: std::snprintf(text, sizeof text, "fps=%d", c); break;
    case 13: std::snprintf(text, sizeof text, "select='not(mod(n\\,%d))'", c); break;
    case 14: std::snprintf(text, sizeof text, "tpad=start=%d", c % 8); break;
    case 15: std::snprintf(text, sizeof text, "tpad=stop=%d:stop_mode=clone", c % 8); break;
    case 16: std::snprintf(text, sizeof text, "framestep=%d", c); break;
    case 17: std::snprintf(text, sizeof text, "tblend=all_mode=average"); break;
    case 18: std::snprintf(text, sizeof text, "tblend=all_expr=B"); break;
    case 19: std::snprintf(text, sizeof text, "hflip"); break;
    case 20: std::snprintf(text, sizeof text, "vflip"); break;
    case 21: std::snprintf(text, sizeof text, "null"); break;
    case 22: std::snprintf(text, sizeof text, "trim=end_frame=%d", c % 4); break;
    case 23: std::snprintf(text, sizeof text, "loop=loop=%d:size=%d", c % 4, d % 4); break;
    case 24: std::snprintf(text, sizeof text, "split[a][b];[a][b]hstack"); break;
    case 25: std::snprintf(text, sizeof text, "split[a][b];[a][b]vstack"); break;
    case 26: std::snprintf(text, sizeof text, "boxblur=%d", c % 6); break;
    case 27: std::snprintf(text, sizeof text, "setsar=%d/%d", c, d); break;
    case 28: std::snprintf(text, sizeof text, "interlace"); break;
    case 29: std::snprintf(text, sizeof text, "rotate=%d*PI/180:ow=%d:oh=%d", a, c, d); break;
    case 30: std::snprintf(text, sizeof text, "setpts=N*%d", c); break;
    case 31: std::snprintf(text, sizeof text, "negate"); break;
    case 32: std::snprintf(text, sizeof text, "scale=%d:-2,format=yuv420p", a); break;
    default: std::snprintf(text, sizeof text, "yadif=mode=%d", c % 4); break;
  }
  return text;
}

std::string Description(ByteReader& in) {
  const std::uint8_t selector = in.Byte();
  if (selector >= 0xE0) return in.Text(1000);
  std::string description = Filter(in);
  for (int more = selector % 4; more > 0; --more) description += "," + Filter(in);
  return description;
}

struct Size {
  std::int32_t width;
  std::int32_t height;
  bool refused;  // odd, negative, or a buffer no int32 counts
  std::size_t bytes;
};

// Even sizes within reach keep their buffer; larger even ones are folded
// into it; refused ones get a few bytes that must not be read.
Size Choose(std::int32_t width, std::int32_t height) {
  using ostrel_fuzz::kMaxPictureSide;
  const bool odd_or_negative = width < 0 || height < 0 || width % 2 != 0 || height % 2 != 0;
  if (odd_or_negative) return {width, height, true, 0};
  if (__int128{width} * height * 3 / 2 > INT32_MAX) return {width, height, true, 0};
  if (width > kMaxPictureSide) width = width % (kMaxPictureSide + 2);
  if (height > kMaxPictureSide) height = height % (kMaxPictureSide + 2);
  return {width, height, false, ostrel_fuzz::PictureBytes(width, height)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel_fuzz;
  ByteReader in(data, size);
  const std::int32_t first_width = Side(in);
  const std::int32_t first_height = Side(in);
  const std::int32_t last_width = Side(in);
  const std::int32_t last_height = Side(in);
  const Size first = Choose(first_width, first_height);
  const Size last = Choose(last_width, last_height);
  const int frames = 1 + in.Byte() % 5;
  const bool resize_last = in.Byte() % 2 == 1;
  const std::string description = Description(in);

  OstrelContext* context = CreateOstrelContext();
  if (context == nullptr) Fail("CreateOstrelContext returned null");
  for (int call = 0; call < frames; ++call) {
    const Size& frame_size = (resize_last && call == frames - 1) ? last : first;
    GuardedBuffer buffer(frame_size.refused ? in.Byte() % 64 : frame_size.bytes);
    buffer.Fill(static_cast<std::uint32_t>(call));
    const auto before = buffer.Snapshot();
    VideoFrameInfo frame{};
    frame.width = frame_size.width;
    frame.height = frame_size.height;
    frame.data = buffer.data();
    const int result = ProcessVideo(context, &frame, description.c_str());
    CheckVideoResult(result);
    CheckUntouched(result, buffer, before, "ProcessVideo");
    if (frame_size.refused && result != 0) Fail("an odd, negative or oversized frame was not refused");
  }
  DestroyOstrelContext(context);
  return 0;
}
