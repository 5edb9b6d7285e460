#include "streams.h"

#include <cstring>
#include <vector>

#include "outcome.h"
#include "pending_output.h"
#include "platform.h"
#include "progress.h"

namespace ostrel_host {
namespace {

// The writer and the temporary file go as the caller's locals unwind.
int Interrupt(const fs::path& output) {
  return Fail(kExitInterrupted, output.u8string(), "interrupted: the partial output is removed");
}

}  // namespace

int ProcessAudioFile(const OstrelSession& session, AudioReader& input, const fs::path& input_name,
                     const fs::path& output, const AudioSettings& settings, AudioCounts* counts) {
  const AudioFormat& format = input.format();
  std::string error;
  PendingOutput pending(output);
  if (!pending.CheckDestination(&error)) return Fail(kExitBadFile, output.u8string(), error);
  std::unique_ptr<AudioWriter> writer = AudioWriter::CreateNamed(pending.temporary(), output, input, &error);
  if (writer == nullptr) return Fail(kExitBadFile, output.u8string(), error);
  std::unique_ptr<StreamContext> context = session.NewContext();
  if (context == nullptr) return Fail(kExitProcessingFailed, "", "CreateOstrelContext returned NULL");

  const std::size_t frame_bytes = static_cast<std::size_t>(format.channels) * BytesPerSample(format.kind);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(settings.block_samples) * frame_bytes);
  std::vector<std::uint8_t> before(block.size());
  ProgressBar progress("audio", static_cast<double>(format.frames) / format.sample_rate);
  std::int64_t frames_done = 0;
  int first_tempo = -1;
  bool tempo_changed = false;
  for (;;) {
    if (platform::Interrupted()) return Interrupt(output);
    const std::int64_t frames = input.Read(block.data(), settings.block_samples, &error);
    if (frames < 0) return Fail(kExitBadFile, input_name.u8string(), error);
    if (frames == 0) break;
    // The file's last block is usually shorter than the rest: it goes at its
    // own length, as the library takes blocks of any length.
    const std::size_t bytes = static_cast<std::size_t>(frames) * frame_bytes;
    std::memcpy(before.data(), block.data(), bytes);

    AudioBlockInfo info{};
    info.channels = format.channels;
    info.bits_per_sample = BytesPerSample(format.kind) * 8;
    info.is_float = format.kind == SampleKind::kFloat32 ? 1 : 0;
    info.nb_samples = static_cast<std::int32_t>(frames);
    info.data = block.data();
    int tempo_percent = settings.tempo_percent;
    const double seconds = static_cast<double>(frames_done) / format.sample_rate;
    for (const TempoStep& step : settings.tempo_steps) {
      if (step.seconds <= seconds) tempo_percent = step.tempo_percent;
    }
    if (first_tempo < 0) first_tempo = tempo_percent;
    tempo_changed = tempo_changed || tempo_percent != first_tempo;
    const int result = session.api().ProcessAudio(context->get(), &info, format.sample_rate,
                                                  tempo_percent, settings.chain.c_str());
    if (result != 1) {
      ++counts->failed;
      // A refused block plays as it came, as in a player.
      std::memcpy(block.data(), before.data(), bytes);
    } else if (std::memcmp(block.data(), before.data(), bytes) == 0) {
      ++counts->unchanged;
      if (tempo_changed) ++counts->unchanged_after_tempo_change;
    } else {
      ++counts->processed;
    }
    if (!writer->Write(block.data(), frames, &error)) return Fail(kExitBadFile, output.u8string(), error);
    frames_done += frames;
    if (format.frames > 0) progress.Update(static_cast<double>(frames_done) / format.frames);
  }
  progress.Finish();
  session.api().GetOstrelDelay(context->get(), nullptr, &counts->held_samples);
  context.reset();
  if (!writer->Finish(&error)) return Fail(kExitBadFile, output.u8string(), error);
  if (!pending.Commit(&error)) return Fail(kExitBadFile, output.u8string(), error);
  return kExitOk;
}

int ProcessVideoFile(const OstrelSession& session, Y4mReader& input, const fs::path& input_name,
                     const fs::path& output, const std::string& description, VideoCounts* counts) {
  const Y4mHeader& header = input.header();
  std::string error;
  PendingOutput pending(output);
  if (!pending.CheckDestination(&error)) return Fail(kExitBadFile, output.u8string(), error);
  std::unique_ptr<Y4mWriter> writer = Y4mWriter::Create(pending.temporary(), header.line, &error);
  if (writer == nullptr) return Fail(kExitBadFile, output.u8string(), error);
  std::unique_ptr<StreamContext> context = session.NewContext();
  if (context == nullptr) return Fail(kExitProcessingFailed, "", "CreateOstrelContext returned NULL");

  const double seconds =
      static_cast<double>(input.EstimatedFrames()) * header.rate_denominator / header.rate_numerator;
  ProgressBar progress("video", seconds);
  std::string frame_line;
  std::vector<std::uint8_t> picture;
  for (;;) {
    if (platform::Interrupted()) return Interrupt(output);
    const int got = input.ReadFrame(&frame_line, &picture, &error);
    if (got < 0) return Fail(kExitBadFile, input_name.u8string(), error);
    if (got == 0) break;
    VideoFrameInfo frame{};
    frame.width = header.width;
    frame.height = header.height;
    frame.data = picture.data();
    const std::vector<std::uint8_t> before = picture;
    if (session.api().ProcessVideo(context->get(), &frame, description.c_str()) == 1) {
      ++counts->filtered;
      if (picture == before) ++counts->identical;
    } else {
      ++counts->unchanged;
    }
    if (!writer->WriteFrame(frame_line, picture, &error)) return Fail(kExitBadFile, output.u8string(), error);
    if (input.file_size() > 0) progress.Update(static_cast<double>(input.bytes_read()) / input.file_size());
  }
  progress.Finish();
  session.api().GetOstrelDelay(context->get(), &counts->held_frames, nullptr);
  context.reset();
  if (!writer->Finish(&error)) return Fail(kExitBadFile, output.u8string(), error);
  if (!pending.Commit(&error)) return Fail(kExitBadFile, output.u8string(), error);
  return kExitOk;
}

}  // namespace ostrel_host
