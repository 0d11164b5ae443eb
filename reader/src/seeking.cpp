// The walk's seek side: the tracker fed each audio frame and each segment,
// the check of an index block's first frame, the events it has ready, and
// the set-up and start of a walk from a saved index.
#include <string.h>

#include "crc.h"
#include "free_format.h"
#include "plain_frame.h"
#include "reader.h"
#include "seek_index.h"

namespace mpaframe {
namespace stream {

bool Reader::tracks_seek() const {
  return (flags_ & MPAFS_FLAG_INDEX) != 0 || has_target_ || seek_only_;
}

void Reader::start_tracker() {
  if (tracker_started_) return;
  tracker_started_ = true;
  const FrameHeader &h = first_stream_;
  const uint32_t gapless = vbr_tag_.has_lame;
  const SeekStream stream = {
      h.version, h.layer, h.sample_rate, h.samples_per_frame, gapless ? vbr_tag_.encoder_delay : 0u,
      gapless};
  tracker_.start(stream, (flags_ & MPAFS_FLAG_INDEX) != 0, has_target_, target_);
}

// A later segment is a stream of its own for the seek side, with no tag;
// the first is started with its first frame (start_tracker).
void Reader::track_segment(const FrameHeader &h, uint64_t at) {
  if (segment_.index == 0 || !segment_.tracked) return;
  start_tracker();
  const SeekStream stream = {h.version, h.layer, h.sample_rate, h.samples_per_frame, 0, 0};
  take_seek_events(tracker_.begin_segment(stream, at));
}

void Reader::track_frame(const mpafs_event &e, bool followed) {
  start_tracker();
  feed_tracker(e, followed);
}

// The CRC-32 of the bytes of a frame of the followed stream after its header:
// they lie in the carry from keep_ on (at or before the frame's header end)
// and in the caller's chunk after it. False, were any of them gone.
bool Reader::frame_check(uint64_t offset, uint64_t length, uint32_t *check) const {
  uint64_t from = offset + kHeaderBytes;
  const uint64_t end = offset + length;
  uint32_t crc = kCrc32Begin;
  const uint64_t carry_end = carry_base_ + carry_size_;
  if (carry_size_ > 0 && from < carry_end) {
    if (from < carry_base_) return false;
    const uint64_t upto = min_u64(end, carry_end);
    crc = crc32_add(crc, carry_ + (from - carry_base_), upto - from);
    from = upto;
  }
  if (from < end) {
    if (from < chunk_base_ + chunk_taken_ || end > input_end_) return false;
    crc = crc32_add(crc, chunk_ + (from - chunk_base_), end - from);
  }
  *check = crc32_end(crc);
  return true;
}

// A frame's event for the seek side. Layer III main data is the frame less
// its header, CRC word and side information, whose size the frame's own
// channel count gives; Layers I and II have none (their overhead is ~0u)
// and a main_data_begin of 0. A routine frame is only kept; any other is
// checked, if the tracker wants it, before it is fed.
void Reader::feed_tracker(const mpafs_event &e, bool followed) {
  const mpafs_frame &f = e.u.frame;
  const uint64_t overhead =
      segment_.main_data_overhead[f.protected_crc * 2 + static_cast<uint32_t>(f.channels) - 1];
  const uint32_t main_data_size =
      e.length > overhead ? static_cast<uint32_t>(e.length - overhead) : 0;
  if (tracker_.next_is_routine()) {
    tracker_.keep_frame(e.offset, main_data_size, f.main_data_begin);
    return;
  }
  const uint32_t ready =
      feed_decided_frame(e.offset, e.length, main_data_size, f.main_data_begin, followed);
  if (ready != 0) take_seek_events(ready);
}

// The CRC-32 of a frame the tracker wants checked (an index block's first),
// or that its bytes are gone.
void Reader::check_frame(uint64_t offset, uint64_t length, bool followed) {
  uint32_t check = 0;
  const bool checked = followed && frame_check(offset, length, &check);
  tracker_.set_check(checked, check);
}

void Reader::take_seek_events(uint32_t ready) {
  if (ready & kSeekPointReady) {
    const uint64_t *values = nullptr;
    uint64_t frame = 0;
    uint64_t offset = 0;
    const uint32_t count = tracker_.point_values(&values, &frame, &offset);
    for (uint32_t i = 0; i < count; ++i) {
      mpafs_event *e = push(MPAFS_EVENT_SEEK_POINT, offset, 0);
      e->u.seek_point.entry = values[i];
      e->u.seek_point.frame = frame;
      e->u.seek_point.offset = offset;
    }
  }
  if (ready & kSeekReady) {
    mpafs_seek seek;
    tracker_.take_seek(&seek);
    mpafs_event *e = push(MPAFS_EVENT_SEEK, seek.offset, 0);
    e->u.seek = seek;
    seek_answered_ = true;
  }
}

int32_t Reader::seek_to(uint64_t sample) {
  // One target a pass: a second would silently replace the first.
  if (has_target_ || seek_only_ || tracker_started_ || audio_index() > 0 || phase_ == kDone) {
    return MPAFS_E_STATE;
  }
  has_target_ = true;
  target_ = sample;
  segment_.tracked = has_segment_;
  return 0;
}

int32_t Reader::index_info(mpafs_index_info *info) const {
  if (phase_ != kDone || seek_only_ || segments_ == 0) return MPAFS_E_STATE;
  memset(info, 0, sizeof *info);
  const FrameHeader &h = first_stream_;
  info->input_bytes = input_end_;
  info->first_frame = audio_start_;
  info->audio_frames = all_.audio_frames;
  info->samples = all_.samples;
  info->entries = tracker_started_ ? tracker_.index_values() : 0;
  info->version = h.version;
  info->layer = h.layer;
  info->sample_rate = h.sample_rate;
  info->samples_per_frame = h.samples_per_frame;
  info->frames_per_entry = frames_per_entry_for(h.sample_rate, h.samples_per_frame);
  info->gapless = vbr_tag_.has_lame;
  info->encoder_delay = vbr_tag_.has_lame ? vbr_tag_.encoder_delay : 0;
  info->segments = segments_;
  info->last_segment = tracker_started_ ? tracker_.last_segment() : 0;
  return 0;
}

int32_t Reader::init_seek(const mpafs_index_info &info, const uint64_t *entries, uint64_t count,
                          uint64_t sample, uint64_t *read_from) {
  IndexStart start{};
  const int32_t result = tracker_.start_from_index(info, entries, count, sample, &start);
  if (result != 0) return result;
  seek_only_ = true;
  tracker_started_ = true;
  has_target_ = true;
  target_ = sample;
  seek_start_ = start;
  base_index_ = start.first_frame;
  base_sample_ = start.first_frame * static_cast<uint64_t>(start.samples_per_frame);
  // Offsets stay those of the indexed input: it begins at *read_from.
  chunk_base_ = input_end_ = carry_base_ = keep_ = scan_ = start.read_from;
  tail_.total = start.read_from;
  junk_.reset(start.read_from);
  phase_ = kSeekStart;
  *read_from = start.read_from;
  return 0;
}

// The input from an index entry begins with a frame of the indexed stream;
// from there it is a followed stream.
Reader::Progress Reader::step_seek_start() {
  View v;
  if (!view(scan_, kHeaderBytes, &v)) return kNeedInput;
  FrameHeader h;
  bool read = v.size >= kHeaderBytes && read_header(v.bytes, &h);
  if (!read && v.size >= kHeaderBytes && read_free_format_header(v.bytes, &h)) {
    // Free format: the length is the distance to the next identical
    // header, which the frames from the entry on hold.
    if (!view(scan_, free_length_window(h), &v)) return kNeedInput;
    const uint32_t free_length = find_free_length(v.bytes, v.size, h);
    if (free_length != 0) set_free_length(&h, free_length);
    read = free_length != 0;
  }
  const bool indexed = read && h.version == seek_start_.version && h.layer == seek_start_.layer &&
                       h.sample_rate == seek_start_.sample_rate;
  if (!indexed) {
    mpafs_event *e = push(MPAFS_EVENT_SEEK, scan_, 0);
    e->u.seek.sample = target_;
    e->u.seek.result = MPAFS_E_INDEX_MISMATCH;
    seek_answered_ = true;
    return kContinue;
  }
  first_stream_ = h;
  const uint32_t want = h.protected_crc ? crc_extent(h)
                        : h.layer == 3  ? kHeaderBytes + kMainDataBeginBytes
                                        : kHeaderBytes;
  if (!view(scan_, want < h.length ? want : h.length, &v)) return kNeedInput;
  start_segment(h, v.bytes, scan_);
  make_pending(scan_, v.bytes, v.size, 0);
  had_frame_ = true;
  first_frame_offset_ = scan_;
  phase_ = kFollow;
  return kContinue;
}

}  // namespace stream
}  // namespace mpaframe
