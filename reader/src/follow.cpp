// The followed stream, taken by the steps: the next frame where the pending
// one ends, read into the pending frame (plain, or with its event's fields),
// and the pending frame handed out once its length is settled.
#include "bytes.h"
#include "crc.h"
#include "free_format.h"
#include "mpaframe.h"
#include "plain_frame.h"
#include "reader.h"

namespace mpaframe {
namespace stream {
namespace {

constexpr uint32_t kFreeFormatIndex = 0, kBadBitRateIndex = 15;

// b: the frame's first byte, moved on by the CRC word when there is one.
int32_t main_data_begin(const uint8_t *b, int32_t version) {
  const uint8_t *p = b + kHeaderBytes;
  return version == 0 ? (p[0] << 1 | p[1] >> 7) : p[0];
}

}  // namespace

bool Reader::follows_segment(const uint8_t *b) const {
  const FrameHeader &first = segment_.first;
  if (mp3_check_next_frame_header(b, first.version, first.layer, first.sample_rate) != 0) {
    return false;
  }
  // The channel mode may change from frame to frame: only a resync candidate
  // needs the segment's number of channels to belong to it. A free-format
  // segment's frames have index 0, every other segment's 1 to 14.
  const uint32_t index = b[2] >> 4;
  if (index == kBadBitRateIndex) return false;
  return (index == kFreeFormatIndex) == (segment_.first.free_length != 0);
}

// The header of a frame of the segment at b (one that follows it): of the
// tables, or free format with the segment's free length.
bool Reader::read_frame_header(const uint8_t *b, FrameHeader *h) const {
  const uint32_t free_length = segment_.first.free_length;
  return free_length == 0 ? read_header(b, h) : read_free_format_frame(b, free_length, h);
}

// Bytes of a frame read for its event: the header; Layer III the
// main_data_begin field; protected frames every bit the CRC covers.
uint32_t Reader::facts_bytes(const uint8_t *b) const {
  const bool protected_crc = (b[1] & 1u) == 0;
  if (!protected_crc) {
    return segment_.first.layer == 3 ? kHeaderBytes + kMainDataBeginBytes : kHeaderBytes;
  }
  FrameHeader h;
  if (!read_frame_header(b, &h)) return kHeaderBytes;
  const uint32_t extent = crc_extent(h);
  return extent < h.length ? extent : h.length;
}

Reader::Progress Reader::step_follow() {
  const uint64_t at = pending_end();
  View v;
  if (!view(at, kHeaderBytes, &v)) return kNeedInput;
  // The input, or the tags that end it, ending where the pending frame ends
  // confirm it as a next header would (chain): decoders play it whole, and
  // a header inside it is its data.
  if (ended_ && (at == input_end_ || at == end_tags_start_)) {
    phase_ = kFinish;
    return kContinue;
  }
  if (v.size < kHeaderBytes || !follows_segment(v.bytes)) {
    lose_sync();
    return kContinue;
  }
  const uint32_t want = facts_bytes(v.bytes);
  if (v.size < want && !view(at, want, &v)) return kNeedInput;
  // A plain frame comes after an audio frame of its segment, never first.
  const bool after_audio = pending_.is_tag == 0;
  flush_pending(pending_.header_length, true);
  know_lengths(v.bytes);
  const uint32_t word = load_be32(v.bytes);
  const uint32_t length = plain_length(word);
  if (after_audio && length != 0) {
    make_plain_pending(at, word, length, v.size >= kFastBytes ? plain_main_data_begin(v.bytes) : 0);
  } else {
    make_pending(at, v.bytes, v.size, 0);
  }
  return kContinue;
}

void Reader::make_plain_pending(uint64_t at, uint32_t word, uint32_t length,
                                int32_t main_data_begin) {
  pending_.offset = at;
  pending_.header_length = length;
  pending_.is_tag = 0;
  pending_.plain = 1;
  pending_.word = word;
  pending_.main_data_begin = main_data_begin;
  has_pending_ = true;
  keep_ = pending_keep();
}

// The frame at at, whose first available bytes are at b: its event, waiting
// for its length to be settled.
void Reader::make_pending(uint64_t at, const uint8_t *b, uint64_t available, uint32_t resync) {
  know_lengths(b);
  const FollowedSegment &s = segment_;
  const uint32_t index = b[2] >> 4;
  const uint32_t padding = (b[2] >> 1) & 1u;
  mpafs_frame &f = pending_.frame;
  f.index = audio_index();
  f.first_sample = sample_position();
  f.bit_rate = s.bit_rates[index];
  f.sample_rate = s.first.sample_rate;
  f.samples_per_frame = s.first.samples_per_frame;
  f.version = s.first.version;
  f.layer = s.first.layer;
  f.channel_mode = b[3] >> 6;
  f.channels = f.channel_mode == MPAFS_SINGLE_CHANNEL ? 1 : 2;
  f.protected_crc = (b[1] & 1u) == 0;
  f.crc = MPAFS_CRC_NONE;
  f.padding = padding;
  f.reserved_version = ((b[1] >> 3) & 3u) == 1;
  f.resync = resync;
  f.header_length = s.lengths_by_b2[(b[2] >> 1) & kB2KeyMask];
  f.main_data_begin = 0;
  if (f.protected_crc) {
    FrameHeader h;
    read_frame_header(b, &h);
    const uint32_t present = static_cast<uint32_t>(min_u64(available, h.length));
    f.crc = frame_crc_status(b, present, h);
  }
  if (f.layer == 3 && available >= facts_bytes(b)) {
    f.main_data_begin = main_data_begin(b + (f.protected_crc ? kCrcWordBytes : 0), f.version);
  }
  pending_.offset = at;
  pending_.header_length = f.header_length;
  pending_.is_tag = 0;
  pending_.plain = 0;
  pending_.word = load_be32(b);
  pending_.main_data_begin = f.main_data_begin;
  has_pending_ = true;
  keep_ = pending_keep();
}

// followed: the frame is handed out as the followed stream's next header
// comes, when every byte of it is still in the window (keep_ is at its
// header's end); else the search has passed it (or the input ended) and
// its bytes may be gone.
void Reader::flush_pending(uint64_t length, bool followed) {
  has_pending_ = false;
  last_end_ = pending_.offset + length;
  if (pending_.is_tag) {
    tag_frame_length_ = length;
    mpafs_event *e = push(MPAFS_EVENT_VBR_TAG, pending_.offset, length);
    e->u.vbr_tag = vbr_tag_;
    if (vbr_tag_.audio_frame) {
      count_tag_frame_as_audio(length, followed);
    } else {
      tag_frames_ += 1;
    }
    return;
  }
  mpafs_event *e = push(MPAFS_EVENT_FRAME, pending_.offset, length);
  if (pending_.plain) {
    write_plain_frame(e, length);
    if (segment_.tracked) track_frame(*e, followed);
    return;
  }
  emit_frame(e, length, followed);
}

// A VBR tag frame that decoders play as audio: counted as the segment's
// first audio frame, and fed to the seek side, as a FRAME event of it would
// be (whose fields make_pending wrote).
void Reader::count_tag_frame_as_audio(uint64_t length, bool followed) {
  mpafs_event frame{};
  write_frame(&frame, length);
  audio_start_ = pending_.offset;
  if (segment_.tracked) track_frame(frame, followed);
}

// A frame the slow steps read: it may be its segment's first, a resync or a
// CRC mismatch.
void Reader::emit_frame(mpafs_event *e, uint64_t length, bool followed) {
  mpafs_totals &t = segment_.totals;
  if (t.audio_frames == 0 && segment_.index == 0) audio_start_ = pending_.offset;
  write_frame(e, length);
  t.resyncs += pending_.frame.resync;
  t.crc_mismatches += pending_.frame.crc == MPAFS_CRC_MISMATCH;
  if (segment_.tracked) track_frame(*e, followed);
}

}  // namespace stream
}  // namespace mpaframe
