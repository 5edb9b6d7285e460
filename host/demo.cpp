#include "demo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio_file.h"
#include "image.h"
#include "outcome.h"
#include "pending_output.h"
#include "png_file.h"
#include "session.h"
#include "tone_analysis.h"
#include "streams.h"
#include "y4m.h"

namespace ostrel_host {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;
constexpr int kToneRate = 44100;
constexpr int kToneChannels = 2;
constexpr double kToneSeconds = 4.0;
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 0.5;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;
constexpr int kPictureRate = 25;
constexpr int kPictureFrames = 100;
constexpr double kSpectrogramTopHz = 2000.0;
// The write-back comparison: a 1 kHz tone at tempo 150 both ways.
constexpr double kWriteBackToneHz = 1000.0;
constexpr int kWriteBackTempo = 150;
constexpr int kWriteBackBlock = 1024;
constexpr int kWriteBackBlocks = 160;
constexpr int kSpectrumWindow = 16384;

std::vector<std::int16_t> MakeTone() {
  const int frames = static_cast<int>(kToneRate * kToneSeconds);
  const int fade = kToneRate / 100;  // 10 ms, so the ends do not click
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * kToneChannels);
  for (int i = 0; i < frames; ++i) {
    const double envelope =
        std::min({1.0, i / static_cast<double>(fade), (frames - 1 - i) / static_cast<double>(fade)});
    const double value = kToneAmplitude * envelope * std::sin(2.0 * kPi * kToneHz * i / kToneRate);
    for (int c = 0; c < kToneChannels; ++c) {
      samples[static_cast<std::size_t>(i) * kToneChannels + c] =
          static_cast<std::int16_t>(std::lround(value * 32767.0));
    }
  }
  return samples;
}

void FillArrow(RgbImage* image, int x, int y, int length, int thickness, Rgb colour) {
  const int head = thickness * 2;
  image->FillRect(x, y - thickness / 2, length - head, thickness, colour);
  for (int i = 0; i < head; ++i) {
    const int half = head - i;
    image->FillRect(x + length - head + i, y - half, 1, 2 * half, colour);
  }
}

// Bars in an order that reads differently mirrored, a ramp, a label, an
// arrow and a ball that crosses from left to right over the clip.
RgbImage TestPicture(int index) {
  RgbImage image(kPictureWidth, kPictureHeight, {28, 30, 40});
  const Rgb bars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                      {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  const int bar_width = kPictureWidth / 8;
  for (int i = 0; i < 8; ++i) image.FillRect(i * bar_width, 0, bar_width, 80, bars[i]);
  for (int x = 0; x < kPictureWidth; ++x) {
    const auto level = static_cast<std::uint8_t>(16 + x * 219 / (kPictureWidth - 1));
    image.FillRect(x, 80, 1, 14, {level, level, level});
  }
  image.DrawText(12, 108, "OSTREL", {255, 255, 255}, 4);
  FillArrow(&image, 180, 122, 120, 10, {255, 200, 40});
  const int travel = kPictureWidth - 40;
  const int ball_x = 20 + travel * index / (kPictureFrames - 1);
  image.FillCircle(ball_x, 185, 16, {250, 80, 60});
  image.DrawText(12, 222, "FRAME " + std::to_string(index + 1), {200, 200, 200}, 1);
  return image;
}

// Left channel of a 16-bit or float file, as floats.
bool ReadFirstChannel(const fs::path& file, std::vector<float>* out, int* sample_rate, std::string* error) {
  std::unique_ptr<AudioReader> reader = AudioReader::Open(file, error);
  if (reader == nullptr) return false;
  const AudioFormat& format = reader->format();
  *sample_rate = format.sample_rate;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(4096) * format.channels *
                                  BytesPerSample(format.kind));
  out->clear();
  for (;;) {
    const std::int64_t frames = reader->Read(block.data(), 4096, error);
    if (frames < 0) return false;
    if (frames == 0) return true;
    for (std::int64_t i = 0; i < frames; ++i) {
      const std::size_t at = static_cast<std::size_t>(i) * format.channels;
      out->push_back(format.kind == SampleKind::kInt16
                         ? reinterpret_cast<const std::int16_t*>(block.data())[at] / 32768.0f
                         : reinterpret_cast<const float*>(block.data())[at]);
    }
  }
}

bool IsMirrorPlane(const std::uint8_t* in, const std::uint8_t* out, int width, int height) {
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* a = in + static_cast<std::size_t>(row) * width;
    const std::uint8_t* b = out + static_cast<std::size_t>(row) * width;
    for (int x = 0; x < width; ++x) {
      if (b[x] != a[width - 1 - x]) return false;
    }
  }
  return true;
}

bool IsMirrorImage(const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& out, int w, int h) {
  const std::size_t luma = static_cast<std::size_t>(w) * h;
  const std::size_t chroma = luma / 4;
  return IsMirrorPlane(in.data(), out.data(), w, h) &&
         IsMirrorPlane(in.data() + luma, out.data() + luma, w / 2, h / 2) &&
         IsMirrorPlane(in.data() + luma + chroma, out.data() + luma + chroma, w / 2, h / 2);
}

struct PictureComparison {
  std::int64_t frames = 0;
  std::int64_t mirrored = 0;
  std::int64_t identical = 0;
  std::vector<std::uint8_t> middle_before, middle_after;
};

bool ComparePictures(const fs::path& before, const fs::path& after, PictureComparison* result,
                     std::string* error) {
  std::unique_ptr<Y4mReader> a = Y4mReader::Open(before, error);
  std::unique_ptr<Y4mReader> b = a != nullptr ? Y4mReader::Open(after, error) : nullptr;
  if (b == nullptr) return false;
  const int w = a->header().width, h = a->header().height;
  std::string line;
  std::vector<std::uint8_t> in, out;
  for (;;) {
    const int got_a = a->ReadFrame(&line, &in, error);
    const int got_b = b->ReadFrame(&line, &out, error);
    if (got_a < 0 || got_b < 0) return false;
    if (got_a == 0 || got_b == 0) return true;
    if (IsMirrorImage(in, out, w, h)) ++result->mirrored;
    if (in == out) ++result->identical;
    if (result->frames == kPictureFrames / 2) {
      result->middle_before = in;
      result->middle_after = out;
    }
    ++result->frames;
  }
}

Rgb LevelColour(float level_db) {
  // Dark violet through red and orange to pale yellow over -100..0 dB.
  static const Rgb stops[] = {{0, 0, 4}, {60, 15, 110}, {180, 50, 90}, {250, 140, 20}, {252, 255, 164}};
  double t = std::clamp((level_db + 100.0) / 100.0, 0.0, 1.0) * 4.0;
  const int i = std::min(static_cast<int>(t), 3);
  t -= i;
  auto mix = [t](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a + (b - a) * t + 0.5); };
  return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

void DrawSpectrogram(RgbImage* canvas, int x, int y, const Spectrogram& spectrogram, double seconds) {
  const Rgb text{200, 200, 210};
  for (int column = 0; column < spectrogram.columns; ++column) {
    for (int row = 0; row < spectrogram.rows; ++row) {
      canvas->Set(x + column, y + spectrogram.rows - 1 - row, LevelColour(spectrogram.At(column, row)));
    }
  }
  for (int hz = 0; hz <= static_cast<int>(kSpectrogramTopHz); hz += 500) {
    const int row_y =
        y + spectrogram.rows - 1 - static_cast<int>(hz / kSpectrogramTopHz * (spectrogram.rows - 1));
    canvas->FillRect(x - 4, row_y, 4, 1, text);
    const std::string label = std::to_string(hz);
    canvas->DrawText(x - 6 - TextWidth(label), row_y - 3, label, text);
  }
  canvas->DrawText(x - 6 - TextWidth("HZ"), y - 12, "HZ", text);
  const int bottom = y + spectrogram.rows + 4;
  canvas->DrawText(x, bottom, "0 S", text);
  char end[32];
  std::snprintf(end, sizeof end, "%.1f S", seconds);
  canvas->DrawText(x + spectrogram.columns - TextWidth(end), bottom, end, text);
}

struct ToneMeasure {
  std::vector<float> samples;
  int sample_rate = 0;
  double fundamental_hz = 0;
  double level_dbfs = 0;
};

bool MeasureTone(const fs::path& file, ToneMeasure* measure, std::string* error) {
  if (!ReadFirstChannel(file, &measure->samples, &measure->sample_rate, error)) return false;
  measure->fundamental_hz = FundamentalHz(measure->samples, measure->sample_rate);
  measure->level_dbfs = RmsDbfs(measure->samples);
  return true;
}

std::string Format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// What one write-back makes of the 1 kHz tone at tempo 150: the left channel
// after its first second, its pitch and THD+N, and its spectrum.
struct WriteBackMeasure {
  const char* name;
  bool ok = false;
  double fundamental_hz = 0;
  double thdn_db = 0;
  std::vector<float> spectrum_db;  // kSpectrumWindow / 2 bins, dB relative to a full-scale sine
};

// Levels of a Blackman-Harris-windowed FFT of the middle kSpectrumWindow
// samples, so that a tone's images and harmonics show far below it.
std::vector<float> SpectrumDb(const std::vector<float>& samples) {
  std::vector<float> levels(kSpectrumWindow / 2, -200.0f);
  if (samples.size() < static_cast<std::size_t>(kSpectrumWindow)) return levels;
  const std::size_t start = (samples.size() - kSpectrumWindow) / 2;
  std::vector<std::complex<double>> data(kSpectrumWindow);
  double gain = 0.0;
  for (int i = 0; i < kSpectrumWindow; ++i) {
    const double x = 2.0 * kPi * i / kSpectrumWindow;
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    gain += w;
    data[i] = samples[start + i] * w;
  }
  Fft(&data);
  for (int i = 0; i < kSpectrumWindow / 2; ++i) {
    levels[i] = static_cast<float>(20.0 * std::log10(2.0 * std::abs(data[i]) / gain + 1e-12));
  }
  return levels;
}

// Runs the tone through a fresh context with `write_back` ("nearest" or
// "resample") and measures what comes back.
WriteBackMeasure MeasureWriteBack(const OstrelSession& session, const char* write_back) {
  WriteBackMeasure measure;
  measure.name = write_back;
  std::unique_ptr<StreamContext> context = session.NewContext();
  if (context == nullptr || session.api().SetOstrelOption(context->get(), "audio_write_back", write_back) != 1) {
    return measure;
  }
  std::vector<std::int16_t> block(static_cast<std::size_t>(kWriteBackBlock) * kToneChannels);
  std::vector<float> left;
  double phase = 0.0;
  for (int call = 0; call < kWriteBackBlocks; ++call) {
    for (int i = 0; i < kWriteBackBlock; ++i, phase += 2.0 * kPi * kWriteBackToneHz / kToneRate) {
      const auto value = static_cast<std::int16_t>(std::lround(kToneAmplitude * 32767.0 * std::sin(phase)));
      for (int c = 0; c < kToneChannels; ++c) block[static_cast<std::size_t>(i) * kToneChannels + c] = value;
    }
    AudioBlockInfo info{kToneChannels, 16, 0, kWriteBackBlock, block.data()};
    if (session.api().ProcessAudio(context->get(), &info, kToneRate, kWriteBackTempo, "") != 1) return measure;
    if (call * kWriteBackBlock < kToneRate) continue;
    for (int i = 0; i < kWriteBackBlock; ++i) left.push_back(block[static_cast<std::size_t>(i) * kToneChannels] / 32768.0f);
  }
  measure.ok = true;
  measure.fundamental_hz = FundamentalHz(left, kToneRate);
  measure.thdn_db = ThdPlusNoiseDb(left, kToneRate);
  measure.spectrum_db = SpectrumDb(left);
  return measure;
}

// A spectrum from 0 Hz to the Nyquist frequency over `width` pixels and from
// 0 to -140 dB over `height`; each column shows the strongest bin it covers.
void DrawSpectrum(RgbImage* canvas, int x, int y, int width, int height, const WriteBackMeasure& measure) {
  const Rgb frame{90, 90, 100}, text{200, 200, 210}, line{252, 200, 80};
  constexpr double kFloorDb = -140.0;
  canvas->FillRect(x, y, width, height, {8, 8, 12});
  for (int db = 0; db >= static_cast<int>(kFloorDb); db -= 20) {
    const int row = y + static_cast<int>(-db / -kFloorDb * (height - 1));
    canvas->FillRect(x, row, width, 1, {40, 40, 50});
    const std::string label = std::to_string(db);
    canvas->DrawText(x - 6 - TextWidth(label), row - 3, label, text);
  }
  canvas->DrawText(x - 6 - TextWidth("DB"), y - 12, "DB", text);
  const int bins = static_cast<int>(measure.spectrum_db.size());
  int previous = -1;
  for (int column = 0; column < width && bins > 0; ++column) {
    const int low = column * bins / width, high = std::max(low + 1, (column + 1) * bins / width);
    float strongest = -200.0f;
    for (int bin = low; bin < high && bin < bins; ++bin) strongest = std::max(strongest, measure.spectrum_db[bin]);
    const double level = std::clamp(static_cast<double>(strongest), kFloorDb, 0.0);
    const int row = y + static_cast<int>(level / kFloorDb * (height - 1));
    const int from = previous < 0 ? row : std::min(previous, row), to = previous < 0 ? row : std::max(previous, row);
    canvas->FillRect(x + column, from, 1, to - from + 1, line);
    previous = row;
  }
  canvas->FillRect(x, y + height, width, 1, frame);
  canvas->DrawText(x, y + height + 4, "0 HZ", text);
  const std::string top = Format("%.0f HZ", kToneRate / 2.0);
  canvas->DrawText(x + width - TextWidth(top), y + height + 4, top, text);
}

RgbImage ComposeSummary(const DemoSettings& settings, const PictureComparison& pictures,
                        const ToneMeasure& before, const ToneMeasure& after, double expected_hz,
                        const WriteBackMeasure& nearest, const WriteBackMeasure& resample) {
  constexpr int kLeft = 48, kRight = 416, kPicturesTop = 56, kTonesTop = 334, kSpectraTop = 660;
  RgbImage canvas(752, 860, {20, 20, 26});
  const Rgb heading{255, 255, 255}, label{220, 220, 160};
  canvas.DrawText(16, 12, "OSTREL-HOST DEMO", heading, 2);
  canvas.DrawText(kRight, 16, "WHAT THE LIBRARY DID TO EACH INPUT", {150, 150, 160});

  canvas.DrawText(kLeft, kPicturesTop - 14,
                  "PICTURE BEFORE (FRAME " + std::to_string(kPictureFrames / 2 + 1) + ")", label);
  canvas.DrawText(kRight, kPicturesTop - 14, "AFTER \"" + settings.filter + "\"", label);
  canvas.Paste(I420ToRgb(pictures.middle_before, kPictureWidth, kPictureHeight), kLeft, kPicturesTop);
  canvas.Paste(I420ToRgb(pictures.middle_after, kPictureWidth, kPictureHeight), kRight, kPicturesTop);

  const std::string before_text = "TONE BEFORE: " + Format("%.1f HZ", before.fundamental_hz);
  std::string after_text = "AFTER TEMPO " + std::to_string(settings.tempo_percent) + "%";
  if (!settings.chain.empty()) after_text += ", " + settings.chain;
  after_text += ": " + Format("%.1f HZ", after.fundamental_hz);
  canvas.DrawText(kLeft, kTonesTop - 26, before_text, label);
  canvas.DrawText(kRight, kTonesTop - 26, after_text, label);
  constexpr int kRows = 240, kColumns = 320;
  const double seconds = static_cast<double>(before.samples.size()) / before.sample_rate;
  DrawSpectrogram(&canvas, kLeft, kTonesTop,
                  ComputeSpectrogram(before.samples, before.sample_rate, kColumns, kRows, kSpectrogramTopHz),
                  seconds);
  DrawSpectrogram(&canvas, kRight, kTonesTop,
                  ComputeSpectrogram(after.samples, after.sample_rate, kColumns, kRows, kSpectrogramTopHz),
                  seconds);
  canvas.DrawText(kLeft, kTonesTop + kRows + 20,
                  "SPECTROGRAMS OF THE LEFT CHANNEL, 0-2000 HZ, LEVEL -100 TO 0 DB; EXPECTED AFTER: " +
                      Format("%.1f HZ", expected_hz),
                  {150, 150, 160});

  // The two write-backs of a 1 kHz tone at tempo 150.
  constexpr int kSpectrumWidth = 320, kSpectrumHeight = 140;
  for (const WriteBackMeasure* measure : {&nearest, &resample}) {
    const int x = measure == &nearest ? kLeft : kRight;
    std::string title = "WRITE-BACK \"" + std::string(measure->name) + "\"";
    if (measure->ok) {
      title += ": " + Format("%.1f HZ", measure->fundamental_hz) + ", THD+N " + Format("%.1f DB", measure->thdn_db);
    }
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    canvas.DrawText(x, kSpectraTop - 26, title, label);
    DrawSpectrum(&canvas, x, kSpectraTop, kSpectrumWidth, kSpectrumHeight, *measure);
  }
  canvas.DrawText(kLeft, kSpectraTop + kSpectrumHeight + 20,
                  "SPECTRA OF A 1000 HZ TONE AT TEMPO 150, EMPTY CHAIN; EXPECTED: " +
                      Format("%.1f HZ", kWriteBackToneHz * 100.0 / kWriteBackTempo),
                  {150, 150, 160});
  return canvas;
}

int WriteTone(const fs::path& file) {
  std::string error;
  PendingOutput pending(file);
  std::unique_ptr<AudioWriter> writer =
      AudioWriter::CreatePcm16Wav(pending.temporary(), kToneRate, kToneChannels, &error);
  const std::vector<std::int16_t> tone = MakeTone();
  if (writer == nullptr ||
      !writer->Write(tone.data(), static_cast<std::int64_t>(tone.size() / kToneChannels), &error) ||
      !writer->Finish(&error) || !pending.Commit(&error)) {
    writer.reset();
    return Fail(kExitBadFile, file.u8string(), error);
  }
  return kExitOk;
}

int WritePicture(const fs::path& file) {
  std::string error;
  PendingOutput pending(file);
  std::unique_ptr<Y4mWriter> writer = Y4mWriter::Create(
      pending.temporary(), MakeY4mHeaderLine(kPictureWidth, kPictureHeight, kPictureRate, 1), &error);
  bool written = writer != nullptr;
  for (int i = 0; written && i < kPictureFrames; ++i)
    written = writer->WriteFrame("FRAME", RgbToI420(TestPicture(i)), &error);
  if (!written || !writer->Finish(&error) || !pending.Commit(&error)) {
    writer.reset();
    return Fail(kExitBadFile, file.u8string(), error);
  }
  return kExitOk;
}

}  // namespace

int RunDemo(const DemoSettings& settings) {
  const fs::path folder = fs::u8path(settings.folder);
  std::error_code failed;
  fs::create_directories(folder, failed);
  if (failed || !fs::is_directory(folder)) {
    return Fail(kExitBadFile, folder.u8string(), "cannot create the folder (" + failed.message() + ")");
  }
  const fs::path tone_in = folder / "tone.wav", tone_out = folder / "tone-processed.wav";
  const fs::path picture_in = folder / "picture.y4m", picture_out = folder / "picture-processed.y4m";
  const fs::path summary = folder / "summary.png";
  if (int code = WriteTone(tone_in); code != kExitOk) return code;
  if (int code = WritePicture(picture_in); code != kExitOk) return code;

  std::string error;
  const fs::path library_file = ChosenLibraryFile(settings.library);
  std::unique_ptr<OstrelSession> session = OstrelSession::Start(library_file, &error);
  if (session == nullptr) return Fail(kExitLibrary, library_file.u8string(), error);

  AudioSettings audio;
  audio.tempo_percent = settings.tempo_percent;
  audio.chain = settings.chain;
  AudioCounts audio_counts;
  VideoCounts video_counts;
  {
    std::unique_ptr<AudioReader> reader = AudioReader::Open(tone_in, &error);
    if (reader == nullptr) return Fail(kExitBadFile, tone_in.u8string(), error);
    if (int code = ProcessAudioFile(*session, *reader, tone_in, tone_out, audio, &audio_counts);
        code != kExitOk)
      return code;
    std::unique_ptr<Y4mReader> pictures = Y4mReader::Open(picture_in, &error);
    if (pictures == nullptr) return Fail(kExitBadFile, picture_in.u8string(), error);
    if (int code =
            ProcessVideoFile(*session, *pictures, picture_in, picture_out, settings.filter, &video_counts);
        code != kExitOk) {
      return code;
    }
  }
  const WriteBackMeasure nearest = MeasureWriteBack(*session, "nearest");
  const WriteBackMeasure resample = MeasureWriteBack(*session, "resample");
  session.reset();

  ToneMeasure before, after;
  if (!MeasureTone(tone_in, &before, &error)) return Fail(kExitBadFile, tone_in.u8string(), error);
  if (!MeasureTone(tone_out, &after, &error)) return Fail(kExitBadFile, tone_out.u8string(), error);
  PictureComparison pictures;
  if (!ComparePictures(picture_in, picture_out, &pictures, &error))
    return Fail(kExitBadFile, picture_out.u8string(), error);
  // ProcessAudio spreads each block's N / tempo output samples over its N
  // positions, so the pitch falls by the tempo factor.
  const double expected_hz = kToneHz * 100.0 / settings.tempo_percent;

  std::printf("ostrel-host demo: %s\n", fs::absolute(folder, failed).u8string().c_str());
  std::printf("  tone     %.0f Hz sine, %.1f s, %d Hz, %d channels, 16-bit -> %s\n", kToneHz, kToneSeconds,
              kToneRate, kToneChannels, tone_in.filename().u8string().c_str());
  std::printf("  audio    tempo %d%%, chain \"%s\" -> %s\n", settings.tempo_percent, settings.chain.c_str(),
              tone_out.filename().u8string().c_str());
  std::printf("           blocks: %lld processed, %lld unchanged (no output yet), %lld failed\n",
              static_cast<long long>(audio_counts.processed), static_cast<long long>(audio_counts.unchanged),
              static_cast<long long>(audio_counts.failed));
  std::printf("           fundamental: %.1f Hz before, %.1f Hz after (expected %.0f * 100 / %d = %.1f Hz)\n",
              before.fundamental_hz, after.fundamental_hz, kToneHz, settings.tempo_percent, expected_hz);
  std::printf("           level: %.1f dBFS before, %.1f dBFS after (%+.1f dB)\n", before.level_dbfs,
              after.level_dbfs, after.level_dbfs - before.level_dbfs);
  std::printf("  picture  %dx%d, %d fps, %d frames -> %s\n", kPictureWidth, kPictureHeight, kPictureRate,
              kPictureFrames, picture_in.filename().u8string().c_str());
  std::printf("  video    filter \"%s\" -> %s\n", settings.filter.c_str(),
              picture_out.filename().u8string().c_str());
  std::printf("           frames: %lld filtered, %lld unchanged\n",
              static_cast<long long>(video_counts.filtered), static_cast<long long>(video_counts.unchanged));
  std::printf("           mirror images of their input: %lld of %lld frames; identical to it: %lld\n",
              static_cast<long long>(pictures.mirrored), static_cast<long long>(pictures.frames),
              static_cast<long long>(pictures.identical));
  for (const WriteBackMeasure* measure : {&nearest, &resample}) {
    if (!measure->ok) {
      std::printf("  write-back %-8s the library refused a block of the %.0f Hz tone\n", measure->name,
                  kWriteBackToneHz);
      continue;
    }
    std::printf("  write-back %-8s %.0f Hz at tempo %d%%: %.1f Hz (expected %.1f Hz), THD+N %.1f dB\n",
                measure->name, kWriteBackToneHz, kWriteBackTempo, measure->fundamental_hz,
                kWriteBackToneHz * 100.0 / kWriteBackTempo, measure->thdn_db);
  }

  if (PngSupported()) {
    const RgbImage image = ComposeSummary(settings, pictures, before, after, expected_hz, nearest, resample);
    PendingOutput pending(summary);
    if (!WritePng(pending.temporary(), image, &error) || !pending.Commit(&error)) {
      return Fail(kExitBadFile, summary.u8string(), error);
    }
    std::printf("  summary  %s: the picture and the tone's spectrogram, before and after, and the two "
                "write-backs' spectra\n",
                summary.filename().u8string().c_str());
  } else {
    std::printf("  summary  none: this build writes no PNG files\n");
  }
  std::fflush(stdout);

  if (audio_counts.failed > 0) {
    return Fail(kExitProcessingFailed, tone_in.u8string(),
                "the library refused " + std::to_string(audio_counts.failed) + " audio blocks");
  }
  if (video_counts.filtered == 0) {
    return Fail(kExitProcessingFailed, picture_in.u8string(), "the library filtered no frame");
  }
  return kExitOk;
}

}  // namespace ostrel_host
