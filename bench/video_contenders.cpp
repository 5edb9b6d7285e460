#include "video_contenders.h"

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "direct_video.h"
#include "host_library.h"

namespace ostrel_bench {
namespace {

const std::vector<std::uint8_t>& Picture(int width, int height) {
  static std::map<std::pair<int, int>, std::vector<std::uint8_t>> pictures;
  auto& picture = pictures[{width, height}];
  if (picture.empty()) picture = MakePicture(width, height);
  return picture;
}

class LibraryVideo : public Contender {
 public:
  explicit LibraryVideo(const VideoCase& c) : case_(c), picture_(Picture(c.width, c.height)) {
    frame_.width = c.width;
    frame_.height = c.height;
    frame_.data = picture_.data();
  }
  bool Run(int units) override {
    const HostExports& api = Library();
    int failures = 0;
    for (int i = 0; i < units; ++i)
      failures += api.ProcessVideo(context_.get(), &frame_, case_.description) != 1;
    return failures == 0;
  }

 private:
  const VideoCase& case_;
  std::vector<std::uint8_t> picture_;
  VideoFrameInfo frame_{};
  HostContext context_;
};

class DirectVideo : public Contender {
 public:
  explicit DirectVideo(const VideoCase& c)
      : picture_(Picture(c.width, c.height)), loop_(c.width, c.height, c.description) {}
  bool ok() const { return loop_.ok(); }
  bool Run(int units) override {
    int failures = 0;
    for (int i = 0; i < units; ++i) failures += loop_.Process(picture_.data()) != 1;
    return failures == 0;
  }

 private:
  std::vector<std::uint8_t> picture_;
  DirectVideoLoop loop_;
};

class TwoCopies : public Contender {
 public:
  explicit TwoCopies(const VideoCase& c) : picture_(Picture(c.width, c.height)), scratch_(picture_.size()) {}
  bool Run(int units) override {
    for (int i = 0; i < units; ++i) {
      std::memcpy(scratch_.data(), picture_.data(), picture_.size());
      ClobberMemory();
      std::memcpy(picture_.data(), scratch_.data(), picture_.size());
      ClobberMemory();
    }
    return true;
  }

 private:
  std::vector<std::uint8_t> picture_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<Contender> MakeLibraryVideo(const VideoCase& c) { return std::make_unique<LibraryVideo>(c); }

std::unique_ptr<Contender> MakeDirectVideo(const VideoCase& c) {
  auto direct = std::make_unique<DirectVideo>(c);
  if (!direct->ok()) return nullptr;
  return direct;
}

std::unique_ptr<Contender> MakeTwoCopies(const VideoCase& c) { return std::make_unique<TwoCopies>(c); }

}  // namespace ostrel_bench
