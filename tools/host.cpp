// The host loop. One window of window bytes plus kEndPadding zero bytes is
// allocated per stream; every byte of the input passes through it once, so
// memory stays flat for any input length, pipes and endless streams included.
#include "host.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mpaframe.h"

namespace mpahost {

long FdSource::read(uint8_t *dst, size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(fd_, dst, capacity);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

long MemorySource::read(uint8_t *dst, size_t capacity) {
  const size_t take = std::min({capacity, max_chunk_, size_ - position_});
  if (take == 0) return 0;  // data_ may be null for no bytes
  memcpy(dst, data_ + position_, take);
  position_ += take;
  return static_cast<long>(take);
}

namespace {

constexpr size_t kHeaderBytes = 4;
// The library leaves a sync pattern in the last three bytes of a buffer
// unexamined: a header needs four.
constexpr size_t kUnexamined = kHeaderBytes - 1;
constexpr size_t kId3v2HeaderBytes = 10;
constexpr size_t kId3v1Bytes = 128;     // "TAG" + 125 bytes, at the very end
constexpr size_t kApeFooterBytes = 32;  // "APETAGEX", version, size, items, flags, 8 zero
constexpr uint32_t kApeHasHeader = 1u << 31;
constexpr size_t kTailBytes = kId3v1Bytes + kApeFooterBytes;

// Xing/Info flags byte, t + 7: bit 0 frames, bit 1 bytes, bit 2 table.
constexpr uint8_t kXingFrames = 1;
constexpr uint8_t kXingBytes = 2;
constexpr uint8_t kXingToc = 4;

uint32_t read_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class Walker {
 public:
  Walker(ByteSource &source, const Options &options, const FrameCallback &on_frame)
      : source_(source),
        window_(std::max(options.window, kMinWindow)),
        buffer_(window_ + kEndPadding),
        on_frame_(on_frame) {}

  StreamSummary run();

 private:
  long read_some(uint8_t *dst, size_t capacity);
  bool fill();
  uint64_t skip(uint64_t count);
  void skip_id3v2_tags();
  bool step();
  void on_frame_found();
  void note_first_frame(size_t header);
  void emit(uint64_t offset, uint32_t length, uint32_t present, const Mp3ParserState &state);
  void classify_trailing();

  size_t end() const { return padded_ ? length_ + kEndPadding : length_; }
  uint64_t file_offset(size_t at) const { return base_ + at; }
  bool stopped() const { return summary_.read_failed; }

  ByteSource &source_;
  const size_t window_;
  std::vector<uint8_t> buffer_;
  const FrameCallback &on_frame_;

  size_t position_ = 0;          // read position in buffer_
  size_t length_ = 0;            // bytes of input in buffer_
  uint64_t base_ = 0;            // input offset of buffer_[0]
  bool at_end_ = false;          // the source said end of input
  bool padded_ = false;          // zero bytes follow the final bytes in buffer_
  uint64_t unclaimed_from_ = 0;  // input offset where bytes stopped belonging to a frame
  bool done_ = false;

  uint8_t tail_[kTailBytes] = {};  // the last bytes of the input
  size_t tail_length_ = 0;

  Mp3ParserState state_;
  StreamSummary summary_;
};

long Walker::read_some(uint8_t *dst, size_t capacity) {
  const long got = source_.read(dst, capacity);
  if (got < 0) {
    summary_.read_failed = true;
    summary_.read_errno = errno;
    return got;
  }
  const size_t count = static_cast<size_t>(got);
  summary_.input_bytes += count;
  if (count >= kTailBytes) {
    memcpy(tail_, dst + count - kTailBytes, kTailBytes);
    tail_length_ = kTailBytes;
  } else if (count > 0) {
    const size_t keep = std::min(tail_length_, kTailBytes - count);
    memmove(tail_, tail_ + tail_length_ - keep, keep);
    memcpy(tail_ + keep, dst, count);
    tail_length_ = keep + count;
  }
  return got;
}

// Moves the unread bytes to the front and reads until the window is full or
// the input ends; at the end the zero padding goes behind the final bytes.
// Returns false when nothing changed (read error, or already padded).
bool Walker::fill() {
  if (padded_ || stopped()) return false;
  if (position_ > 0) {
    memmove(buffer_.data(), buffer_.data() + position_, length_ - position_);
    base_ += position_;
    length_ -= position_;
    position_ = 0;
  }
  const size_t before = length_;
  while (length_ < window_ && !at_end_) {
    const long got = read_some(buffer_.data() + length_, window_ - length_);
    if (got < 0) return length_ > before;
    if (got == 0) at_end_ = true;
    length_ += static_cast<size_t>(got);
  }
  if (at_end_) {
    memset(buffer_.data() + length_, 0, kEndPadding);
    padded_ = true;
  }
  return true;
}

// Passes over count bytes from the read position, reading and dropping what
// the window does not hold. Returns the bytes passed over: fewer than count
// when the input ended first.
uint64_t Walker::skip(uint64_t count) {
  const uint64_t in_window = std::min<uint64_t>(count, length_ - position_);
  position_ += static_cast<size_t>(in_window);
  uint64_t skipped = in_window;
  // With the padding in place the window holds the rest of the input.
  if (skipped == count || padded_) return skipped;

  base_ += length_;
  position_ = length_ = 0;
  while (skipped < count && !at_end_ && !padded_) {
    const long got = read_some(buffer_.data(),
                               static_cast<size_t>(std::min<uint64_t>(count - skipped, window_)));
    if (got < 0) break;
    if (got == 0) at_end_ = true;
    base_ += static_cast<uint64_t>(got);
    skipped += static_cast<uint64_t>(got);
  }
  return skipped;
}

// ID3v2 tags at the start of the input, one after the other; the sizes come
// from mp3_parser_get_id3_v2_size on each tag's ten-byte header.
void Walker::skip_id3v2_tags() {
  for (;;) {
    if (length_ - position_ < kId3v2HeaderBytes) fill();
    if (stopped() || length_ == position_) return;
    uint8_t header[kId3v2HeaderBytes] = {};
    memcpy(header, buffer_.data() + position_, std::min(kId3v2HeaderBytes, length_ - position_));
    const int32_t tag_size = mp3_parser_get_id3_v2_size(header);
    if (tag_size <= 0) return;
    const uint64_t skipped = skip(static_cast<uint64_t>(tag_size));
    summary_.id3v2_bytes += skipped;
    summary_.id3v2_tags += 1;
    if (skipped < static_cast<uint64_t>(tag_size)) {
      summary_.id3v2_truncated = true;
      return;
    }
  }
}

// Facts of the first frame that the state does not keep: channel mode and
// which tag it carries, read from the header and the tag area in the window
// (the library has checked that the 116 bytes of the tag area are there).
void Walker::note_first_frame(size_t header) {
  const Mp3FrameInfo &first = state_.first_frame;
  const uint8_t *h = buffer_.data() + header;
  summary_.version = first.version;
  summary_.layer = first.layer;
  summary_.sample_rate = first.sample_rate;
  summary_.samples_per_frame = first.samples_per_frame;
  summary_.first_bit_rate = first.bit_rate;
  summary_.channel_mode = h[3] >> 6;
  if (!first.has_xing && !first.has_vbri) return;

  const int32_t channels = summary_.channel_mode == 3 ? 1 : 2;
  const uint8_t *tag = h + kHeaderBytes + lay3_side_info_size[(2 - channels) * 3 + first.version];
  summary_.tag_frames = static_cast<uint32_t>(first.total_frames);
  summary_.tag_bytes = static_cast<uint32_t>(first.total_bytes);
  if (first.has_vbri) {
    summary_.tag = TagKind::kVbri;
    summary_.tag_has_frames = summary_.tag_has_bytes = true;
    return;
  }
  summary_.tag = memcmp(tag, "Info", 4) == 0 ? TagKind::kInfo : TagKind::kXing;
  const uint8_t flags = tag[7];
  summary_.tag_has_frames = (flags & kXingFrames) != 0;
  summary_.tag_has_bytes = (flags & kXingBytes) != 0;
  summary_.tag_has_toc = (flags & kXingToc) != 0;
  memcpy(summary_.toc, first.toc, sizeof summary_.toc);
}

void Walker::emit(uint64_t offset, uint32_t length, uint32_t present, const Mp3ParserState &state) {
  FrameRecord frame;
  frame.index = summary_.frames;  // a truncated frame is the last one
  frame.offset = offset;
  frame.length = length;
  frame.present = present;
  frame.bit_rate = state.bit_rate;
  frame.sample_rate = state.sample_rate;
  frame.samples_per_frame = state.samples_per_frame;
  frame.truncated = present < length;
  frame.vbr_tag =
      summary_.frames == 0 && (state.first_frame.has_xing || state.first_frame.has_vbri);

  if (frame.truncated) {
    summary_.truncated_frame = true;
    summary_.truncated_offset = offset;
    summary_.truncated_length = length;
    summary_.truncated_present = present;
  } else {
    summary_.frames += 1;
    if (!frame.vbr_tag) {
      if (summary_.audio_frames == 0) {
        summary_.min_bit_rate = summary_.max_bit_rate = frame.bit_rate;
      }
      summary_.min_bit_rate = std::min(summary_.min_bit_rate, frame.bit_rate);
      summary_.max_bit_rate = std::max(summary_.max_bit_rate, frame.bit_rate);
      summary_.audio_frames += 1;
      summary_.audio_bytes += length;
    }
  }
  if (on_frame_) on_frame_(frame);
}

void Walker::on_frame_found() {
  const size_t header = position_ + static_cast<size_t>(state_.payload_offset) - kHeaderBytes;
  const uint32_t length = static_cast<uint32_t>(state_.payload_length) + kHeaderBytes;
  // A header that lies partly in the zero padding is no frame of the input.
  if (padded_ && header + kHeaderBytes > length_) {
    done_ = true;
    return;
  }
  // A first frame is confirmed by the header one frame on (read at n - 1 to
  // n + 3); when that lies partly in the zero padding, the zeros took part
  // (sampling-rate index 0 agrees), and the frame is not confirmed by the
  // input: start over from the byte after it.
  const bool first = state_.frame_count == 1 && summary_.frames == 0;
  const bool tagged = state_.first_frame.has_xing || state_.first_frame.has_vbri;
  if (padded_ && first && !tagged && header + length + kHeaderBytes > length_) {
    Mp3ParserFileHeader(&state_, nullptr, 0);
    position_ = header + 1;
    return;
  }
  const uint64_t offset = file_offset(header);
  if (offset > unclaimed_from_) {
    summary_.junk_bytes += offset - unclaimed_from_;
    summary_.junk_ranges += 1;
  }
  if (summary_.frames == 0 && !summary_.truncated_frame) {
    summary_.first_frame_offset = offset;
    summary_.first_frame_length = length;
    note_first_frame(header);
  }
  position_ = header;
  // The frame may reach past the window (a frame is reported on its header
  // alone): it is passed over whole, reading on, before the next search.
  const uint64_t present = padded_ ? std::min<uint64_t>(length, length_ - header) : skip(length);
  if (padded_) position_ = header + static_cast<size_t>(present);
  emit(offset, length, static_cast<uint32_t>(present), state_);
  unclaimed_from_ = offset + present;
  if (present < length) done_ = true;
}

// One call of the stream parser and what follows from its answer.
bool Walker::step() {
  if (!padded_ && length_ - position_ < kMinWindow) fill();
  if (stopped()) return false;
  const size_t available = end() - position_;
  Mp3ParserFrame(&state_, buffer_.data() + position_, static_cast<int32_t>(available));
  if (state_.frame_found) {
    on_frame_found();
    return !done_;
  }
  if (state_.payload_offset == 0 && available > 0) {
    // More data needed at a candidate further on.
    if (padded_) return false;  // cannot happen: the padding decides every candidate
    if (length_ - position_ < window_) return fill();
    // The window is full and still undecided: the bytes in front of the
    // candidate held no frame; drop them so that the candidate starts it.
    const Mp3FrameInfo found =
        state_.frame_count == 0
            ? state_.first_frame
            : mp3_parser_parse_frame_header(buffer_.data() + position_,
                                            static_cast<int32_t>(available), &state_.first_frame);
    position_ += std::max<size_t>(static_cast<size_t>(found.frame_offset), 1);
    return fill();
  }
  // Nothing found: every byte but the last three was examined.
  if (padded_) return false;
  if (available > kUnexamined) position_ = length_ - kUnexamined;
  return fill();
}

void Walker::classify_trailing() {
  if (!summary_.has_frames()) return;
  const uint64_t input_end = summary_.input_bytes;
  summary_.trailing_bytes = input_end > unclaimed_from_ ? input_end - unclaimed_from_ : 0;
  uint64_t rest = summary_.trailing_bytes;
  // tail_ holds the last tail_length_ bytes of the input.
  size_t tail_end = tail_length_;
  if (rest >= kId3v1Bytes && tail_end >= kId3v1Bytes &&
      memcmp(tail_ + tail_end - kId3v1Bytes, "TAG", 3) == 0) {
    summary_.trailing_id3v1 = kId3v1Bytes;
    rest -= kId3v1Bytes;
    tail_end -= kId3v1Bytes;
  }
  if (rest >= kApeFooterBytes && tail_end >= kApeFooterBytes) {
    const uint8_t *footer = tail_ + tail_end - kApeFooterBytes;
    if (memcmp(footer, "APETAGEX", 8) == 0) {
      // Size at 12 counts items and footer; flags at 20, bit 31: a header too.
      uint64_t ape = read_le32(footer + 12);
      if (read_le32(footer + 20) & kApeHasHeader) ape += kApeFooterBytes;
      ape = std::max<uint64_t>(ape, kApeFooterBytes);
      summary_.trailing_apev2 = std::min(ape, rest);
      rest -= summary_.trailing_apev2;
    }
  }
  summary_.trailing_unknown = rest;
}

StreamSummary Walker::run() {
  fill();
  skip_id3v2_tags();
  unclaimed_from_ = summary_.id3v2_bytes;
  Mp3ParserFileHeader(&state_, nullptr, 0);
  while (!stopped() && step()) {
  }
  if (!summary_.read_failed) {
    // Whatever lay behind the last frame and was not examined in a frame.
    classify_trailing();
    if (!summary_.has_frames()) {
      summary_.junk_bytes = summary_.input_bytes - summary_.id3v2_bytes;
      summary_.junk_ranges = summary_.junk_bytes > 0 ? 1 : 0;
    }
  }
  summary_.constant_bit_rate = summary_.min_bit_rate == summary_.max_bit_rate;
  return summary_;
}

}  // namespace

double StreamSummary::duration() const {
  if (sample_rate <= 0) return 0.0;
  return static_cast<double>(audio_frames) * samples_per_frame / sample_rate;
}

double StreamSummary::tag_duration() const {
  if (sample_rate <= 0) return 0.0;
  return static_cast<double>(tag_frames) * samples_per_frame / sample_rate;
}

double StreamSummary::average_bit_rate() const {
  const double seconds = duration();
  if (seconds <= 0.0) return 0.0;
  return static_cast<double>(audio_bytes) * 8.0 / seconds / 1000.0;
}

StreamSummary scan_stream(ByteSource &source, const Options &options,
                          const FrameCallback &on_frame) {
  Walker walker(source, options, on_frame);
  return walker.run();
}

int64_t seek_offset(const StreamSummary &s, double time, std::string *method) {
  if (!s.has_audio() || !(time >= 0.0)) return -1;
  const uint64_t audio_start =
      s.first_frame_offset + (s.tag != TagKind::kNone ? s.first_frame_length : 0);
  const uint64_t audio_end = audio_start + s.audio_bytes;

  if (s.tag_has_toc && s.tag_has_bytes && s.tag_frames > 0 && s.tag_bytes > 0) {
    // Table of contents: entry i is the byte position, in 256ths of the tag's
    // byte total, of i per cent of the playing time; interpolate between
    // entries, and towards 256 after the last one. The total counts from the
    // tag frame's first byte.
    *method = "toc";
    const double percent = std::min(100.0, time / s.tag_duration() * 100.0);
    const int entry = std::min(99, static_cast<int>(percent));
    const double from = s.toc[entry];
    const double to = entry < 99 ? s.toc[entry + 1] : 256.0;
    const double fraction = (from + (to - from) * (percent - entry)) / 256.0;
    const uint64_t offset =
        s.first_frame_offset + static_cast<uint64_t>(fraction * static_cast<double>(s.tag_bytes));
    return static_cast<int64_t>(std::min(offset, audio_end));
  }

  const double kbit_per_second = s.constant_bit_rate ? s.min_bit_rate : s.average_bit_rate();
  *method = s.constant_bit_rate ? "cbr" : "average";
  if (kbit_per_second <= 0.0) return -1;
  const double bytes = std::floor(time * kbit_per_second * 1000.0 / 8.0);
  const uint64_t offset =
      audio_start + static_cast<uint64_t>(std::min(bytes, static_cast<double>(s.audio_bytes)));
  return static_cast<int64_t>(std::min(offset, audio_end));
}

const char *version_name(int32_t version) {
  switch (version) {
    case 0:
      return "MPEG-1";
    case 1:
      return "MPEG-2";
    case 2:
      return "MPEG-2.5";
    default:
      return "unknown";
  }
}

const char *channel_mode_name(int32_t mode) {
  switch (mode) {
    case 0:
      return "stereo";
    case 1:
      return "joint stereo";
    case 2:
      return "dual channel";
    case 3:
      return "single channel";
    default:
      return "unknown";
  }
}

const char *tag_name(TagKind tag) {
  switch (tag) {
    case TagKind::kXing:
      return "Xing";
    case TagKind::kInfo:
      return "Info";
    case TagKind::kVbri:
      return "VBRI";
    case TagKind::kNone:
      break;
  }
  return "none";
}

}  // namespace mpahost
