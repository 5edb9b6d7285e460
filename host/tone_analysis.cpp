#include "tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel_host {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kLongestTransform = 65536;
constexpr int kSpectrogramWindow = 4096;

double Hann(std::size_t i, std::size_t n) {
  return 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
}

// Magnitudes of the first n/2 bins of the windowed samples from `start`
// (zero beyond either end).
std::vector<double> WindowedMagnitudes(const std::vector<float>& samples, std::ptrdiff_t start,
                                       std::size_t n) {
  std::vector<std::complex<double>> data(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(i);
    const double value = at >= 0 && at < static_cast<std::ptrdiff_t>(samples.size()) ? samples[at] : 0.0;
    data[i] = value * Hann(i, n);
  }
  Fft(&data);
  std::vector<double> magnitudes(n / 2);
  for (std::size_t i = 0; i < n / 2; ++i) magnitudes[i] = std::abs(data[i]);
  return magnitudes;
}

}  // namespace

void Fft(std::vector<std::complex<double>>* data) {
  std::vector<std::complex<double>>& a = *data;
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * kPi / static_cast<double>(length);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += length) {
      std::complex<double> twiddle(1.0, 0.0);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> even = a[i + k];
        const std::complex<double> odd = a[i + k + length / 2] * twiddle;
        a[i + k] = even + odd;
        a[i + k + length / 2] = even - odd;
        twiddle *= step;
      }
    }
  }
}

double FundamentalHz(const std::vector<float>& samples, int sample_rate) {
  std::size_t n = 1;
  while (n * 2 <= samples.size() && n * 2 <= kLongestTransform) n *= 2;
  if (n < 1024) return 0.0;
  const std::ptrdiff_t start = static_cast<std::ptrdiff_t>((samples.size() - n) / 2);
  const std::vector<double> magnitudes = WindowedMagnitudes(samples, start, n);
  const double bin_hz = static_cast<double>(sample_rate) / static_cast<double>(n);
  const std::size_t lowest = static_cast<std::size_t>(std::ceil(20.0 / bin_hz));
  std::size_t peak = std::max<std::size_t>(lowest, 1);
  for (std::size_t i = peak; i + 1 < magnitudes.size(); ++i) {
    if (magnitudes[i] > magnitudes[peak]) peak = i;
  }
  const double left = std::log(magnitudes[peak - 1] + 1e-30);
  const double centre = std::log(magnitudes[peak] + 1e-30);
  const double right = std::log(magnitudes[peak + 1] + 1e-30);
  const double curvature = left - 2.0 * centre + right;
  const double offset = curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0;
  return (static_cast<double>(peak) + offset) * bin_hz;
}

double ThdPlusNoiseDb(const std::vector<float>& samples, int sample_rate) {
  std::size_t n = 1;
  while (n * 2 <= samples.size() && n * 2 <= kLongestTransform) n *= 2;
  if (n < 1024) return 0.0;
  const std::size_t start = (samples.size() - n) / 2;
  // Four-term Blackman-Harris: sidelobes 92 dB down, so the tone's leakage
  // stays out of what is counted as distortion beyond its main lobe.
  std::vector<std::complex<double>> data(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
    const double window = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    data[i] = samples[start + i] * window;
  }
  Fft(&data);
  const double bin_hz = static_cast<double>(sample_rate) / static_cast<double>(n);
  const std::size_t lowest = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(20.0 / bin_hz)));
  std::size_t peak = lowest;
  for (std::size_t i = lowest; i < n / 2; ++i) {
    if (std::norm(data[i]) > std::norm(data[peak])) peak = i;
  }
  constexpr std::size_t kLobe = 6;  // the main lobe is four bins a side
  double tone = 0.0;
  double rest = 0.0;
  for (std::size_t i = lowest; i < n / 2; ++i) {
    const bool in_tone = i + kLobe >= peak && i <= peak + kLobe;
    (in_tone ? tone : rest) += std::norm(data[i]);
  }
  if (tone <= 0.0) return 0.0;
  return 10.0 * std::log10(rest / tone + 1e-30);
}

double RmsDbfs(const std::vector<float>& samples) {
  const std::size_t begin = samples.size() / 4;
  const std::size_t end = samples.size() - samples.size() / 4;
  if (end <= begin) return -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return 10.0 * std::log10(sum / static_cast<double>(end - begin) + 1e-30);
}

Spectrogram ComputeSpectrogram(const std::vector<float>& samples, int sample_rate, int columns, int rows,
                               double top_hz) {
  Spectrogram result;
  result.columns = columns;
  result.rows = rows;
  result.levels.assign(static_cast<std::size_t>(columns) * rows, -200.0f);
  const double hop = static_cast<double>(samples.size()) / columns;
  const double bin_hz = static_cast<double>(sample_rate) / kSpectrogramWindow;
  // A full-scale sine's peak magnitude through a Hann window is N/4.
  const double full_scale = kSpectrogramWindow / 4.0;
  for (int column = 0; column < columns; ++column) {
    const std::ptrdiff_t centre = static_cast<std::ptrdiff_t>((column + 0.5) * hop);
    const std::vector<double> magnitudes =
        WindowedMagnitudes(samples, centre - kSpectrogramWindow / 2, kSpectrogramWindow);
    for (int row = 0; row < rows; ++row) {
      // Each row shows the strongest bin it covers, so narrow lines stay visible.
      const double low = row * top_hz / rows / bin_hz;
      const double high = (row + 1) * top_hz / rows / bin_hz;
      double strongest = 0.0;
      for (std::size_t bin = static_cast<std::size_t>(low);
           bin <= static_cast<std::size_t>(high) && bin < magnitudes.size(); ++bin) {
        strongest = std::max(strongest, magnitudes[bin]);
      }
      result.levels[static_cast<std::size_t>(column) * rows + row] =
          static_cast<float>(20.0 * std::log10(strongest / full_scale + 1e-12));
    }
  }
  return result;
}

}  // namespace ostrel_host
