// What every fuzz target shares: the run-time set up once, buffers that end
// at an inaccessible page, a reader over the fuzzer's bytes, and the checks
// that turn a result outside the interface into a crash libFuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "ostrel.h"

namespace ostrel_fuzz {

// InitOstrel once for the process; aborts when it fails, since nothing could
// be fuzzed. FFmpeg's own logging is cut down to its assertion messages
// here, in the harness only (OSTREL_FUZZ_FFMPEG_LOG=1 keeps all of it), to
// keep the runs fast and readable. fuzz_support.cpp's LLVMFuzzerInitialize
// calls it for every target.
void InitializeOnce();

// The host's buffer of exactly `size` bytes before an inaccessible page
// (tests/support/guarded_buffer.h), with the fillers the targets use.
class GuardedBuffer : public ostrel_test::GuardedBuffer {
 public:
  using ostrel_test::GuardedBuffer::GuardedBuffer;

  // Fills the buffer with a pattern derived from `seed`.
  void Fill(std::uint32_t seed);
  // The same for a block of samples; with `floats`, every 4 bytes hold a
  // finite float in [-1, 1], as decoded audio does (chains still make
  // infinities and NaN out of them: volume=1e300).
  void FillSamples(std::uint32_t seed, bool floats);
  std::vector<std::uint8_t> Snapshot() const { return {data(), data() + size()}; }
  bool Equals(const std::vector<std::uint8_t>& snapshot) const;
};

// Reads the fuzzer's bytes front to back; an exhausted reader yields zeros.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  std::uint8_t Byte();
  std::uint16_t U16();
  std::int32_t I32();
  // One entry of `table`, chosen by the next byte.
  template <typename T, std::size_t N>
  const T& Pick(const T (&table)[N]) {
    return table[Byte() % N];
  }
  // Up to `limit` bytes as text, stopping after a NUL.
  std::string Text(std::size_t limit);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Aborts, with the message, when a result is not one the interface allows.
void CheckAudioResult(int result);
void CheckVideoResult(int result);
// A call that did not complete must leave the host's buffer as it was.
void CheckUntouched(int result, const GuardedBuffer& buffer, const std::vector<std::uint8_t>& before,
                    const char* call);
[[noreturn]] void Fail(const char* message);

// The host's I420 size for a frame whose size the library accepts.
inline std::size_t PictureBytes(int width, int height) {
  return std::size_t(width) * std::size_t(height) * 3 / 2;
}

// Largest blocks and pictures the targets hand in: big enough for every path,
// small enough that runs stay fast.
constexpr std::size_t kMaxBlockBytes = 256 * 1024;
constexpr int kMaxPictureSide = 256;

}  // namespace ostrel_fuzz
