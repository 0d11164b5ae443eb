// What the tool reports of one input: the facts of the stream, the problems
// found in it, and the answer to --seek. Filled from one pass over the
// input; read by the text and JSON output.
#ifndef MPAFRAME_TOOLS_SUMMARY_H
#define MPAFRAME_TOOLS_SUMMARY_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace mpaframe::tool {

// A problem code and where it applies: offset is a byte offset in the input,
// absent for the stream as a whole; length where a range applies.
struct Problem {
  std::string code;
  std::optional<uint64_t> offset;
  std::optional<uint64_t> length;
  std::string message;
};

// One frame, as --frames lists it.
struct FrameLine {
  uint64_t index = 0;   // audio frames before it; the VBR tag frame has none
  uint64_t offset = 0;  // of its header
  uint64_t length = 0;  // bytes in the input (less than header_length when truncated)
  uint64_t header_length = 0;
  int32_t bit_rate = 0;  // bit/s; 0 where no event gives it (tag frame, truncated frame)
  int32_t sample_rate = 0;
  int32_t segment = 0;
  bool vbr_tag = false;
  bool truncated = false;
};

// A run of frames of one kind: version, layer, sampling rate and channels.
struct Segment {
  uint64_t offset = 0;  // of its first frame
  int32_t version = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t layer = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t channel_mode = 0;  // header bits: 0 stereo, 1 joint, 2 dual, 3 single
  int32_t samples_per_frame = 0;
  uint32_t free_frame_length = 0;  // free format: bytes a frame without padding; else 0
  uint64_t audio_frames = 0;
  uint64_t samples = 0;  // exact: after the encoder delay and padding where known
};

struct LameExtension {
  std::string encoder;
  uint32_t delay = 0;    // samples
  uint32_t padding = 0;  // samples
  bool crc_ok = true;
  uint32_t music_length = 0;  // bytes
};

struct VbrTag {
  std::string type;  // "Xing", "Info", "VBRI"
  std::optional<uint64_t> frames;
  std::optional<uint64_t> bytes;
  bool toc = false;
  std::optional<LameExtension> lame;
};

struct TruncatedFrame {
  uint64_t offset = 0;
  uint64_t length = 0;   // by its header
  uint64_t present = 0;  // bytes of it in the input
};

struct Trailing {
  uint64_t bytes = 0;  // everything after the last frame
  uint64_t id3v1 = 0;
  uint64_t apev2 = 0;
  uint64_t id3v2 = 0;
  uint64_t lyrics3 = 0;
  uint64_t riff = 0;  // a RIFF wrapper's bytes after its data chunk
  uint64_t unknown = 0;
};

struct SeekAnswer {
  double time = 0.0;  // seconds
  uint64_t sample = 0;
  uint64_t offset = 0;
  std::string method;  // approximate: how the offset was found
  bool exact = false;
  uint64_t discard_samples = 0;  // exact only
  uint64_t frame = 0;
  uint32_t preroll_frames = 0;
};

// The CRC-16 of the audio frames: those whose header announces one, those
// the reader checked, and those of them that do not match.
struct FrameCrcs {
  uint64_t frames = 0;  // audio frames seen
  uint64_t protected_frames = 0;
  uint64_t checked = 0;
  uint64_t mismatched = 0;
};

// One thing --fix did or kept, at an offset of the input (absent for the
// stream as a whole) over length bytes of it (absent where none applies).
struct FixAction {
  std::string code;
  std::optional<uint64_t> offset;
  std::optional<uint64_t> length;
  std::string message;
};

// What --fix made of one input.
struct FixReport {
  bool changed = false;               // the repaired stream differs from the input
  std::optional<std::string> output;  // the file written, if any
  bool dry_run = false;
  uint64_t bytes = 0;    // of the repaired stream
  uint64_t samples = 0;  // its exact samples
  std::vector<FixAction> actions;
};

struct Summary {
  uint64_t input_bytes = 0;
  uint64_t id3v2_bytes = 0;
  std::vector<Segment> segments;  // empty: no frame at all
  uint64_t first_frame_offset = 0;
  uint64_t frame_count = 0;  // whole frames, the VBR tag frame included
  uint64_t audio_frames = 0;
  uint64_t audio_bytes = 0;
  uint64_t samples = 0;      // exact, over every segment
  uint64_t raw_samples = 0;  // audio frames x samples per frame
  std::optional<uint32_t> encoder_delay;
  std::optional<uint32_t> encoder_padding;
  double duration = 0.0;        // exact: samples over the rate, per segment
  double frame_duration = 0.0;  // whole frames: raw samples over the rate
  int32_t bit_rate_min = 0;     // bit/s
  int32_t bit_rate_max = 0;
  bool constant_bit_rate = true;
  std::optional<VbrTag> vbr_tag;
  std::optional<TruncatedFrame> truncated;
  FrameCrcs crc;
  uint64_t junk_bytes = 0;
  uint64_t junk_ranges = 0;
  Trailing trailing;
  std::optional<SeekAnswer> seek;
  std::vector<Problem> problems;

  bool has_frames() const { return !segments.empty(); }
  bool has_audio() const { return audio_frames > 0; }
  // Why the input holds no audio, in a few words; empty when it holds some.
  std::string no_audio_reason() const {
    if (has_audio()) return "";
    if (input_bytes == 0) return "empty file";
    if (frame_count == 0 && truncated) return "no whole MPEG audio frame, only one cut short";
    if (!has_frames()) return "no MPEG audio frames found";
    return "no audio frames, only a VBR tag frame";
  }
  // Average over the audio frames, bit/s; 0 without audio.
  double average_bit_rate() const {
    return frame_duration > 0.0 ? static_cast<double>(audio_bytes) * 8.0 / frame_duration : 0.0;
  }
};

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_SUMMARY_H
