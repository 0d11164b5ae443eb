// The end of the input: the last frame whole or cut short, the trailing
// tags (which may begin inside a frame the input cuts short), the junk in
// between, and the frames the trailing junk may still hold.
#include "reader.h"

namespace mpaframe {
namespace stream {

// At the end of the input, after audio, the trailing junk may hold frames
// whose chain reaches the start of the tags that end the input: the search
// refused them where the tags' first bytes name no tag (an APEv2 tag without
// a header begins with its items) and the end was not known yet. The last
// bytes (the tail) are searched again for the first such frame, and the walk
// goes on from it. Once: true when it was found.
bool Reader::search_tail_again() {
  if (searched_tail_ || seek_only_ || !had_frame_ || !has_segment_) return false;
  searched_tail_ = true;
  // Nothing to find where the last frame, or the junk after it, reaches the
  // tags: a clean stream's end.
  const uint64_t junk_start = has_pending_ ? pending_end() : junk_.start();
  if (junk_start >= end_tags_start_) return false;
  uint64_t from = has_pending_ ? pending_.offset + kSearchAgainAt : junk_.start();
  if (input_end_ - from > kTailBytes) from = input_end_ - kTailBytes;
  if (from + kHeaderBytes > end_tags_start_) return false;
  // The tail into the carry: the caller's chunks are given back by now.
  carry_base_ = from;
  carry_size_ = static_cast<uint32_t>(input_end_ - from);
  tail_.copy(from, carry_size_, carry_);
  chunk_taken_ = chunk_size_;
  for (uint64_t at = from; at + kHeaderBytes <= end_tags_start_; ++at) {
    View v;
    view(at, kHeaderBytes, &v);
    FrameHeader h;
    if (!has_sync(v.bytes) || !read_header(v.bytes, &h)) continue;
    scan_ = at;
    const int confirmations =
        same_segment(h, segment_.first) ? kConfirmAfterLoss : kConfirmNewStream;
    if (confirmed(h, confirmations) != kAccepted) continue;
    keep_ = at;
    phase_ = kSearch;
    return true;
  }
  return false;
}

// The last bytes: the last frame whole or cut short, trailing tags (which may
// begin inside a frame the input cuts short), junk in between.
void Reader::finish() {
  if (search_tail_again()) return;
  // Tags may begin inside the pending frame: then the input cuts it short
  // (TRUNCATED), or, but for the VBR tag frame, the tags do (a damaged
  // frame, as one cut short by the next frame).
  const bool cut_short = has_pending_ && pending_end() > input_end_;
  uint64_t from = junk_.start();
  if (has_pending_) {
    from = pending_.is_tag && !cut_short ? pending_end() : pending_.offset + kHeaderBytes;
  }
  if (from > input_end_) from = input_end_;
  TrailingTag tags[kMaxTrailingTags];
  const uint32_t count = find_trailing_tags(tail_, from, tags);
  const uint64_t tags_start = count > 0 ? tags[0].offset : input_end_;
  if (has_pending_ && !cut_short && tags_start < pending_end()) {
    drop_cut_short(tags_start, true);
  } else if (has_pending_ && !cut_short) {
    flush_pending(pending_.header_length, false);
    from = last_end_;
  }
  if (cut_short) {
    has_pending_ = false;
    mpafs_event *e = push(MPAFS_EVENT_TRUNCATED, pending_.offset, tags_start - pending_.offset);
    e->u.truncated.header_length = pending_.header_length;
    last_end_ = tags_start;
    junk_.reset(tags_start);
  }
  if (junk_.start() < from) junk_.reset(from);
  emit_junk(tags_start, true);
  for (uint32_t i = 0; i < count; ++i) {
    mpafs_event *e = push(MPAFS_EVENT_TRAILING_TAG, tags[i].offset, tags[i].length);
    e->u.trailing_tag.kind = tags[i].kind;
    trailing_bytes_ += tags[i].length;
  }
  if (has_segment_) end_segment();
  if (has_segment_ && segment_.tracked) take_seek_events(tracker_.on_input_end());
  if (!has_segment_ && (has_target_ || seek_only_)) {
    // No frame at all: nothing to seek in.
    mpafs_event *e = push(MPAFS_EVENT_SEEK, input_end_, 0);
    e->u.seek.sample = target_;
    e->u.seek.result = seek_only_ ? MPAFS_E_INDEX_MISMATCH : MPAFS_E_PAST_END;
    seek_answered_ = true;
  }
  emit_end();
  phase_ = kDone;
}

}  // namespace stream
}  // namespace mpaframe
