// The search for a frame: sync words passed in bulk where their own bytes
// refuse them, a candidate confirmed by the headers behind it (or its VBR
// tag), and the candidate accepted as the frame that ends the one pending or
// the junk before it. Also where a lost sync sends the search back to.
#include <string.h>

#include "bytes.h"
#include "free_format.h"
#include "reader.h"

namespace mpaframe {
namespace stream {
namespace {

// First offset below limit with a sync pattern at it and the next byte.
uint64_t find_sync(const uint8_t *bytes, uint64_t limit) {
  // In a run of sync words the next one is the next byte: no call.
  if (limit > 0 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0) return 0;
  uint64_t i = 0;
  while (i < limit) {
    const void *found = memchr(bytes + i, 0xFF, static_cast<size_t>(limit - i));
    if (found == nullptr) return limit;
    i = static_cast<uint64_t>(static_cast<const uint8_t *>(found) - bytes);
    if ((bytes[i + 1] & 0xE0) == 0xE0) return i;
    ++i;
  }
  return limit;
}

}  // namespace

// The pending frame, whose end held no header, waits for what the search
// finds: a frame inside it cuts it short, one at or after its end (or the end
// of the input, unless the tags begin inside it) leaves it whole.
Reader::Progress Reader::step_search() {
  for (;;) {
    View v;
    if (!view(scan_, kHeaderBytes, &v)) return kNeedInput;
    if (v.size < kHeaderBytes) {
      junk_.feed(v.bytes, scan_, v.size);
      phase_ = kFinish;
      return kContinue;
    }
    const uint64_t limit = v.size - (kHeaderBytes - 1);
    const uint64_t at = pass_refused(v, limit);
    keep_ = scan_;
    if (at == limit) continue;
    const Verdict verdict = try_candidate();
    if (verdict == kUndecided) return kNeedInput;
    if (verdict == kAccepted) return kContinue;
    const uint8_t sync_byte = 0xFF;
    junk_.feed(&sync_byte, scan_, 1);
    ++scan_;
    keep_ = scan_;
  }
}

// Passes the sync words of the view from scan_ on (v holds the bytes from
// scan_) whose candidates their own bytes refuse, feeding the junk run:
// returns where in v the search stands, at a candidate to try, or at limit
// (the last place a header can begin in v, plus one). A run of 0xFF bytes
// is a candidate at every byte.
uint64_t Reader::pass_refused(const View &v, uint64_t limit) {
  uint64_t at = 0;
  for (;;) {
    const uint64_t skip = find_sync(v.bytes + at, limit - at);
    junk_.feed(v.bytes + at, scan_, skip);
    scan_ += skip;
    at += skip;
    if (at == limit || !refused(v.bytes + at, v.size - at)) return at;
    // Four bytes the core refuses are refused wherever they stand: the
    // same word at the next bytes (a run of one byte value) is passed at
    // once.
    uint64_t run = 1;
    if (memo_.kind == kRefused) {
      while (at + run < limit && load_be32(v.bytes + at + run) == memo_.word) ++run;
    }
    junk_.feed(v.bytes + at, scan_, run);
    scan_ += run;
    at += run;
  }
}

// The candidate at scan_: a frame whose header holds, confirmed by the
// headers that follow it exactly one frame on; the input's first frame may
// instead carry a VBR tag.
Reader::Verdict Reader::try_candidate() {
  View v;
  view(scan_, kHeaderBytes, &v);
  FrameHeader h;
  const HeaderKind kind = decode_header(v.bytes, &h);
  if (kind == kFreeFormat) return try_free_format(h);
  if (kind != kHeader) return kRejected;
  if (!had_frame_ && h.layer == 3) {
    if (!view(scan_, vbr_tag_extent(h), &v)) return kUndecided;
    if (read_vbr_tag(v.bytes, static_cast<uint32_t>(min_u64(v.size, h.length)), h, &vbr_tag_,
                     &vbri_toc_)) {
      accept(h, true);
      return kAccepted;
    }
  }
  Verdict verdict = confirmed(h, confirmations_for(h));
  if (verdict == kRejected && lone_cut_frame(h)) verdict = kAccepted;
  if (verdict == kAccepted) accept(h, false);
  return verdict;
}

// The input's first frame where its audio begins (no junk before it), cut
// by the end of the input before a header could confirm it: a file that
// holds the start of one frame. It is the truncated last frame, not junk.
bool Reader::lone_cut_frame(const FrameHeader &h) const {
  return !had_frame_ && ended_ && scan_ + h.length > input_end_ && junk_.start() == scan_;
}

// Confirming headers a candidate with header h needs. A free-format
// candidate's length is the distance to the first of them, which therefore
// confirms nothing; junk full of free-format headers (streams made to
// break decoders) holds two at one distance by chance, so it always needs
// three, as many as the carry holds at the longest frame.
int Reader::confirmations_for(const FrameHeader &h) const {
  if (h.free_length != 0) return kConfirmFreeFormat;
  const bool new_stream = has_segment_ && !same_segment(h, segment_.first);
  return new_stream ? kConfirmNewStream : had_frame_ ? kConfirmAfterLoss : kConfirmFirstFrame;
}

// Whether try_candidate would refuse the candidate at b, with size bytes
// from it in view, from what is seen at once: four bytes the core refuses
// as a header (free format apart, which try_free_format reads), or a header
// whose follower, in view, has no sync, where nothing else can confirm it:
// for the input's first frame a VBR tag; after audio a chain one or two
// bytes late, the first bytes of a trailing tag, or (once the input has
// ended) its end.
inline bool Reader::refused(const uint8_t *b, uint64_t size) {
  remember_header(b);
  if (memo_.kind != kHeader) return memo_.kind == kRefused;
  const FrameHeader &h = memo_.header;
  if (size < uint64_t{h.length} + kHeaderBytes || has_sync(b + h.length)) return false;
  if (!had_frame_) return !may_hold_vbr_tag(b, h.length, h);
  const uint8_t *follower = b + h.length;
  return !ended_ && !has_sync(follower + 1) && !has_sync(follower + 2) &&
         !may_begin_trailing_tag(follower[0]);
}

// What the four bytes at b are, remembered for the last word asked: where
// one header repeats (a buffer of it, a run of one byte) the core is asked
// once.
inline void Reader::remember_header(const uint8_t *b) {
  const uint32_t word = load_be32(b);
  if (memo_.used && memo_.word == word) return;
  memo_.used = true;
  memo_.word = word;
  memo_.kind = read_header(b, &memo_.header)               ? kHeader
               : read_free_format_header(b, &memo_.header) ? kFreeFormat
                                                           : kRefused;
}

Reader::HeaderKind Reader::decode_header(const uint8_t *b, FrameHeader *h) {
  remember_header(b);
  *h = memo_.header;
  return memo_.kind;
}

// The candidate at scan_ with header h, confirmed by the headers behind
// it, each exactly one frame on from the last (chain). After audio, a chain
// that begins one or two bytes after the candidate's end confirms it too:
// decoders following a stream play such a frame, and the gap is junk. The
// input's first frame needs a header exactly at its end (or its VBR tag), as
// the core asks and as ffmpeg and mpg123 take a stream's first frame.
Reader::Verdict Reader::confirmed(const FrameHeader &h, int confirmations) {
  const uint64_t end = scan_ + h.length;
  const Verdict verdict = chain(h, end, confirmations);
  if (verdict != kRejected || !had_frame_) return verdict;
  for (uint64_t gap = 1; gap <= kMaxGap; ++gap) {
    View v;
    const uint64_t want = end + gap - scan_ + kHeaderBytes;
    if (!view(scan_, want, &v)) return kUndecided;
    FrameHeader following;
    if (v.size < want || !read_header(v.bytes + (end + gap - scan_), &following) ||
        !same_stream(following, h)) {
      continue;
    }
    const Verdict slipped = chain(h, end + gap + following.length, confirmations);
    if (slipped != kRejected) return slipped;
  }
  return kRejected;
}

// Whether count headers of the stream of h, the first at next and each
// exactly one frame on from the last, follow the candidate at scan_. After
// audio, where a header is due the first bytes of a trailing tag confirm as
// the headers would, and so do the end of the input and the start of the
// tags that end it once the input has ended: the last frames of a stream
// have nothing else behind them.
Reader::Verdict Reader::chain(const FrameHeader &h, uint64_t next, int count) {
  for (int i = 0; i < count; ++i) {
    if (had_frame_ && ended_ && (next == input_end_ || next == end_tags_start_)) return kAccepted;
    View v;
    const uint64_t want = next - scan_ + kHeaderBytes;
    if (!view(scan_, want, &v)) return kUndecided;
    FrameHeader following;
    const uint8_t *at = v.bytes + (next - scan_);
    if (v.size >= want && read_stream_follower(v.bytes, h, at, &following)) {
      next += following.length;
      continue;
    }
    if (!had_frame_ || v.size < want || !may_begin_trailing_tag(at[0])) return kRejected;
    const uint64_t id_end = next - scan_ + kTrailingIdBytes;
    if (!view(scan_, id_end, &v)) return kUndecided;
    const uint64_t id_size = min_u64(v.size, id_end) - (next - scan_);
    return begins_trailing_tag(v.bytes + (next - scan_), id_size) ? kAccepted : kRejected;
  }
  return kAccepted;
}

void Reader::accept(const FrameHeader &h, bool is_tag) {
  const uint64_t at = scan_;
  // A free-format frame found again at its own offset begins the new stream
  // (lose_sync): it is taken anew, not shortened to nothing.
  if (has_pending_ && at == pending_.offset) has_pending_ = false;
  if (has_pending_ && at < pending_end() && !pending_.is_tag) {
    drop_cut_short(at, false);
  } else if (has_pending_) {
    flush_pending(min_u64(at, pending_end()) - pending_.offset, false);
  }
  emit_junk(at, false);
  // The confirmation has read further than the frame's facts reach.
  View v;
  view(at, kHeaderBytes, &v);
  if (!has_segment_ || !same_segment(h, segment_.first)) {
    if (has_segment_) end_segment();
    start_segment(h, v.bytes, at);
  }
  view(at, facts_bytes(v.bytes), &v);
  const uint32_t resync = had_frame_ ? 1u : 0u;
  make_pending(at, v.bytes, v.size, resync);
  pending_.is_tag = is_tag;
  has_vbr_tag_ = has_vbr_tag_ || is_tag;
  if (!had_frame_) first_frame_offset_ = at;
  had_frame_ = true;
  phase_ = kFollow;
}

// A frame taken on its header at the expected place, cut short at end by
// the next frame or by the trailing tags: its header's length does not hold,
// and decoders play nothing of it (ffmpeg gives no packet for it, mpg123
// drops it). It is a damaged frame, junk, and its samples are not counted.
void Reader::drop_cut_short(uint64_t end, bool trailing) {
  has_pending_ = false;
  mpafs_event *e = push(MPAFS_EVENT_JUNK, pending_.offset, end - pending_.offset);
  e->u.junk.kind = MPAFS_JUNK_DAMAGED_FRAME;
  e->u.junk.after_audio = 1;
  e->u.junk.trailing = trailing;
  count_junk(end - pending_.offset);
  if (trailing) trailing_bytes_ += end - pending_.offset;
  junk_.reset(end);
}

// Lowest offset a search after a lost sync may start from while a frame is
// pending: the byte after its first, or for free format its header, which
// may begin a stream of another free length.
uint64_t Reader::pending_keep() const {
  return pending_.offset + (segment_.first.free_length != 0 ? 0 : kSearchAgainAt);
}

// The expected header did not come: search again from the byte after the
// pending frame's first, which the search may find to be cut short by a
// frame inside it (three header-like bytes before a frame, a damaged bit
// rate); junk after it can only begin where it ends. A free-format frame's
// header may begin a stream of another free length, which only the distance
// to the next header tells (joined streams): the search starts at it, and
// should it not be confirmed it stays the frame it was.
void Reader::lose_sync() {
  const bool free_format = segment_.first.free_length != 0 && pending_.is_tag == 0;
  scan_ = pending_.offset + (free_format ? 0 : kSearchAgainAt);
  keep_ = scan_;
  junk_.reset(pending_end());
  phase_ = kSearch;
}

}  // namespace stream
}  // namespace mpaframe
