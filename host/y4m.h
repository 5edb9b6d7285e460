// YUV4MPEG2 streams of 4:2:0 pictures, read and written frame by frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ostrel_host {

namespace fs = std::filesystem;

struct Y4mHeader {
  std::string line;  // the header as read, without its newline
  int width = 0;
  int height = 0;
  int rate_numerator = 25;  // frames per second as F's ratio; 25 when absent
  int rate_denominator = 1;
  std::string chroma;  // the C tag's value, empty when absent

  // Bytes of one I420 picture: Y, then U and V at half size each way.
  std::size_t FrameBytes() const;
};

// The header line of a stream of `width` x `height` 4:2:0 frames.
std::string MakeY4mHeaderLine(int width, int height, int rate_numerator, int rate_denominator);

class Y4mReader {
 public:
  // Reads and checks the stream header. Null, with `error` set to the
  // problem (without the file name), for a missing or unreadable file, a
  // malformed header, a chroma other than 4:2:0, or an odd picture size.
  static std::unique_ptr<Y4mReader> Open(const fs::path& file, std::string* error);

  const Y4mHeader& header() const { return header_; }
  std::uint64_t file_size() const { return file_size_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  // Whole frames the file would hold with plain "FRAME" markers.
  std::int64_t EstimatedFrames() const;

  // Reads the next frame's marker line (into `frame_line`, without newline)
  // and picture (into `picture`, resized to FrameBytes()). Returns 1 for a
  // frame, 0 at the end of the stream, -1 with `error` set.
  int ReadFrame(std::string* frame_line, std::vector<std::uint8_t>* picture, std::string* error);

 private:
  Y4mReader() = default;
  std::ifstream stream_;
  Y4mHeader header_;
  std::uint64_t file_size_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::int64_t frames_read_ = 0;
};

class Y4mWriter {
 public:
  static std::unique_ptr<Y4mWriter> Create(const fs::path& file, const std::string& header_line,
                                           std::string* error);
  bool WriteFrame(const std::string& frame_line, const std::vector<std::uint8_t>& picture,
                  std::string* error);
  bool Finish(std::string* error);

 private:
  Y4mWriter() = default;
  std::ofstream stream_;
};

}  // namespace ostrel_host
