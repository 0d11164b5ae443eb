// The fast path: the followed stream's next plain frame taken straight from
// the caller's chunk, without the steps, for hosts told of frames (next) and
// for those told only the totals (count_plain_frames).
#include "plain_frame.h"
#include "prefetch.h"
#include "reader.h"

namespace mpaframe {
namespace stream {

// The followed stream's next frame straight from the caller's chunk: a
// plain frame (the segment's own sync, version, layer and sampling-rate
// bits, no CRC, a bit-rate index of 1 to 14) behind a plain pending one.
// Anything else, the core's agreement check included, takes the steps.
int32_t Reader::next(mpafs_event *event) {
  const uint64_t at = pending_end();
  if (at - fast_begin_ > fast_span_) return next_steps(event);
  const uint8_t *b = chunk_ + (at - chunk_base_);
  const uint32_t word = load_be32(b);
  const uint32_t length = plain_length(word);
  if (length == 0) return next_unknown(event);
  return take_fast_frame(event, at, b, word, length);
}

// The fast path's frame at at, b in the chunk, with its length.
inline int32_t Reader::take_fast_frame(mpafs_event *event, uint64_t at, const uint8_t *b,
                                       uint32_t word, uint32_t length) {
  // Out of cache, the lines ahead of the walk, as the core's walk asks for
  // them; only where the chunk goes on that far.
  if (at < prefetch_end_) prefetch::prefetch_ahead(b, static_cast<int32_t>(length));
  return take_plain_frame(event, at, length, word, plain_main_data_begin(b));
}

// The fast path's frame at at becomes the pending one, and the one before
// it, whole, is handed out. A call of its own, made as a tail call: the
// values of the two frames are then not all live at once.
__attribute__((noinline)) int32_t Reader::take_plain_frame(mpafs_event *__restrict event,
                                                           uint64_t at, uint32_t length,
                                                           uint32_t word, int32_t main_data_begin) {
  const uint64_t offset = pending_.offset;
  const uint32_t header_length = pending_.header_length;
  const uint32_t pending_word = pending_.word;
  const int32_t pending_main_data_begin = pending_.main_data_begin;
  last_end_ = at;
  pending_.offset = at;
  pending_.header_length = length;
  pending_.word = word;
  pending_.main_data_begin = main_data_begin;
  write_plain_event(event, offset, header_length, header_length, pending_word,
                    pending_main_data_begin);
  // The seek side reads the frame back from its event, so that none of its
  // values stay live meanwhile.
  if (segment_.tracked) return track_fast_frame(*event);
  return MPAFS_EVENT;
}

// The fast path's frame for the seek side, from its event: a plain frame,
// whole and without CRC. Out of line, for the untracked walk's registers; a
// routine frame is kept with no call, and any other frame's check and
// decisions take a call of their own.
__attribute__((noinline)) int32_t Reader::track_fast_frame(const mpafs_event &e) {
  if (!tracker_.next_is_routine()) return track_checked_or_watched_frame(e);
  const mpafs_frame &f = e.u.frame;
  tracker_.keep_frame(e.offset, plain_main_data_size(f.header_length, f.channels),
                      f.main_data_begin);
  return MPAFS_EVENT;
}

__attribute__((noinline)) int32_t Reader::track_checked_or_watched_frame(const mpafs_event &e) {
  const mpafs_frame &f = e.u.frame;
  const uint32_t ready =
      feed_decided_frame(e.offset, e.length, plain_main_data_size(f.header_length, f.channels),
                         f.main_data_begin, true);
  if (ready != 0) take_seek_events(ready);
  return MPAFS_EVENT;
}

// A header in reach of the fast path that it has no length for: one of the
// segment's whose b2 bits it has not met before has its length asked of the
// core and is taken then; any other takes the steps.
__attribute__((noinline)) int32_t Reader::next_unknown(mpafs_event *event) {
  const uint64_t at = pending_end();
  const uint8_t *b = chunk_ + (at - chunk_base_);
  const uint32_t word = load_be32(b);
  const uint32_t key = (word >> kPaddingShift) & kB2KeyMask;
  if ((word & kFastMask) != segment_.fast_key || knows_lengths(key)) return next_steps(event);
  learn_lengths(key);
  const uint32_t length = plain_length(word);
  if (length == 0) return next_steps(event);
  return take_fast_frame(event, at, b, word, length);
}

// Whether the next frame may be taken without the steps: following a
// stream, the pending frame plain, nothing queued, and the seek side, if it
// is fed, started.
bool Reader::may_take_plain() const {
  return queue_size_ == 0 && phase_ == kFollow && has_pending_ && pending_.plain != 0 &&
         input_end_ >= kFastBytes && (!segment_.tracked || tracker_started_);
}

// Whether the fast path may take the next frame, and where: see fast_begin_.
void Reader::refresh_fast() {
  const bool fast = tells_frames() && may_take_plain();
  const uint64_t begin = chunk_base_ + chunk_taken_;
  const uint64_t last = input_end_ - kFastBytes;
  fast_begin_ = fast && begin <= last ? begin : ~uint64_t{0};
  fast_span_ = fast && begin <= last ? last - begin : 0;
}

// The followed stream's plain frames in the caller's chunk when no host is
// told of frames: each pending one, whole, counted into the totals and fed
// to the seek side as the fast path would hand it out, until a frame the
// steps must take or an event for the host. True when it took one.
bool Reader::count_plain_frames() {
  if (!may_take_plain()) return false;
  const uint64_t begin = chunk_base_ + chunk_taken_;
  const uint64_t last = input_end_ - kFastBytes;
  const uint64_t left = prefetch::kPrefetchLeft;
  const uint64_t prefetch_end = input_end_ >= left ? input_end_ - left + 1 : 0;
  FollowedSegment &s = segment_;
  const bool tracked = s.tracked;
  bool took = false;
  for (uint64_t at = pending_end(); at >= begin && at <= last; at = pending_end()) {
    const uint8_t *b = chunk_ + (at - chunk_base_);
    const uint32_t word = load_be32(b);
    const uint32_t length = plain_length(word);
    if (length == 0) {
      const uint32_t key = (word >> kPaddingShift) & kB2KeyMask;
      if ((word & kFastMask) != s.fast_key || knows_lengths(key)) break;
      learn_lengths(key);
      continue;
    }
    if (at < prefetch_end) prefetch::prefetch_ahead(b, static_cast<int32_t>(length));
    const uint64_t offset = pending_.offset;
    const uint32_t header_length = pending_.header_length;
    const uint32_t pending_word = pending_.word;
    const int32_t pending_main_data_begin = pending_.main_data_begin;
    count_frame(header_length);
    mark_seen(reinterpret_cast<char *>(s.by_rate) + rate_record_at(pending_word));
    last_end_ = at;
    pending_.offset = at;
    pending_.header_length = length;
    pending_.word = word;
    pending_.main_data_begin = plain_main_data_begin(b);
    took = true;
    if (!tracked) continue;
    const uint32_t mode = (pending_word >> kModeShift) & kModeMask;
    const uint32_t size = plain_main_data_size(header_length, mode == MPAFS_SINGLE_CHANNEL ? 1 : 2);
    if (tracker_.next_is_routine()) {
      tracker_.keep_frame(offset, size, pending_main_data_begin);
      continue;
    }
    const uint32_t ready =
        feed_decided_frame(offset, header_length, size, pending_main_data_begin, true);
    if (ready != 0) {
      take_seek_events(ready);
      break;
    }
  }
  keep_ = pending_keep();
  return took;
}

}  // namespace stream
}  // namespace mpaframe
