// The host's PCM samples as the resampler reads and writes them: floats in
// -1..1, integers scaled by their full range and rounded, clipped on the way
// back. Inline, as the resampler calls them once a sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ostrel {

enum class PcmFormat : std::int32_t { kS16, kS32, kFloat };

inline float ReadSample(PcmFormat format, const std::uint8_t* at) {
  switch (format) {
    case PcmFormat::kS16: {
      std::int16_t value;
      std::memcpy(&value, at, sizeof value);
      return static_cast<float>(value) * (1.0f / 32768.0f);
    }
    case PcmFormat::kS32: {
      std::int32_t value;
      std::memcpy(&value, at, sizeof value);
      return static_cast<float>(static_cast<double>(value) * (1.0 / 2147483648.0));
    }
    case PcmFormat::kFloat:
    default: {
      float value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
  }
}

inline void WriteSample(PcmFormat format, float value, std::uint8_t* at) {
  switch (format) {
    case PcmFormat::kS16: {
      const double scaled = std::floor(static_cast<double>(value) * 32768.0 + 0.5);
      const std::int16_t sample = static_cast<std::int16_t>(std::min(32767.0, std::max(-32768.0, scaled)));
      std::memcpy(at, &sample, sizeof sample);
      return;
    }
    case PcmFormat::kS32: {
      const double scaled = std::floor(static_cast<double>(value) * 2147483648.0 + 0.5);
      const std::int32_t sample =
          static_cast<std::int32_t>(std::min(2147483647.0, std::max(-2147483648.0, scaled)));
      std::memcpy(at, &sample, sizeof sample);
      return;
    }
    case PcmFormat::kFloat:
    default:
      std::memcpy(at, &value, sizeof value);
      return;
  }
}

inline int SampleBytes(PcmFormat format) { return format == PcmFormat::kS16 ? 2 : 4; }

}  // namespace ostrel
