#include "video_contenders.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// A graph that holds frames back (atadenoise, w3fdif) gives nothing for its
// first calls; those are warm-up, not failures.
class HeldFrames {
 public:
  bool Failed(bool gave) {
    if (gave) return !(given_ = true);
    return given_ || ++held_ > kMostHeld;
  }

 private:
  static constexpr int kMostHeld = 8;
  int held_ = 0;
  bool given_ = false;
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
      failures += held_.Failed(api.ProcessVideo(context_.get(), &frame_, case_.description) == 1);
    return failures == 0;
  }

 private:
  const VideoCase& case_;
  HostPicture picture_;
  VideoFrameInfo frame_{};
  HostContext context_;
  HeldFrames held_;
};

class DirectVideo : public Contender {
 public:
  explicit DirectVideo(const VideoCase& c)
      : picture_(Picture(c.width, c.height)), loop_(c.width, c.height, c.description) {}
  bool ok() const { return loop_.ok(); }
  bool Run(int units) override {
    int failures = 0;
    for (int i = 0; i < units; ++i) {
      const int result = loop_.Process(picture_.data());
      failures += result < 0 || held_.Failed(result == 1);
    }
    return failures == 0;
  }

 private:
  HostPicture picture_;
  DirectVideoLoop loop_;
  HeldFrames held_;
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

class ThreadedLibraryVideo : public Contender {
 public:
  ThreadedLibraryVideo(const ThreadsCase& c, int threads)
      : description_(ThreadsDescription(c)), picture_(Picture(c.width, c.height)) {
    frame_.width = c.width;
    frame_.height = c.height;
    frame_.data = picture_.data();
    accepted_ = Library().SetOstrelOption(context_.get(), "video_threads", std::to_string(threads).c_str()) == 1;
  }
  bool accepted() const { return accepted_; }
  // A graph that holds frames back (atadenoise) returns 0 until its first
  // picture; those first calls are warm-up, not failures.
  bool Run(int units) override {
    const HostExports& api = Library();
    int failures = 0;
    for (int i = 0; i < units; ++i) {
      const int result = api.ProcessVideo(context_.get(), &frame_, description_.c_str());
      if (result == 1) {
        given_ = true;
      } else if (given_ || ++held_ > kMostHeldFrames) {
        ++failures;
      }
    }
    return failures == 0;
  }
  double Timed(int units) override {
    const auto start = std::chrono::steady_clock::now();
    if (!Run(units)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  std::string description_;
  HostPicture picture_;
  VideoFrameInfo frame_{};
  HostContext context_;
  bool accepted_ = false;
  static constexpr int kMostHeldFrames = 8;
  int held_ = 0;
  bool given_ = false;
};

// A 33-point 3D LUT, the size grading tools export, that bends each channel
// differently; removed when the program ends.
class CubeFile {
 public:
  CubeFile() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code failed;
    path_ = std::filesystem::temp_directory_path(failed) / ("ostrel-bench-" + std::to_string(stamp) + ".cube");
    std::ofstream out(path_, std::ios::binary);
    constexpr int kSize = 33;
    out << "LUT_3D_SIZE " << kSize << "\n";
    char line[96];
    for (int b = 0; b < kSize; ++b) {
      for (int g = 0; g < kSize; ++g) {
        for (int r = 0; r < kSize; ++r) {
          const double x = r / double(kSize - 1), y = g / double(kSize - 1), z = b / double(kSize - 1);
          std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::sqrt(x), y * y, 0.5 * (x + z));
          out << line;
        }
      }
    }
  }
  ~CubeFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // Escaped for the option parser (a drive's colon, a backslash) and quoted
  // for the graph parser.
  std::string DescriptionValue() const {
    std::string value = "'";
    for (char c : path_.string()) {
      if (c == '\\' || c == ':' || c == '\'' || c == '=') value += '\\';
      value += c;
    }
    return value + "'";
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string ThreadsDescription(const ThreadsCase& c) {
  std::string text = c.description;
  const std::string::size_type at = text.find("{cube}");
  if (at != std::string::npos) {
    static const CubeFile cube;
    text.replace(at, 6, cube.DescriptionValue());
  }
  return text;
}

std::unique_ptr<Contender> MakeThreadedLibraryVideo(const ThreadsCase& c, int threads) {
  auto library = std::make_unique<ThreadedLibraryVideo>(c, threads);
  if (!library->accepted()) return nullptr;
  return library;
}

std::unique_ptr<Contender> MakeLibraryVideo(const VideoCase& c) { return std::make_unique<LibraryVideo>(c); }

std::unique_ptr<Contender> MakeDirectVideo(const VideoCase& c) {
  auto direct = std::make_unique<DirectVideo>(c);
  if (!direct->ok()) return nullptr;
  return direct;
}

std::unique_ptr<Contender> MakeTwoCopies(const VideoCase& c) { return std::make_unique<TwoCopies>(c); }

}  // namespace ostrel_bench
