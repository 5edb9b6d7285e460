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

// A host's frame buffer, starting on a page. Copies run at speeds that
// depend on where source and destination sit relative to each other modulo
// 4096; with every host buffer on a page, both sides of a row copy from the
// same position into FFmpeg's buffers, and a run does not hinge on where the
// heap happened to put them.
class HostPicture {
 public:
  explicit HostPicture(const std::vector<std::uint8_t>& picture)
      : storage_(picture.size() + kPage), size_(picture.size()) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    data_ = storage_.data() + (kPage - address % kPage) % kPage;
    std::memcpy(data_, picture.data(), size_);
  }
  explicit HostPicture(std::size_t size) : HostPicture(std::vector<std::uint8_t>(size)) {}
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kPage = 4096;
  std::vector<std::uint8_t> storage_;
  std::size_t size_;
  std::uint8_t* data_;
};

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
  HostPicture picture_;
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
  HostPicture picture_;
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
  HostPicture picture_;
  HostPicture scratch_;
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
