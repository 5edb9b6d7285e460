// Measurements of a tone for the demo's summary: its fundamental from the
// peak of a windowed FFT, its level, and a spectrogram.
#pragma once

#include <complex>
#include <vector>

namespace ostrel_host {

// In-place radix-2 FFT; the size must be a power of two.
void Fft(std::vector<std::complex<double>>* data);

// Frequency of the strongest component between 20 Hz and the Nyquist
// frequency, from a Hann-windowed FFT of up to 65536 samples at the middle
// of `samples`, refined by a parabola through the peak's log magnitudes.
// 0 when there are too few samples.
double FundamentalHz(const std::vector<float>& samples, int sample_rate);

// THD+N of the strongest tone of `samples` in dB: everything but the tone
// (harmonics, images, noise, from 20 Hz to the Nyquist frequency) against
// the tone, from a Blackman-Harris-windowed FFT of up to 65536 samples at the
// middle of `samples`; the tone is its peak's bins and the window's main
// lobe either side. 0 when there are too few samples.
double ThdPlusNoiseDb(const std::vector<float>& samples, int sample_rate);

// RMS level of the middle half of `samples` in dB relative to full scale.
double RmsDbfs(const std::vector<float>& samples);

// Levels in dB relative to a full-scale sine; columns over time, rows from
// 0 Hz (row 0) up to `top_hz`.
struct Spectrogram {
  int columns = 0;
  int rows = 0;
  std::vector<float> levels;  // column-major: levels[column * rows + row]
  float At(int column, int row) const { return levels[static_cast<std::size_t>(column) * rows + row]; }
};

Spectrogram ComputeSpectrogram(const std::vector<float>& samples, int sample_rate, int columns, int rows,
                               double top_hz);

}  // namespace ostrel_host
