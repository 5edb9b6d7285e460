#include "fuzz_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrel_fuzz {

void Fail(const char* message) {
  std::fprintf(stderr, "ostrel fuzz check failed: %s\n", message);
  std::abort();
}

void InitializeOnce() {
  static bool initialised = false;
  if (initialised) return;
  if (InitOstrel() != 1) Fail("InitOstrel did not return 1 (is lostrel-4 beside the fuzz binary?)");
  initialised = true;
  const char* keep_log = std::getenv("OSTREL_FUZZ_FFMPEG_LOG");
  if (keep_log != nullptr && std::strcmp(keep_log, "1") == 0) return;
  // The library loaded libavutil by full path; its soname finds that copy
  // (the bundle's private name, or FFmpeg's usual one in a plain folder).
  void* avutil = dlopen("libavutil-ostrel.so.56", RTLD_NOW | RTLD_NOLOAD);
  if (avutil == nullptr) avutil = dlopen("libavutil.so.56", RTLD_NOW | RTLD_NOLOAD);
  if (avutil == nullptr) return;
  using SetLevel = void (*)(int);
  if (auto set_level = reinterpret_cast<SetLevel>(dlsym(avutil, "av_log_set_level"))) {
    set_level(0);  // AV_LOG_PANIC: only the messages of FFmpeg's assertions
  }
  dlclose(avutil);  // drops only the reference RTLD_NOLOAD took
}

void GuardedBuffer::Fill(std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size(); ++i) {
    state = state * 1103515245u + 12345u;
    data()[i] = static_cast<std::uint8_t>(state >> 16);
  }
}

void GuardedBuffer::FillSamples(std::uint32_t seed, bool floats) {
  Fill(seed);
  if (!floats) return;
  for (std::size_t at = 0; at + 4 <= size(); at += 4) {
    std::int32_t bits;
    std::memcpy(&bits, data() + at, 4);
    const float sample = static_cast<float>(bits) / 2147483648.0f;
    std::memcpy(data() + at, &sample, 4);
  }
}

bool GuardedBuffer::Equals(const std::vector<std::uint8_t>& snapshot) const {
  return snapshot.size() == size() && (size() == 0 || std::memcmp(snapshot.data(), data(), size()) == 0);
}

std::uint8_t ByteReader::Byte() { return empty() ? 0 : data_[position_++]; }

std::uint16_t ByteReader::U16() {
  const std::uint16_t low = Byte();
  return static_cast<std::uint16_t>(low | (Byte() << 8));
}

std::int32_t ByteReader::I32() {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t{Byte()} << shift;
  return static_cast<std::int32_t>(value);
}

std::string ByteReader::Text(std::size_t limit) {
  std::string text;
  while (!empty() && text.size() < limit) {
    const char c = static_cast<char>(data_[position_++]);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

void CheckAudioResult(int result) {
  if (result != 1 && result != 0 && result != -1) Fail("ProcessAudio returned something other than 1, 0 or -1");
}

void CheckVideoResult(int result) {
  if (result != 1 && result != 0) Fail("ProcessVideo returned something other than 1 or 0");
}

void CheckUntouched(int result, const GuardedBuffer& buffer, const std::vector<std::uint8_t>& before,
                    const char* call) {
  if (result == 1 || buffer.Equals(before)) return;
  std::fprintf(stderr, "%s returned %d but changed the host's buffer\n", call, result);
  Fail("a call that did not complete wrote to the buffer");
}

}  // namespace ostrel_fuzz

// Every target's libFuzzer start-up; one definition, linked into each.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ostrel_fuzz::InitializeOnce();
  return 0;
}
