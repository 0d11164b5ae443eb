// The summary from the host loop.
#include <math.h>

#include <algorithm>

#include "analyse.h"
#include "host.h"

namespace mpaframe::tool {

namespace {

// The whole stream becomes one segment, starting at the first frame even when that frame is a VBR
// tag. Samples count audio frames alone: 100 frames of 1152 samples give 115200.
Segment segment_of(const mpahost::StreamSummary &s) {
  Segment segment;
  segment.offset = s.first_frame_offset;
  segment.version = s.version;
  segment.layer = s.layer;
  segment.sample_rate = s.sample_rate;
  segment.channel_mode = s.channel_mode;
  // Mode 3 is single channel in an MPEG audio header; the other modes all carry two.
  segment.channels = s.channel_mode == 3 ? 1 : 2;
  segment.samples_per_frame = s.samples_per_frame;
  segment.audio_frames = s.audio_frames;
  segment.samples = s.audio_frames * static_cast<uint64_t>(s.samples_per_frame);
  return segment;
}

// A count the tag does not carry keeps VbrTag's default, so it is not mistaken for a count of 0.
VbrTag tag_of(const mpahost::StreamSummary &s) {
  VbrTag tag;
  tag.type = mpahost::tag_name(s.tag);
  if (s.tag_has_frames) tag.frames = s.tag_frames;
  if (s.tag_has_bytes) tag.bytes = s.tag_bytes;
  tag.toc = s.tag_has_toc;
  return tag;
}

// The checks are independent, so one input can add several problems, in the order tested here.
void add_problems(const mpahost::StreamSummary &s, Summary *summary) {
  std::vector<Problem> &problems = summary->problems;
  if (!s.has_audio()) {
    problems.push_back(
        {"no_audio", std::nullopt, std::nullopt,
         s.has_frames() ? "no audio frame, only a VBR tag frame" : "no MPEG audio frame found"});
  }
  if (s.id3v2_truncated) {
    problems.push_back(
        {"id3v2_overrun", 0, s.id3v2_bytes, "the ID3v2 tag runs past the end of the input"});
  }
  // Without a frame, no_audio already covers such bytes, so junk is not reported as well.
  if (s.junk_bytes > 0 && s.has_frames()) {
    problems.push_back({"junk", std::nullopt, s.junk_bytes,
                        std::to_string(s.junk_bytes) + " bytes in " +
                            std::to_string(s.junk_ranges) + " ranges are neither frames nor tags"});
  }
  if (s.truncated_frame) {
    problems.push_back({"truncated_frame", s.truncated_offset, s.truncated_present,
                        "the last frame is cut short: " + std::to_string(s.truncated_present) +
                            " of " + std::to_string(s.truncated_length) + " bytes"});
  }
  // The tag's count is held against audio frames, not all frames: a tag giving 1000 over 998 audio
  // frames is reported.
  if (s.tag_has_frames && s.tag_frames != s.audio_frames) {
    problems.push_back({"tag_totals", s.first_frame_offset, std::nullopt,
                        std::string(mpahost::tag_name(s.tag)) + " tag gives " +
                            std::to_string(s.tag_frames) + " frames, the stream has " +
                            std::to_string(s.audio_frames)});
  }
  // The offset is where all trailing bytes begin, known tags included, while the length counts the
  // unknown ones: 10000 bytes of input with 228 trailing, 100 of them unknown, give offset 9772
  // and length 100.
  if (s.trailing_unknown > 0) {
    problems.push_back(
        {"trailing_data", s.input_bytes - s.trailing_bytes, s.trailing_unknown,
         std::to_string(s.trailing_unknown) + " bytes after the audio are no tag that is known"});
  }
}

void fill_summary(const mpahost::StreamSummary &s, Summary *summary) {
  summary->input_bytes = s.input_bytes;
  summary->id3v2_bytes = s.id3v2_bytes;
  summary->junk_bytes = s.junk_bytes;
  summary->junk_ranges = s.junk_ranges;
  // The values are matched by position, so they must follow the member order of the trailing type.
  summary->trailing = {s.trailing_bytes,  s.trailing_id3v1, s.trailing_apev2, 0, 0,
                       s.trailing_unknown};
  // This comes before the early return so that an input without frames still gets its problems;
  // its remaining fields keep their defaults.
  add_problems(s, summary);
  if (!s.has_frames()) return;
  summary->segments.push_back(segment_of(s));
  summary->first_frame_offset = s.first_frame_offset;
  summary->frame_count = s.frames;
  summary->audio_frames = s.audio_frames;
  summary->audio_bytes = s.audio_bytes;
  // Reads the segment pushed above. Nothing is trimmed here, so both sample counts are the same.
  summary->raw_samples = summary->samples = summary->segments[0].samples;
  summary->duration = summary->frame_duration = s.duration();
  summary->bit_rate_min = s.min_bit_rate * 1000;
  summary->bit_rate_max = s.max_bit_rate * 1000;
  summary->constant_bit_rate = s.constant_bit_rate;
  if (s.tag != mpahost::TagKind::kNone) summary->vbr_tag = tag_of(s);
  if (s.truncated_frame) {
    summary->truncated =
        TruncatedFrame{s.truncated_offset, s.truncated_length, s.truncated_present};
  }
}

// Takes the time in seconds or as a percentage of the duration: 50 percent of 200 seconds is 100.
// Without audio it leaves neither an answer nor an error.
void answer_seek(const Settings &settings, const mpahost::StreamSummary &s, Analysis *analysis) {
  if (!settings.seek.wanted || !s.has_audio()) return;
  const double total = s.duration();
  const double time =
      settings.seek.percent ? settings.seek.value / 100.0 * total : settings.seek.value;
  // The end itself is refused too, so 100 percent gives the error.
  if (time >= total) {
    analysis->seek_error = "--seek " + settings.seek.text + ": past the end of the stream";
    return;
  }
  SeekAnswer answer;
  answer.time = time;
  // Rounds to the nearest sample: 1.5 seconds at 44100 Hz is sample 66150.
  answer.sample = static_cast<uint64_t>(llround(time * s.sample_rate));
  const int64_t offset = mpahost::seek_offset(s, time, &answer.method);
  // The field is unsigned, so a plain cast would turn a negative offset into a huge one.
  answer.offset = offset < 0 ? 0 : static_cast<uint64_t>(offset);
  if (answer.method == "toc") answer.method = "xing-toc";
  analysis->summary.seek = answer;
}

}  // namespace

Analysis analyse(int fd, size_t read_size, const Settings &settings,
                 const FrameListener &on_frame) {
  mpahost::FdSource source(fd);
  mpahost::Options options;
  options.window = read_size;
  mpahost::FrameCallback callback;
  if (on_frame) {
    callback = [&on_frame](const mpahost::FrameRecord &f) {
      FrameLine line;
      line.index = f.index;
      line.offset = f.offset;
      // These two differ for a cut frame: 200 bytes present of a 417-byte frame give length 200
      // and header_length 417.
      line.length = f.present;
      line.header_length = f.length;
      line.bit_rate = f.bit_rate * 1000;
      line.sample_rate = f.sample_rate;
      line.vbr_tag = f.vbr_tag;
      line.truncated = f.truncated;
      on_frame(line);
    };
  }
  const mpahost::StreamSummary s = mpahost::scan_stream(source, options, callback);
  Analysis analysis;
  // Returns before the summary is filled, so totals from a partial read are not passed off as the
  // stream's.
  if (s.read_failed) {
    analysis.read_errno = s.read_errno;
    return analysis;
  }
  fill_summary(s, &analysis.summary);
  answer_seek(settings, s, &analysis);
  return analysis;
}

}  // namespace mpaframe::tool
