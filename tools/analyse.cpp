// The summary from the stream reader's events. The tool reads bytes and
// hands them on; every fact about frames, tags, junk and samples is the
// reader's, and this file only gathers its events into the summary and
// names the problems they show.
#include "analyse.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <new>

#include "index_file.h"
#include "mpaframe_stream.h"
#include "output.h"
#include "problems.h"
#include "reader_feed.h"
#include "render.h"

namespace mpaframe::tool {

namespace {

using ull = unsigned long long;

std::string stream_words(const mpafs_segment &s) {
  return format("%s Layer %s, %d Hz, %d channel%s", version_name(s.version), layer_name(s.layer),
                s.sample_rate, s.channels, s.channels == 1 ? "" : "s");
}

const char *tag_type(uint32_t kind) {
  switch (kind) {
    case MPAFS_TAG_XING:
      return "Xing";
    case MPAFS_TAG_INFO:
      return "Info";
    case MPAFS_TAG_VBRI:
      return "VBRI";
    default:
      return "unknown";
  }
}

// A problem of many frames, said once: where it first applies and how often.
struct Repeated {
  uint64_t count = 0;
  uint64_t first_offset = 0;
};

class Pass {
 public:
  Pass(const Settings &settings, const FrameListener &on_frame, bool build_index)
      : settings_(settings), on_frame_(on_frame), build_index_(build_index) {}

  // The whole input through the reader, each event handed on to also as
  // well when it is set; false on a read error.
  bool run(int fd, size_t read_size, Analysis *analysis, const BytesEventHandler &also);
  bool run(const ChunkSource &source, Analysis *analysis);
  const std::vector<uint64_t> &index_entries() const { return entries_; }
  const mpafs_reader *reader() const { return reader_; }

 private:
  void start(Analysis *analysis);
  void on_event(const mpafs_event &e);
  void dispatch(const mpafs_event &e);
  void on_id3v2(const mpafs_event &e);
  void on_vbr_tag(const mpafs_event &e);
  void on_segment(const mpafs_event &e);
  void on_frame(const mpafs_event &e);
  void on_junk(const mpafs_event &e);
  void on_truncated(const mpafs_event &e);
  void on_trailing_tag(const mpafs_event &e);
  void on_segment_end(const mpafs_event &e);
  void on_seek(const mpafs_event &e);
  void on_end(const mpafs_event &e);
  void list_frame(const mpafs_event &e, bool vbr_tag, bool truncated, uint64_t header_length);
  void check_tag_totals(const mpafs_end &end);
  void check_bit_rates();
  void say_repeated();
  void add(ProblemKind kind, std::optional<uint64_t> offset, std::optional<uint64_t> length,
           std::string message) {
    summary_->problems.push_back({problem_code(kind), offset, length, std::move(message)});
  }

  const Settings &settings_;
  const FrameListener &on_frame_;
  const bool build_index_;
  std::unique_ptr<uint64_t[]> block_;
  mpafs_reader *reader_ = nullptr;
  Summary *summary_ = nullptr;
  Analysis *analysis_ = nullptr;

  std::vector<uint64_t> entries_;
  std::optional<mpafs_vbr_tag> tag_;
  uint64_t tag_frame_offset_ = 0;
  uint64_t tag_frame_length_ = 0;
  std::vector<mpafs_totals> segment_totals_;  // by segment, as each ends
  uint64_t truncated_present_ = 0;
  int32_t last_cover_ = 0;                // type of the last event that covers bytes
  std::optional<mpafs_event> lost_sync_;  // mid-stream junk awaiting the frame after it
  Repeated reserved_;
  bool segment_changed_ = false;
  bool junk_before_frame_ = false;  // since the last frame
  uint64_t next_frame_index_ = 0;
};

void Pass::start(Analysis *analysis) {
  analysis_ = analysis;
  summary_ = &analysis->summary;
  block_ = reader_block();
  if (mpafs_reader_init(block_.get(), mpafs_reader_size(), build_index_ ? MPAFS_FLAG_INDEX : 0,
                        &reader_) != MPAFS_OK) {
    throw std::bad_alloc();
  }
}

bool Pass::run(int fd, size_t read_size, Analysis *analysis, const BytesEventHandler &also) {
  start(analysis);
  if (also) {
    analysis->read_errno =
        feed_reader(reader_, fd, read_size, [&](const mpafs_event &e, InputBytes *bytes) {
          on_event(e);
          also(e, bytes);
        });
  } else {
    analysis->read_errno =
        feed_reader(reader_, fd, read_size, [this](const mpafs_event &e) { on_event(e); });
  }
  return analysis->read_errno == 0;
}

bool Pass::run(const ChunkSource &source, Analysis *analysis) {
  start(analysis);
  analysis->read_errno =
      feed_reader(reader_, source, [this](const mpafs_event &e) { on_event(e); });
  return analysis->read_errno == 0;
}

void Pass::on_event(const mpafs_event &e) {
  dispatch(e);
  const bool covers = e.type == MPAFS_EVENT_ID3V2 || e.type == MPAFS_EVENT_VBR_TAG ||
                      e.type == MPAFS_EVENT_FRAME || e.type == MPAFS_EVENT_JUNK ||
                      e.type == MPAFS_EVENT_TRUNCATED || e.type == MPAFS_EVENT_TRAILING_TAG;
  if (covers) last_cover_ = e.type;
}

void Pass::dispatch(const mpafs_event &e) {
  switch (e.type) {
    case MPAFS_EVENT_ID3V2:
      return on_id3v2(e);
    case MPAFS_EVENT_VBR_TAG:
      return on_vbr_tag(e);
    case MPAFS_EVENT_SEGMENT:
      return on_segment(e);
    case MPAFS_EVENT_FRAME:
      return on_frame(e);
    case MPAFS_EVENT_JUNK:
      return on_junk(e);
    case MPAFS_EVENT_TRUNCATED:
      return on_truncated(e);
    case MPAFS_EVENT_TRAILING_TAG:
      return on_trailing_tag(e);
    case MPAFS_EVENT_SEGMENT_END:
      return on_segment_end(e);
    case MPAFS_EVENT_SEEK_POINT:
      entries_.push_back(e.u.seek_point.entry);
      return;
    case MPAFS_EVENT_SEEK:
      return on_seek(e);
    case MPAFS_EVENT_END:
      return on_end(e);
    default:
      return;
  }
}

void Pass::on_id3v2(const mpafs_event &e) {
  summary_->id3v2_bytes += e.length;
  if (e.u.id3v2.truncated) {
    add(ProblemKind::kId3v2Overrun, e.offset, e.length,
        format("the ID3v2 tag runs past the end of the input (%llu bytes of it there)",
               static_cast<ull>(e.length)));
  }
  const mpafs_id3v2 &t = e.u.id3v2;
  if (t.bad_size) {
    add(ProblemKind::kId3v2BadSize, e.offset, e.length,
        format("a size byte of the ID3v2 header has its top bit set: read with the top bits "
               "masked off, it gives %u bytes, and the tag is %llu",
               t.stated_length, static_cast<ull>(e.length)));
  } else if (!t.truncated && t.stated_length > e.length) {
    add(ProblemKind::kId3v2Overrun, e.offset, e.length,
        format("the ID3v2 tag's size gives %u bytes, but its frames end and the audio begins at "
               "byte %llu",
               t.stated_length, static_cast<ull>(e.offset) + static_cast<ull>(e.length)));
  }
}

void Pass::on_vbr_tag(const mpafs_event &e) {
  const mpafs_vbr_tag &t = e.u.vbr_tag;
  tag_ = t;
  tag_frame_offset_ = e.offset;
  tag_frame_length_ = e.length;
  VbrTag tag;
  tag.type = tag_type(t.kind);
  if (t.has_frames) tag.frames = t.frames;
  if (t.has_bytes) tag.bytes = t.bytes;
  tag.toc = t.has_toc != 0;
  if (t.has_lame) {
    LameExtension lame;
    lame.encoder.assign(t.encoder, strnlen(t.encoder, sizeof t.encoder));
    lame.delay = t.encoder_delay;
    lame.padding = t.encoder_padding;
    lame.crc_ok = t.lame_crc != MPAFS_CRC_MISMATCH;
    lame.music_length = t.music_length;
    tag.lame = lame;
    if (!lame.crc_ok)
      add(ProblemKind::kLameTagCrc, e.offset, e.length, "the LAME tag's CRC-16 does not match");
  }
  summary_->vbr_tag = tag;
  if (t.audio_frame) {
    add(ProblemKind::kVbriAsAudio, e.offset, e.length,
        "a VBRI tag behind the side information, not 32 bytes behind the header: decoders play "
        "its frame as audio, and so it is counted");
  }
  list_frame(e, true, false, e.length);
}

void Pass::on_segment(const mpafs_event &e) {
  const mpafs_segment &s = e.u.segment;
  Segment segment;
  segment.offset = e.offset;
  segment.version = s.version;
  segment.layer = s.layer;
  segment.sample_rate = s.sample_rate;
  segment.channels = s.channels;
  segment.channel_mode = s.channel_mode;
  segment.samples_per_frame = s.samples_per_frame;
  segment.free_frame_length = static_cast<uint32_t>(s.free_frame_length);
  if (s.free_frame_length != 0) {
    add(ProblemKind::kFreeFormat, e.offset, std::nullopt,
        format("free-format frames from here on, %d kbit/s (%d bytes a frame, padding aside), "
               "which many decoders do not play",
               s.free_bit_rate, s.free_frame_length));
  }
  if (summary_->segments.empty()) {
    summary_->first_frame_offset = e.offset;
  } else {
    add(ProblemKind::kStreamChange, e.offset, std::nullopt,
        "a new stream begins: " + stream_words(s));
    // Its first frame is found by a search, as after a loss of sync; the
    // change says it already.
    segment_changed_ = true;
  }
  summary_->segments.push_back(segment);
  // An exact seek is asked for once the first segment's rate is known.
  if (summary_->segments.size() == 1 && settings_.seek.wanted && settings_.seek.exact) {
    const uint64_t sample = static_cast<uint64_t>(llround(settings_.seek.value * s.sample_rate));
    mpafs_reader_seek_to(reader_, sample);
  }
}

void Pass::on_frame(const mpafs_event &e) {
  const mpafs_frame &f = e.u.frame;
  if (lost_sync_) {
    add(ProblemKind::kResync, lost_sync_->offset, e.offset - lost_sync_->offset,
        format("sync lost at byte %llu, found again at byte %llu",
               static_cast<ull>(lost_sync_->offset), static_cast<ull>(e.offset)));
  } else if (f.resync && !segment_changed_ && !junk_before_frame_ &&
             last_cover_ == MPAFS_EVENT_VBR_TAG) {
    // Found again right behind the VBR tag frame, with no junk between:
    // the frame begins inside it (a cut-short audio frame is junk).
    add(ProblemKind::kDamagedHeader, tag_frame_offset_, tag_frame_length_,
        format("the VBR tag frame is cut short: the next frame begins %llu bytes into it",
               static_cast<ull>(tag_frame_length_)));
  }
  lost_sync_.reset();
  segment_changed_ = false;
  junk_before_frame_ = false;
  FrameCrcs &crc = summary_->crc;
  ++crc.frames;
  crc.protected_frames += f.protected_crc != 0;
  crc.checked += f.crc != MPAFS_CRC_NONE;
  crc.mismatched += f.crc == MPAFS_CRC_MISMATCH;
  if (f.crc == MPAFS_CRC_MISMATCH) {
    add(ProblemKind::kFrameCrc, e.offset, e.length,
        format("frame %llu: its CRC-16 does not match", static_cast<ull>(f.index)));
  }
  if (f.reserved_version) {
    if (reserved_.count++ == 0) reserved_.first_offset = e.offset;
  }
  list_frame(e, false, false, f.header_length);
}

// Each junk range is one problem; its code says what the bytes were taken
// for, the most telling first. The frame after mid-stream junk comes with
// the reader's resync mark, which that problem says already.
void Pass::on_junk(const mpafs_event &e) {
  const mpafs_junk &j = e.u.junk;
  // Junk of an input without audio is no bytes after its audio.
  if (j.trailing && j.after_audio) {
    (j.kind == MPAFS_JUNK_RIFF ? summary_->trailing.riff : summary_->trailing.unknown) += e.length;
  }
  if (!j.trailing) junk_before_frame_ = true;
  // The wrapper's bytes after its data chunk: riff_wrapper says it once, at
  // its head.
  if (j.kind == MPAFS_JUNK_RIFF && j.after_audio) return;
  if (j.kind == MPAFS_JUNK_RIFF) {
    add(ProblemKind::kRiffWrapper, e.offset, e.length, "a RIFF/WAVE header in front of the audio");
    return;
  }
  if (j.kind == MPAFS_JUNK_FREE_FORMAT) {
    add(ProblemKind::kFreeFormat, e.offset, e.length,
        format("free-format frames at %d kbit/s (%d bytes each) that are not walked: too "
               "long, too short or too few",
               j.free_bit_rate, j.free_frame_length));
  } else if (j.trailing && !j.after_audio) {
    // No frame before it and none after: the input holds no audio, which
    // no_audio says for the whole of it.
  } else if (j.trailing) {
    add(ProblemKind::kTrailingData, e.offset, e.length,
        j.kind == MPAFS_JUNK_ZEROS ? "zero bytes after the audio"
                                   : "bytes after the audio that are no known tag");
  } else if (j.kind == MPAFS_JUNK_DAMAGED_FRAME) {
    add(ProblemKind::kDamagedHeader, e.offset, e.length,
        "a frame sync whose header or length does not hold");
  } else if (j.after_audio) {
    lost_sync_ = e;  // said at the next frame, which says where sync came back
  } else {
    add(ProblemKind::kJunk, e.offset, e.length,
        j.kind == MPAFS_JUNK_ZEROS
            ? "zero bytes before the first frame"
            : "bytes before the first frame that are neither frames nor tags");
  }
}

void Pass::on_truncated(const mpafs_event &e) {
  const uint64_t header_length = e.u.truncated.header_length;
  summary_->truncated = TruncatedFrame{e.offset, header_length, e.length};
  truncated_present_ = e.length;
  add(ProblemKind::kTruncatedFrame, e.offset, e.length,
      format("the last frame is cut short: %llu of %llu bytes", static_cast<ull>(e.length),
             static_cast<ull>(header_length)));
  list_frame(e, false, true, header_length);
}

void Pass::on_trailing_tag(const mpafs_event &e) {
  Trailing &t = summary_->trailing;
  switch (e.u.trailing_tag.kind) {
    case MPAFS_TRAILING_ID3V1:
      t.id3v1 += e.length;
      break;
    case MPAFS_TRAILING_APEV2:
      t.apev2 += e.length;
      break;
    case MPAFS_TRAILING_ID3V2:
      t.id3v2 += e.length;
      break;
    case MPAFS_TRAILING_LYRICS3:
      t.lyrics3 += e.length;
      break;
    default:
      t.unknown += e.length;
      break;
  }
}

void Pass::on_segment_end(const mpafs_event &e) {
  if (e.segment < 0 || static_cast<size_t>(e.segment) >= summary_->segments.size()) return;
  Segment &segment = summary_->segments[static_cast<size_t>(e.segment)];
  segment_totals_.resize(summary_->segments.size());
  segment_totals_[static_cast<size_t>(e.segment)] = e.u.segment_end;
  segment.audio_frames = e.u.segment_end.audio_frames;
  segment.samples = e.u.segment_end.samples;
  if (segment.sample_rate > 0) {
    summary_->frame_duration +=
        static_cast<double>(e.u.segment_end.raw_samples) / segment.sample_rate;
  }
}

void Pass::on_seek(const mpafs_event &e) {
  const mpafs_seek &s = e.u.seek;
  if (s.result == MPAFS_E_PAST_END) {
    analysis_->seek_error = "--seek " + settings_.seek.text + ": past the end of the stream";
    return;
  }
  summary_->seek = exact_answer(s, settings_.seek.value, "exact");
}

void Pass::list_frame(const mpafs_event &e, bool vbr_tag, bool truncated, uint64_t header_length) {
  if (!on_frame_) return;
  FrameLine line;
  line.offset = e.offset;
  line.length = e.length;
  line.header_length = header_length;
  line.vbr_tag = vbr_tag;
  line.truncated = truncated;
  line.segment = e.segment;
  line.index = next_frame_index_;  // a truncated frame would have been the next
  if (e.type == MPAFS_EVENT_FRAME) {
    line.index = e.u.frame.index;
    next_frame_index_ = line.index + 1;
    line.bit_rate = e.u.frame.bit_rate * 1000;
    line.sample_rate = e.u.frame.sample_rate;
  } else if (!summary_->segments.empty()) {
    line.sample_rate = summary_->segments.back().sample_rate;
  }
  on_frame_(line);
}

// The tag counts the frames and bytes of the stream it heads: every audio
// frame after it, and the bytes from the tag frame's first byte to the end
// of the last frame, as decoders take its totals for the whole input (a
// second stream joined behind the first is outside the count of a tag that
// counts the first alone). Said at the tag frame.
void Pass::check_tag_totals(const mpafs_end &end) {
  if (!tag_ || summary_->segments.empty()) return;
  const mpafs_vbr_tag &t = *tag_;
  // A tag frame played as audio is among the audio frames, not among those
  // its tag counts.
  const uint64_t frames = end.totals.audio_frames - (t.audio_frame ? 1 : 0);
  const uint64_t tag_audio_bytes = t.audio_frame ? tag_frame_length_ : 0;
  const uint64_t bytes =
      end.totals.audio_bytes + tag_frame_length_ - tag_audio_bytes + truncated_present_;
  std::string stated;
  std::string found;
  if (t.has_frames && t.frames != frames) {
    stated = format("%u frames", t.frames);
    found = format("%llu", static_cast<ull>(frames));
  }
  if (t.has_bytes && t.bytes != bytes) {
    stated += format("%s%u bytes", stated.empty() ? "" : " and ", t.bytes);
    found += format("%s%llu", found.empty() ? "" : " and ", static_cast<ull>(bytes));
  }
  if (!stated.empty()) {
    add(ProblemKind::kTagTotals, tag_frame_offset_, tag_frame_length_,
        "the " + std::string(tag_type(t.kind)) + " tag gives " + stated + ", the stream has " +
            found);
  }
  if (t.has_lame && t.music_length != 0 && t.music_length != bytes) {
    add(ProblemKind::kLameMusicLength, tag_frame_offset_, tag_frame_length_,
        format("the LAME tag gives a music length of %u bytes, the stream has %llu", t.music_length,
               static_cast<ull>(bytes)));
  }
}

// A segment whose bit rate varies needs a VBR tag for its length and
// seeking; only the first can have one (the input's first frame).
void Pass::check_bit_rates() {
  for (size_t i = 0; i < segment_totals_.size() && i < summary_->segments.size(); ++i) {
    const mpafs_totals &t = segment_totals_[i];
    if (t.audio_frames == 0 || t.constant_bit_rate || (i == 0 && tag_)) continue;
    const std::string which =
        summary_->segments.size() > 1 ? format("segment %zu: ", i) : std::string();
    add(ProblemKind::kVbrWithoutTag, summary_->segments[i].offset, std::nullopt,
        which + format("the bit rate varies from %d to %d kbit/s and there is no VBR tag",
                       t.min_bit_rate, t.max_bit_rate));
  }
}

void Pass::say_repeated() {
  if (reserved_.count > 0) {
    add(ProblemKind::kReservedVersion, reserved_.first_offset, std::nullopt,
        format("%llu frames from here on have the reserved version code (read as MPEG-2)",
               static_cast<ull>(reserved_.count)));
  }
}

void Pass::on_end(const mpafs_event &e) {
  const mpafs_end &end = e.u.end;
  const mpafs_totals &totals = end.totals;
  Summary &s = *summary_;
  s.input_bytes = end.input_bytes;
  s.frame_count = end.frames;
  s.audio_frames = totals.audio_frames;
  s.audio_bytes = totals.audio_bytes;
  s.samples = totals.samples;
  s.raw_samples = totals.raw_samples;
  s.duration = totals.duration;
  s.bit_rate_min = totals.min_bit_rate * 1000;
  s.bit_rate_max = totals.max_bit_rate * 1000;
  s.constant_bit_rate = totals.constant_bit_rate != 0;
  s.junk_bytes = totals.junk_bytes;
  s.junk_ranges = totals.junk_ranges;
  s.trailing.bytes = end.trailing_bytes;
  if (end.gapless) {
    s.encoder_delay = end.encoder_delay;
    s.encoder_padding = end.encoder_padding;
  }
  if (lost_sync_) {
    add(ProblemKind::kResync, lost_sync_->offset, lost_sync_->length,
        "sync lost here and not found again");
  }
  say_repeated();
  check_tag_totals(end);
  check_bit_rates();
  if (!s.has_audio()) {
    add(ProblemKind::kNoAudio, std::nullopt, std::nullopt, s.no_audio_reason());
  }
}

// The sample a time or a percentage stands for, in the first segment.
uint64_t target_sample(const SeekRequest &seek, const Summary &s) {
  const Segment &first = s.segments.front();
  if (seek.percent)
    return static_cast<uint64_t>(floor(seek.value / 100.0 * static_cast<double>(first.samples)));
  return static_cast<uint64_t>(llround(seek.value * first.sample_rate));
}

void approximate_seek(const Settings &settings, const mpafs_reader *reader, Analysis *analysis) {
  Summary &s = analysis->summary;
  if (!s.has_audio()) return;
  const Segment &first = s.segments.front();
  const uint64_t sample = target_sample(settings.seek, s);
  if (sample >= first.samples) {
    analysis->seek_error = "--seek " + settings.seek.text + ": past the end of the stream";
    return;
  }
  SeekAnswer answer;
  answer.sample = sample;
  answer.time = static_cast<double>(sample) / first.sample_rate;
  uint32_t method = 0;
  if (mpafs_reader_approximate_seek(reader, sample, &answer.offset, &method) != MPAFS_OK) return;
  answer.method = approximate_method_name(method);
  s.seek = answer;
}

}  // namespace

Analysis analyse(int fd, size_t read_size, const Settings &settings, const FrameListener &on_frame,
                 const BytesEventHandler &also) {
  const bool with_index = !settings.index_file.empty();
  if (with_index && settings.seek.exact) {
    std::optional<Analysis> answered = seek_with_saved_index(fd, read_size, settings);
    if (answered) return std::move(*answered);
  }
  Analysis analysis;
  if (with_index) analysis.failure = index_is_input(fd, settings.index_file);
  if (!analysis.failure.empty()) return analysis;
  Pass pass(settings, on_frame, with_index);
  if (!pass.run(fd, read_size, &analysis, also)) return analysis;
  if (settings.seek.wanted && !settings.seek.exact) {
    approximate_seek(settings, pass.reader(), &analysis);
  }
  if (with_index) {
    analysis.write_error = save_index(settings.index_file, pass.reader(), pass.index_entries());
  }
  return analysis;
}

Analysis analyse_chunks(const ChunkSource &source, const Settings &settings,
                        const FrameListener &on_frame) {
  Analysis analysis;
  Pass pass(settings, on_frame, false);
  pass.run(source, &analysis);
  return analysis;
}

}  // namespace mpaframe::tool
