#include "y4m.h"

#include "outcome.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ostrel_host {
namespace {

// A header or marker line longer than this is not a YUV4MPEG2 stream.
constexpr std::size_t kLongestLine = 4096;
constexpr int kLargestSide = 16384;

// The chroma tags that mean 4:2:0 with 8-bit samples; they differ only in
// where chroma sits, which does not change the planes' layout.
bool Is420(const std::string& chroma) {
  return chroma.empty() || chroma == "420" || chroma == "420jpeg" || chroma == "420paldv" ||
         chroma == "420mpeg2";
}

bool ParsePositive(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *out = std::atoi(text.c_str());
  return *out > 0;
}

// Reads up to a newline. 1: a line; 0: end of file before any byte; -1: a
// line cut short by the end of the file or too long.
int ReadLine(std::ifstream& stream, std::string* line, std::uint64_t* bytes_read) {
  line->clear();
  for (;;) {
    const int c = stream.get();
    if (c == std::char_traits<char>::eof()) return line->empty() ? 0 : -1;
    ++*bytes_read;
    if (c == '\n') return 1;
    if (line->size() >= kLongestLine) return -1;
    line->push_back(static_cast<char>(c));
  }
}

bool ParseHeader(const std::string& line, Y4mHeader* header, std::string* error) {
  static const char kMagic[] = "YUV4MPEG2";
  if (line.compare(0, sizeof kMagic - 1, kMagic) != 0 ||
      (line.size() > sizeof kMagic - 1 && line[sizeof kMagic - 1] != ' ')) {
    *error = "not a YUV4MPEG2 file (the header does not start with YUV4MPEG2)";
    return false;
  }
  header->line = line;
  bool have_width = false, have_height = false;
  std::size_t position = sizeof kMagic - 1;
  while (position < line.size()) {
    while (position < line.size() && line[position] == ' ') ++position;
    const std::size_t end = std::min(line.find(' ', position), line.size());
    if (end == position) break;
    const char tag = line[position];
    const std::string value = line.substr(position + 1, end - position - 1);
    position = end;
    switch (tag) {
      case 'W':
        if (!ParsePositive(value, &header->width) || header->width > kLargestSide) {
          *error = "malformed Y4M header (width W" + value + ")";
          return false;
        }
        have_width = true;
        break;
      case 'H':
        if (!ParsePositive(value, &header->height) || header->height > kLargestSide) {
          *error = "malformed Y4M header (height H" + value + ")";
          return false;
        }
        have_height = true;
        break;
      case 'F': {
        const std::size_t colon = value.find(':');
        int numerator = 0, denominator = 0;
        if (colon == std::string::npos || !ParsePositive(value.substr(0, colon), &numerator) ||
            !ParsePositive(value.substr(colon + 1), &denominator)) {
          *error = "malformed Y4M header (frame rate F" + value + ")";
          return false;
        }
        header->rate_numerator = numerator;
        header->rate_denominator = denominator;
        break;
      }
      case 'C':
        header->chroma = value;
        break;
      default:
        break;  // interlacing, aspect and X-tags do not change the layout
    }
  }
  if (!have_width || !have_height) {
    *error = std::string("malformed Y4M header (no ") + (have_width ? "height H" : "width W") + ")";
    return false;
  }
  if (!Is420(header->chroma)) {
    *error = "chroma C" + header->chroma +
             " is not 4:2:0 (the host takes C420, C420jpeg, C420paldv, C420mpeg2 or no C tag)";
    return false;
  }
  if (header->width % 2 != 0 || header->height % 2 != 0) {
    *error = "odd picture size " + std::to_string(header->width) + "x" + std::to_string(header->height) +
             " (the library takes even widths and heights only)";
    return false;
  }
  return true;
}

}  // namespace

std::size_t Y4mHeader::FrameBytes() const { return static_cast<std::size_t>(width) * height * 3 / 2; }

std::string MakeY4mHeaderLine(int width, int height, int rate_numerator, int rate_denominator) {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
         std::to_string(rate_numerator) + ":" + std::to_string(rate_denominator) + " Ip A1:1 C420jpeg";
}

std::unique_ptr<Y4mReader> Y4mReader::Open(const fs::path& file, std::string* error) {
  if (!IsInputFile(file, "a Y4M file", error)) return nullptr;
  std::unique_ptr<Y4mReader> reader(new Y4mReader());
  reader->stream_.open(file, std::ios::binary);
  if (!reader->stream_) {
    *error = std::string("cannot open it (") + std::strerror(errno) + ")";
    return nullptr;
  }
  std::error_code failed;
  reader->file_size_ = fs::file_size(file, failed);
  std::string line;
  const int got = ReadLine(reader->stream_, &line, &reader->bytes_read_);
  if (got == 0) {
    *error = "empty file, not a YUV4MPEG2 stream";
    return nullptr;
  }
  if (got < 0) {
    // A real header is short and ends in a newline.
    *error = line.compare(0, 9, "YUV4MPEG2") == 0
                 ? "malformed Y4M header (no end of line)"
                 : "not a YUV4MPEG2 file (the header does not start with YUV4MPEG2)";
    return nullptr;
  }
  if (!ParseHeader(line, &reader->header_, error)) return nullptr;
  return reader;
}

std::int64_t Y4mReader::EstimatedFrames() const {
  const std::uint64_t per_frame = header_.FrameBytes() + 6;  // "FRAME\n"
  if (file_size_ <= bytes_read_) return 0;
  return static_cast<std::int64_t>((file_size_ - header_.line.size() - 1) / per_frame);
}

int Y4mReader::ReadFrame(std::string* frame_line, std::vector<std::uint8_t>* picture, std::string* error) {
  const std::string number = std::to_string(frames_read_ + 1);
  const int got = ReadLine(stream_, frame_line, &bytes_read_);
  if (got == 0) return 0;
  const bool marked =
      frame_line->compare(0, 5, "FRAME") == 0 && (frame_line->size() == 5 || (*frame_line)[5] == ' ');
  const bool marker_cut = got < 0 && frame_line->size() < kLongestLine &&
                          (marked || std::string("FRAME").compare(0, frame_line->size(), *frame_line) == 0);
  if (marker_cut) {
    *error = "frame " + number + " is truncated (the file ends inside its FRAME line)";
    return -1;
  }
  if (got < 0 || !marked) {
    *error = "frame " + number + " does not start with a FRAME marker";
    return -1;
  }
  const std::size_t bytes = header_.FrameBytes();
  picture->resize(bytes);
  stream_.read(reinterpret_cast<char*>(picture->data()), static_cast<std::streamsize>(bytes));
  const std::size_t got_bytes = static_cast<std::size_t>(stream_.gcount());
  bytes_read_ += got_bytes;
  if (got_bytes != bytes) {
    *error = "frame " + number + " is truncated (" + std::to_string(got_bytes) + " of " +
             std::to_string(bytes) + " bytes)";
    return -1;
  }
  ++frames_read_;
  return 1;
}

std::unique_ptr<Y4mWriter> Y4mWriter::Create(const fs::path& file, const std::string& header_line,
                                             std::string* error) {
  std::unique_ptr<Y4mWriter> writer(new Y4mWriter());
  writer->stream_.open(file, std::ios::binary | std::ios::trunc);
  if (!writer->stream_) {
    *error = std::string("cannot create the file (") + std::strerror(errno) + ")";
    return nullptr;
  }
  writer->stream_ << header_line << '\n';
  if (!writer->stream_) {
    *error = "write failed";
    return nullptr;
  }
  return writer;
}

bool Y4mWriter::WriteFrame(const std::string& frame_line, const std::vector<std::uint8_t>& picture,
                           std::string* error) {
  stream_ << frame_line << '\n';
  stream_.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  if (!stream_) {
    *error = "write failed";
    return false;
  }
  return true;
}

bool Y4mWriter::Finish(std::string* error) {
  stream_.close();
  if (stream_.fail()) {
    *error = "write failed";
    return false;
  }
  return true;
}

}  // namespace ostrel_host
