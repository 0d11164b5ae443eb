// The walk: leading ID3v2 tags, the search for a confirmed first frame, the
// followed stream (a frame at the previous one's end whose header agrees),
// the honest search again when that fails, and the decision about the last
// bytes when the input ends.
#include "reader.h"

#include <stddef.h>
#include <string.h>

#include "bytes.h"
#include "crc.h"
#include "free_format.h"
#include "id3v2.h"
#include "mpaframe.h"
#include "prefetch.h"
#include "seek_index.h"

namespace mpaframe {
namespace stream {
namespace {

constexpr uint32_t kFreeFormatIndex = 0, kBadBitRateIndex = 15;
constexpr uint8_t kRateBits = 0x0C;  // b2 bits 3-2: sampling-rate index
constexpr uint8_t kNoCrcBit = 0x01;  // b1 bit 0 set: no CRC word
// Layer III main_data_begin is the first 9 bits (MPEG-1) or 8 bits (MPEG-2,
// 2.5) after the header and its CRC word: 2 bytes are read.
constexpr uint32_t kMainDataBeginBytes = 2;
// What the fast path reads of a frame: its header and b4 b5.
constexpr uint32_t kFastBytes = kHeaderBytes + kMainDataBeginBytes;
// The header as a big-endian word, b0 b1 b2 b3: the bits every frame of a
// segment shares in the fast path are the sync, version, layer and CRC bits
// (b0, b1) and the sampling-rate index (b2 bits 3-2).
constexpr uint32_t kFastMask = 0xFFFF0C00;
constexpr uint32_t kBitRateShift = 12, kBitRateMask = 0xF;  // b2 bits 7-4
constexpr uint32_t kPaddingShift = 9;                       // b2 bit 1
constexpr uint32_t kB2KeyMask = 0x7F;                // b2 bits 7-1 once shifted by kPaddingShift
constexpr uint32_t kModeShift = 6, kModeMask = 0x3;  // b3 bits 7-6

// Where a plain frame's runs of fields lie in mpafs_frame (Segment::by_rate,
// by_mode_padding): bit_rate to version, and layer to resync.
constexpr size_t kRateRunAt = offsetof(mpafs_frame, bit_rate);
constexpr size_t kModeRunAt = offsetof(mpafs_frame, layer);
static_assert(kRateRunAt == 16 && offsetof(mpafs_frame, version) == 28, "bit_rate to version");
static_assert(kModeRunAt == 32 && offsetof(mpafs_frame, resync) == 60, "layer to resync");
static_assert(offsetof(mpafs_event, segment) == 4 && offsetof(mpafs_event, offset) == 8,
              "type and segment lead the event");

// Byte offsets in the tables of the records a plain header word chooses: its
// bits shifted to the place of the record's size, 32 bytes: b2 bits 7-4, and
// b2 bits 1-0 with b3 bits 7-6.
static_assert(sizeof(Segment::RateRecord) == 32 && sizeof(FrameRuns) == 32, "record sizes");
inline uint32_t rate_record_at(uint32_t word) {
  return (word >> (kBitRateShift - 5)) & (kBitRateMask << 5);
}
inline uint32_t mode_padding_record_at(uint32_t word) {
  return (word >> (kModeShift - 5)) & (0xFu << 5);
}

// The record of by_rate at record: a frame with its bit-rate index has come.
inline void mark_seen(char *record) {
  const uint32_t seen = 1;
  memcpy(record + offsetof(Segment::RateRecord, seen), &seen, sizeof seen);
}

// Confirming headers behind a candidate, each exactly one frame on from the
// last: one for the input's first frame; two for a frame found again after
// sync was lost, for junk full of valid-looking headers holds pairs by
// chance (about one a MiB); three for one that starts another stream, so
// that noise cannot start segments; three for a free-format frame, whose
// length is the distance to the first of them (confirmations_for).
constexpr int kConfirmFirstFrame = 1;
constexpr int kConfirmAfterLoss = 2;
constexpr int kConfirmNewStream = 3;
// After audio, the bytes a candidate's chain may begin after its end.
constexpr uint64_t kMaxGap = 2;
// After a lost sync the search starts again this far into the pending frame,
// at the byte after the refused candidate's first: the bytes from there on
// are kept while a frame is pending.
constexpr uint64_t kSearchAgainAt = 1;
constexpr int kConfirmFreeFormat = 3;

uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }

constexpr size_t kSeekPrefetchBytes = 16384;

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

// b: the frame's first byte, moved on by the CRC word when there is one.
int32_t main_data_begin(const uint8_t *b, int32_t version) {
  const uint8_t *p = b + kHeaderBytes;
  return version == 0 ? (p[0] << 1 | p[1] >> 7) : p[0];
}

void add_bit_rates(mpafs_totals *into, const mpafs_totals &from) {
  if (from.audio_frames == 0) return;
  if (into->audio_frames == 0 || from.min_bit_rate < into->min_bit_rate) {
    into->min_bit_rate = from.min_bit_rate;
  }
  if (from.max_bit_rate > into->max_bit_rate) into->max_bit_rate = from.max_bit_rate;
}

void add_totals(mpafs_totals *into, const mpafs_totals &from) {
  add_bit_rates(into, from);
  into->audio_frames += from.audio_frames;
  into->raw_samples += from.raw_samples;
  into->samples += from.samples;
  into->audio_bytes += from.audio_bytes;
  into->junk_bytes += from.junk_bytes;
  into->junk_ranges += from.junk_ranges;
  into->resyncs += from.resyncs;
  into->crc_mismatches += from.crc_mismatches;
  into->duration += from.duration;
  into->constant_bit_rate = into->audio_frames > 0 && into->min_bit_rate == into->max_bit_rate;
}

}  // namespace

void Reader::init(uint32_t flags) {
  // The state before the buffers, and the counts of the buffers, zero; a
  // block cleared whole would cost more than a short seek's walk.
  const size_t state_bytes = static_cast<size_t>(reinterpret_cast<const char *>(queue_) -
                                                 reinterpret_cast<const char *>(this));
  memset(static_cast<void *>(this), 0, state_bytes);
  memset(&vbri_toc_, 0, offsetof(VbriToc, sizes_over_scale));
  tracker_.reset();
  tail_.total = 0;
  magic_ = kMagic;
  flags_ = flags;
  phase_ = kLeadingTag;
  awaiting_input_ = true;
  fast_off();
  junk_.reset(0);
}

// ---- input window -----------------------------------------------------------

int32_t Reader::input(const uint8_t *data, size_t size) {
  // No bytes would leave the reader asking for input for ever: a host that
  // passes on the 0 of an end-of-file read is told so.
  if (size == 0) return MPAFS_E_EMPTY_INPUT;
  if (data == nullptr) return MPAFS_E_ARGUMENT;
  if (!awaiting_input_ || ended_) return MPAFS_E_STATE;
  chunk_ = data;
  chunk_base_ = input_end_;
  chunk_size_ = size;
  chunk_taken_ = 0;
  input_end_ += size;
  awaiting_input_ = false;
  // A header at at has prefetch::kPrefetchLeft bytes behind it in the chunk
  // when at < prefetch_end_.
  const uint64_t left = prefetch::kPrefetchLeft;
  prefetch_end_ = input_end_ >= left ? input_end_ - left + 1 : 0;
  if (seek_only_) {
    const size_t span = size < kSeekPrefetchBytes ? size : kSeekPrefetchBytes;
    for (size_t at = 0; at < span; at += prefetch::kLineSize) __builtin_prefetch(data + at);
  }
  refresh_fast();
  return 0;
}

int32_t Reader::end_input() {
  if (!awaiting_input_ || ended_) return MPAFS_E_STATE;
  ended_ = true;
  awaiting_input_ = false;
  TrailingTag tags[kMaxTrailingTags];
  end_tags_start_ = find_trailing_tags(tail_, 0, tags) > 0 ? tags[0].offset : input_end_;
  return 0;
}

// Bytes from input offset at, contiguous, at least want of them when the
// input has them. False when they are still to come; at the end of the
// input true with what there is.
bool Reader::view(uint64_t at, uint64_t want, View *v) {
  const uint64_t carry_end = carry_base_ + carry_size_;
  if (carry_size_ > 0 && at >= carry_base_ && at < carry_end) {
    if (carry_end - at < want && chunk_taken_ < chunk_size_) top_up(at + want);
    v->bytes = carry_ + (at - carry_base_);
    v->size = carry_base_ + carry_size_ - at;
  } else if (at >= chunk_base_ + chunk_taken_ && at < input_end_) {
    v->bytes = chunk_ + (at - chunk_base_);
    v->size = input_end_ - at;
  } else {
    v->bytes = carry_;
    v->size = 0;
  }
  return v->size >= want || ended_;
}

// Drops the carried bytes no decision will read again.
void Reader::compact() {
  if (keep_ <= carry_base_) return;
  const uint64_t drop = min_u64(keep_ - carry_base_, carry_size_);
  memmove(carry_, carry_ + drop, static_cast<size_t>(carry_size_ - drop));
  carry_size_ -= static_cast<uint32_t>(drop);
  carry_base_ += drop;
}

// Moves bytes of the chunk behind the carried ones until need_end.
void Reader::top_up(uint64_t need_end) {
  compact();
  const uint64_t carry_end = carry_base_ + carry_size_;
  uint64_t add = need_end > carry_end ? need_end - carry_end : 0;
  add = min_u64(add, chunk_size_ - chunk_taken_);
  add = min_u64(add, kCarryBytes - carry_size_);
  memcpy(carry_ + carry_size_, chunk_ + chunk_taken_, static_cast<size_t>(add));
  carry_size_ += static_cast<uint32_t>(add);
  chunk_taken_ += add;
}

// Before asking for input: the bytes from keep_ on go to the carry, for the
// caller may reuse its chunk.
void Reader::keep_undecided_bytes() {
  const uint64_t carry_end = carry_base_ + carry_size_;
  if (keep_ >= input_end_) {
    carry_size_ = 0;
    carry_base_ = input_end_;
  } else if (carry_size_ > 0 && keep_ < carry_end) {
    compact();
    top_up(input_end_);
  } else {
    const uint64_t from = keep_ - chunk_base_;
    const uint64_t size = min_u64(chunk_size_ - from, kCarryBytes);
    memcpy(carry_, chunk_ + chunk_size_ - size, static_cast<size_t>(size));
    carry_base_ = input_end_ - size;
    carry_size_ = static_cast<uint32_t>(size);
  }
  chunk_taken_ = chunk_size_;
}

// ---- events -----------------------------------------------------------------

// A reader set up for a seek from an index tells only the answer; one set up
// with MPAFS_FLAG_TOTALS_ONLY tells all but the frames.
bool Reader::tells(int32_t type) const {
  if (seek_only_) return type == MPAFS_EVENT_SEEK;
  return type != MPAFS_EVENT_FRAME || tells_frames();
}

bool Reader::tells_frames() const { return (flags_ & MPAFS_FLAG_TOTALS_ONLY) == 0 && !seek_only_; }

mpafs_event *Reader::push(int32_t type, uint64_t offset, uint64_t length) {
  if (!tells(type)) return &scratch_;
  mpafs_event *e = &queue_[(queue_head_ + queue_size_) % kQueueCapacity];
  ++queue_size_;
  fast_off();
  e->type = type;
  e->segment = has_segment_ ? segment_.index : -1;
  e->offset = offset;
  e->length = length;
  // Its member is written next; the rest of the union, reserved fields
  // included, is zero whatever the slot held before.
  memset(&e->u, 0, sizeof e->u);
  return e;
}

// The pending frame's event into e, counted into its segment's totals: what
// every frame's event but a plain one's takes.
inline void Reader::write_frame(mpafs_event *e, uint64_t length) {
  e->type = MPAFS_EVENT_FRAME;
  e->segment = segment_.index;
  e->offset = pending_.offset;
  e->length = length;
  e->u.frame = pending_.frame;
  count_frame(length);
  segment_.by_rate[(pending_.word >> kBitRateShift) & kBitRateMask].seen = 1;
}

// The plain pending frame's event into e, length long (its header's length
// unless the next frame was found inside it): the segment's runs of fields
// for the frame's header bits, and its place and lengths. The one writer of
// a plain frame's event, for the fast path and the steps alike; the caller
// feeds the seek side.
inline void Reader::write_plain_frame(mpafs_event *__restrict e, uint64_t length) {
  write_plain_event(e, pending_.offset, length, pending_.header_length, pending_.word,
                    pending_.main_data_begin);
}

// A plain frame's event from its values: header word and main_data_begin,
// and its offset, length and header length.
inline void Reader::write_plain_event(mpafs_event *__restrict e, uint64_t offset, uint64_t length,
                                      uint32_t header_length, uint32_t word,
                                      int32_t main_data_begin) {
  Segment &s = segment_;
  mpafs_frame &f = e->u.frame;
  char *const fields = reinterpret_cast<char *>(&f);
  // Each run's record found by its header bits shifted straight to its byte
  // offset in the table.
  char *const rate = reinterpret_cast<char *>(s.by_rate) + rate_record_at(word);
  memcpy(e, &s.event_head, sizeof s.event_head);
  e->offset = offset;
  e->length = length;
  uint64_t place[2];
  memcpy(place, s.next_place, sizeof place);
  memcpy(&f.index, place, sizeof place);
  memcpy(fields + kRateRunAt, rate, sizeof(FrameRun));
  memcpy(fields + kModeRunAt,
         reinterpret_cast<const char *>(s.by_mode_padding) + mode_padding_record_at(word),
         sizeof(FrameRuns));
  f.header_length = header_length;
  f.main_data_begin = main_data_begin;
  place[0] += s.place_step[0];
  place[1] += s.place_step[1];
  memcpy(s.next_place, place, sizeof place);
  s.totals.audio_frames += 1;
  s.totals.audio_bytes += length;
  mark_seen(rate);
}

// An audio frame of length bytes into its segment's totals and place.
inline void Reader::count_frame(uint64_t length) {
  Segment &s = segment_;
  s.totals.audio_frames += 1;
  s.totals.audio_bytes += length;
  s.next_place[0] += s.place_step[0];
  s.next_place[1] += s.place_step[1];
}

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
// whole and without CRC. Out of line, for the untracked walk's registers,
// and the tracker's decisions in a call of their own.
__attribute__((noinline)) int32_t Reader::track_fast_frame(const mpafs_event &e) {
  const mpafs_frame &f = e.u.frame;
  check_next_frame(e.offset, e.length, true);
  const uint32_t size = plain_main_data_size(f.header_length, f.channels);
  if (tracker_.note_frame(e.offset, size, f.main_data_begin)) return track_watched_frame();
  return MPAFS_EVENT;
}

// Layer III main data of a plain frame, whole and without CRC word: the
// frame less its header and side information, as feed_tracker reads it. No
// frame of the table's bit rates is shorter than those (the shortest,
// MPEG-2 at 8 kbit/s and 24000 Hz, has 24 bytes against at most 21), so
// the difference needs no clamp; Layers I and II have no main data, and
// plain_size_mask 0.
inline uint32_t Reader::plain_main_data_size(uint32_t length, int32_t channels) const {
  const uint32_t overhead = segment_.main_data_overhead[static_cast<size_t>(channels) - 1];
  return (length - overhead) & segment_.plain_size_mask;
}

__attribute__((noinline)) int32_t Reader::track_watched_frame() {
  const uint32_t ready = tracker_.on_noted_frame();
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

// Off, fast_begin_ is ~0 and fast_span_ 0, which no position passes.
void Reader::fast_off() {
  fast_begin_ = ~uint64_t{0};
  fast_span_ = 0;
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

// An event waiting, or the steps of the walk until one is.
int32_t Reader::next_steps(mpafs_event *event) {
  if (queue_size_ > 0) return take_queued(event);
  return walk_steps(event);
}

int32_t Reader::take_queued(mpafs_event *event) {
  *event = queue_[queue_head_];
  queue_head_ = (queue_head_ + 1) % kQueueCapacity;
  --queue_size_;
  refresh_fast();
  return MPAFS_EVENT;
}

int32_t Reader::walk_steps(mpafs_event *event) {
  // The fast path moves the pending frame on but not keep_: following a
  // stream, the bytes from the pending frame's header on are undecided.
  if (phase_ == kFollow && has_pending_) keep_ = pending_keep();
  for (;;) {
    if (queue_size_ > 0) return take_queued(event);
    if (phase_ == kDone || (seek_only_ && seek_answered_)) return MPAFS_DONE;
    if (awaiting_input_) return MPAFS_NEED_INPUT;
    if (!tells_frames() && count_plain_frames()) continue;
    if (step() == kNeedInput) {
      keep_undecided_bytes();
      // The last bytes, for the trailing tags at the end, are kept as the
      // chunk is given back: a walk that stops inside it (a seek answered)
      // copies none of it.
      const uint64_t unseen = input_end_ - tail_.total;
      tail_.add(chunk_ + (chunk_size_ - unseen), unseen);
      awaiting_input_ = true;
      fast_off();  // the caller may free its chunk now
      return MPAFS_NEED_INPUT;
    }
  }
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
  Segment &s = segment_;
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
    check_next_frame(offset, header_length, true);
    if (tracker_.note_frame(offset, size, pending_main_data_begin)) {
      const uint32_t ready = tracker_.on_noted_frame();
      if (ready != 0) {
        take_seek_events(ready);
        break;
      }
    }
  }
  keep_ = pending_keep();
  return took;
}

Reader::Progress Reader::step() {
  switch (phase_) {
    case kLeadingTag:
      return step_leading_tag();
    case kSkipTag:
      return step_skip_tag();
    case kSeekStart:
      return step_seek_start();
    case kSearch:
      return step_search();
    case kFollow:
      return step_follow();
    case kFinish:
      finish();
      return kContinue;
    case kDone:
      break;
  }
  return kContinue;
}

// ---- leading ID3v2 tags -------------------------------------------------------

// "ID3", version, revision, flags, four size bytes of 7 bits each; the core
// gives the length (header and footer included), read with the top bit of
// each size byte masked off.
Reader::Progress Reader::step_leading_tag() {
  View v;
  if (!view(scan_, kId3v2HeaderBytes, &v)) return kNeedInput;
  if (v.size < 3 || memcmp(v.bytes, "ID3", 3) != 0) {
    junk_.reset(scan_);
    phase_ = kSearch;
    return kContinue;
  }
  memset(tag_header_, 0, sizeof tag_header_);
  memcpy(tag_header_, v.bytes, static_cast<size_t>(min_u64(v.size, kId3v2HeaderBytes)));
  tag_offset_ = scan_;
  tag_bad_size_ = false;
  const bool whole_header = v.size >= kId3v2HeaderBytes;
  // A header the input cuts short is a tag of at least its ten bytes.
  tag_length_ = whole_header ? id3v2_stated_length(v.bytes, &tag_bad_size_) : kId3v2HeaderBytes;
  tag_stated_length_ = tag_length_;
  tag_layout_ = id3v2_layout(tag_header_);
  tag_walk_ = tag_offset_ + kId3v2HeaderBytes;
  tag_walk_state_ = !whole_header || !tag_layout_.walkable ? kWalkDone
                    : tag_layout_.extended_header          ? kWalkExtended
                                                           : kWalkFrames;
  keep_ = tag_walk_;
  phase_ = kSkipTag;
  return kContinue;
}

Reader::Progress Reader::step_skip_tag() {
  if (walk_tag() == kNeedInput) return kNeedInput;
  const uint64_t end = tag_offset_ + tag_length_;
  if (input_end_ < end && !ended_) return kNeedInput;
  const uint64_t length = min_u64(end, input_end_) - tag_offset_;
  mpafs_event *e = push(MPAFS_EVENT_ID3V2, tag_offset_, length);
  e->u.id3v2.version = tag_header_[3];
  e->u.id3v2.flags = tag_header_[5];
  e->u.id3v2.footer = (tag_header_[5] & 0x10) != 0;
  e->u.id3v2.truncated = length < tag_length_;
  e->u.id3v2.bad_size = tag_bad_size_;
  e->u.id3v2.stated_length = static_cast<uint32_t>(tag_stated_length_);
  id3v2_bytes_ += length;
  scan_ = tag_offset_ + length;
  keep_ = scan_;
  phase_ = kLeadingTag;
  return kContinue;
}

// Walks the tag's frames from their headers while they stand inside its
// stated length. Nothing but zero padding follows a tag's frames, so where
// the frames and padding end before the stated length and a stream begins
// there (a header and the two behind it), the size was wrong and the tag
// ends there: an ID3v2 size past the end of the input (or short of it) does
// not hide the audio behind the tag.
Reader::Progress Reader::walk_tag() {
  const uint64_t stated_end = tag_offset_ + tag_stated_length_;
  while (tag_walk_state_ != kWalkDone) {
    if (tag_walk_ >= stated_end) {
      tag_walk_state_ = kWalkDone;
      break;
    }
    if (walk_tag_step(stated_end) == kNeedInput) return kNeedInput;
    keep_ = tag_walk_;
  }
  keep_ = tag_offset_ + tag_length_;
  return kContinue;
}

// One step of the walk at tag_walk_, which stands before stated_end.
Reader::Progress Reader::walk_tag_step(uint64_t stated_end) {
  View v;
  switch (tag_walk_state_) {
    case kWalkExtended:
      if (!view(tag_walk_, kId3v2ExtendedSizeBytes, &v)) return kNeedInput;
      tag_walk_state_ = v.size < kId3v2ExtendedSizeBytes ? kWalkDone : kWalkFrames;
      if (tag_walk_state_ == kWalkFrames) {
        tag_walk_ += id3v2_extended_header_bytes(tag_layout_, v.bytes);
      }
      return kContinue;
    case kWalkFrames:
      return walk_tag_frame(stated_end);
    case kWalkPadding:
      return walk_tag_padding(stated_end);
    case kWalkAudio: {
      const Verdict verdict = stream_begins_at(tag_walk_);
      if (verdict == kUndecided) return kNeedInput;
      if (verdict == kAccepted) tag_length_ = tag_walk_ - tag_offset_;
      tag_walk_state_ = kWalkDone;
      return kContinue;
    }
    case kWalkDone:
      break;
  }
  return kContinue;
}

// A frame inside the stated length is passed whole; a zero byte begins the
// padding; anything else is where audio may begin.
Reader::Progress Reader::walk_tag_frame(uint64_t stated_end) {
  View v;
  if (!view(tag_walk_, tag_layout_.frame_header_bytes, &v)) return kNeedInput;
  if (v.size < tag_layout_.frame_header_bytes) {
    tag_walk_state_ = kWalkDone;
    return kContinue;
  }
  uint64_t length = 0;
  const Id3v2Item item = id3v2_item(tag_layout_, v.bytes, &length);
  if (item == Id3v2Item::kFrame && length <= stated_end - tag_walk_) {
    tag_walk_ += length;
  } else {
    tag_walk_state_ = item == Id3v2Item::kPadding ? kWalkPadding : kWalkAudio;
  }
  return kContinue;
}

// Zero bytes up to the stated length, in what is in view; the first other
// byte is where audio may begin.
Reader::Progress Reader::walk_tag_padding(uint64_t stated_end) {
  View v;
  if (!view(tag_walk_, 1, &v)) return kNeedInput;
  const uint64_t limit = min_u64(v.size, stated_end - tag_walk_);
  uint64_t zeros = 0;
  while (zeros < limit && v.bytes[zeros] == 0) ++zeros;
  tag_walk_ += zeros;
  if (v.size == 0) tag_walk_state_ = kWalkDone;
  if (zeros < limit) tag_walk_state_ = kWalkAudio;
  return kContinue;
}

// Whether a stream begins at at: a header there and the two behind it, each
// exactly one frame on from the last, as a frame found again after a loss.
Reader::Verdict Reader::stream_begins_at(uint64_t at) {
  View v;
  if (!view(at, kHeaderBytes, &v)) return kUndecided;
  FrameHeader h;
  if (v.size < kHeaderBytes || !read_header(v.bytes, &h)) return kRejected;
  scan_ = at;
  return chain(h, at + h.length, kConfirmAfterLoss);
}

// ---- search -----------------------------------------------------------------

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

// The expected header did not come: search again from the byte after the
// pending frame's first, which the search may find to be cut short by a
// frame inside it (three header-like bytes before a frame, a damaged bit
// rate); junk after it can only begin where it ends. A free-format frame's
// header may begin a stream of another free length, which only the distance
// to the next header tells (joined streams): the search starts at it, and
// should it not be confirmed it stays the frame it was.
// Lowest offset a search after a lost sync may start from while a frame is
// pending: the byte after its first, or for free format its header, which
// may begin a stream of another free length.
uint64_t Reader::pending_keep() const {
  return pending_.offset + (segment_.first.free_length != 0 ? 0 : kSearchAgainAt);
}

void Reader::lose_sync() {
  const bool free_format = segment_.first.free_length != 0 && pending_.is_tag == 0;
  scan_ = pending_.offset + (free_format ? 0 : kSearchAgainAt);
  keep_ = scan_;
  junk_.reset(pending_end());
  phase_ = kSearch;
}

// ---- followed stream ----------------------------------------------------------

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

// The length of a plain frame with header word, or 0 for any other: a
// follower without CRC that has the segment's own header bits (b1, the
// sampling-rate index) and a bit-rate index of 1 to 14 (the table's 0 marks
// the free-format and bad indexes).
inline uint32_t Reader::plain_length(uint32_t word) const {
  if ((word & kFastMask) != segment_.fast_key) return 0;
  return segment_.lengths_by_b2[(word >> kPaddingShift) & kB2KeyMask];
}

// Layer III main_data_begin of a plain frame at b (b4 b5 in reach): 0 for
// Layers I and II, whose mask is 0.
inline int32_t Reader::plain_main_data_begin(const uint8_t *b) const {
  // b2 b3 b4 b5 as a big-endian word, b4 b5 in its low half: the field's
  // shift (7 or 8) and mask (at most 9 bits) keep b4 b5 alone.
  const uint32_t b2_to_b5 = load_be32(b + 2);
  return static_cast<int32_t>((b2_to_b5 >> segment_.main_data_shift) & segment_.main_data_mask);
}

Reader::Progress Reader::step_follow() {
  const uint64_t at = pending_end();
  View v;
  if (!view(at, kHeaderBytes, &v)) return kNeedInput;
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
  const Segment &s = segment_;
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

// The length and bit rate of the segment's frames whose header is b, asked
// of the core the first time a frame has their b2 bits 7-1: the segment's
// first header with that bit-rate index and padding bit, as the core reads
// it. Length 0 marks the free-format and bad bit-rate indexes, which it
// refuses, and other sampling rates.
inline void Reader::know_lengths(const uint8_t *b) {
  const uint32_t key = (b[2] >> 1) & kB2KeyMask;
  if (!knows_lengths(key)) learn_lengths(key);
}

inline bool Reader::knows_lengths(uint32_t key) const {
  return (segment_.known_b2[key >> 5] >> (key & 31u) & 1u) != 0;
}

void Reader::learn_lengths(uint32_t key) {
  Segment &s = segment_;
  s.known_b2[key >> 5] |= 1u << (key & 31u);
  const uint32_t rate_bits = (s.first_bytes[2] & kRateBits) >> 2;
  if (((key >> 1) & 3u) != rate_bits) return;
  const uint32_t index = key >> 3;
  FrameHeader other;
  const bool usable = read_header_as(s.first_bytes, index, key & 1u, &other);
  s.lengths_by_b2[key] = usable ? other.length : 0;
  s.bit_rates[index] = usable ? other.bit_rate : 0;
  memcpy(&s.by_rate[index].run, &s.bit_rates[index], sizeof s.bit_rates[index]);
}

void Reader::start_segment(const FrameHeader &h, const uint8_t *b, uint64_t at) {
  Segment &s = segment_;
  const uint64_t frames_before = audio_index();
  const uint64_t samples_before = sample_position();
  if (!has_segment_) first_stream_ = h;
  s.first = h;
  s.index = has_segment_ ? s.index + 1 : 0;
  s.first_sample = samples_before;
  s.next_place[0] = frames_before;
  s.next_place[1] = samples_before;
  s.place_step[0] = 1;
  s.place_step[1] = static_cast<uint64_t>(h.samples_per_frame);
  memset(&s.totals, 0, sizeof s.totals);
  // The lengths and bit rates are asked of the core as frames come with
  // them (know_lengths); a free-format segment's few are all known at once.
  memcpy(s.first_bytes, b, sizeof s.first_bytes);
  if (h.free_length != 0) {
    free_format_tables(h, (b[2] & kRateBits) >> 2, s.lengths_by_b2, s.bit_rates);
    memset(s.known_b2, 0xFF, sizeof s.known_b2);
  } else {
    memset(s.lengths_by_b2, 0, sizeof s.lengths_by_b2);
    memset(s.known_b2, 0, sizeof s.known_b2);
    memset(s.bit_rates, 0, sizeof s.bit_rates);
  }
  // What every frame of the segment shares, for its events.
  // Layer III: the header, the CRC word and the side information, by the
  // frame's CRC and channels. Layers I and II have no main data: no frame is
  // longer than ~0u.
  for (uint32_t crc = 0; crc <= 1; ++crc) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      const uint32_t side_info = static_cast<uint32_t>(
          lay3_side_info_size[(2 - channels) * 3 + static_cast<uint32_t>(h.version)]);
      s.main_data_overhead[crc * 2 + channels - 1] =
          h.layer != 3 ? ~0u : kHeaderBytes + crc * kCrcWordBytes + side_info;
    }
  }
  s.main_data_shift = h.version == 0 ? 7 : 8;
  s.main_data_mask = h.layer != 3 ? 0 : h.version == 0 ? 0x1FF : 0xFF;
  s.plain_size_mask = h.layer != 3 ? 0 : ~0u;
  s.event_head.type = MPAFS_EVENT_FRAME;
  s.event_head.segment = s.index;
  mpafs_frame shared;
  memset(&shared, 0, sizeof shared);
  shared.sample_rate = h.sample_rate;
  shared.samples_per_frame = h.samples_per_frame;
  shared.version = h.version;
  shared.layer = h.layer;
  shared.protected_crc = 0;
  shared.crc = MPAFS_CRC_NONE;
  shared.reserved_version = h.reserved_version;
  shared.resync = 0;
  const char *const fields = reinterpret_cast<const char *>(&shared);
  for (uint32_t index = 0; index < 16; ++index) {
    shared.bit_rate = s.bit_rates[index];
    memcpy(&s.by_rate[index].run, fields + kRateRunAt, sizeof(FrameRun));
    s.by_rate[index].seen = 0;
  }
  // By b2 bits 1-0 and b3 bits 7-6: the padding bit, the private bit (which
  // no field shows) and the channel mode.
  for (uint32_t bits = 0; bits < 16; ++bits) {
    shared.channel_mode = static_cast<int32_t>(bits & 3u);
    shared.channels = shared.channel_mode == MPAFS_SINGLE_CHANNEL ? 1 : 2;
    shared.padding = bits >> 3;
    memcpy(&s.by_mode_padding[bits], fields + kModeRunAt, sizeof(FrameRuns));
  }
  s.fast_key = 0xFF000000u | static_cast<uint32_t>(b[1] | kNoCrcBit) << 16 |
               static_cast<uint32_t>(b[2] & kRateBits) << 8;
  has_segment_ = true;
  s.tracked = tracks_seek();
  segments_ += 1;
  mpafs_event *e = push(MPAFS_EVENT_SEGMENT, at, 0);
  e->u.segment.version = h.version;
  e->u.segment.layer = h.layer;
  e->u.segment.sample_rate = h.sample_rate;
  e->u.segment.channels = h.channels;
  e->u.segment.channel_mode = h.channel_mode;
  e->u.segment.samples_per_frame = h.samples_per_frame;
  e->u.segment.first_sample = s.first_sample;
  e->u.segment.free_bit_rate = s.bit_rates[0];
  e->u.segment.free_frame_length = static_cast<int32_t>(h.free_length);
  track_segment(h, at);
}

// A later segment is a stream of its own for the seek side, with no tag;
// the first is started with its first frame (start_tracker).
void Reader::track_segment(const FrameHeader &h, uint64_t at) {
  if (segment_.index == 0 || !segment_.tracked) return;
  start_tracker();
  const SeekStream stream = {h.version, h.layer, h.sample_rate, h.samples_per_frame, 0, 0};
  take_seek_events(tracker_.begin_segment(stream, at));
}

// The encoder delay and padding of a LAME/Info tag trim the first segment,
// the stream the tag describes, where decoders trim it (gapless_samples).
void Reader::end_segment() {
  mpafs_totals &t = segment_.totals;
  settle_bit_rates(segment_, &t);
  const uint64_t spf = static_cast<uint64_t>(segment_.first.samples_per_frame);
  t.raw_samples = t.audio_frames * spf;
  t.samples = t.raw_samples;
  if (segment_.index == 0 && vbr_tag_.has_lame) {
    t.samples =
        gapless_samples(t.raw_samples, spf, vbr_tag_.encoder_delay, vbr_tag_.encoder_padding,
                        vbr_tag_.has_frames != 0, vbr_tag_.frames);
  }
  t.constant_bit_rate = t.audio_frames > 0 && t.min_bit_rate == t.max_bit_rate;
  t.duration = static_cast<double>(t.samples) / segment_.first.sample_rate;
  if (segment_.index == 0) first_totals_ = t;
  if (segment_.tracked) {
    start_tracker();
    take_seek_events(tracker_.on_segment_end(t.samples));
  }
  mpafs_event *e = push(MPAFS_EVENT_SEGMENT_END, last_end_, 0);
  e->u.segment_end = t;
  add_totals(&all_, t);
}

void Reader::count_junk(uint64_t length) {
  mpafs_totals &t = has_segment_ ? segment_.totals : unsegmented_;
  t.junk_bytes += length;
  t.junk_ranges += 1;
}

void Reader::emit_junk(uint64_t end, bool trailing) {
  const uint64_t start = junk_.start();
  if (end <= start) return;
  mpafs_event *e = push(MPAFS_EVENT_JUNK, start, end - start);
  junk_.describe(end, &e->u.junk);
  if (!had_frame_ && e->u.junk.kind == MPAFS_JUNK_RIFF) {
    junk_.riff_data(&riff_data_end_, &riff_end_);
  }
  // What follows a RIFF wrapper's data chunk up to the wrapper's end (the
  // pad byte of an odd size, chunks after it) is the wrapper's.
  if (trailing && had_frame_ && start == riff_data_end_ && end <= riff_end_) {
    e->u.junk.kind = MPAFS_JUNK_RIFF;
  }
  e->u.junk.after_audio = had_frame_;
  e->u.junk.trailing = trailing;
  count_junk(end - start);
  // Junk with no frame before it or after it is the input's junk, not bytes
  // after its audio: each byte is counted once.
  if (trailing && had_frame_) trailing_bytes_ += end - start;
  junk_.reset(end);
}

// ---- end of input -------------------------------------------------------------

// The last bytes: the last frame whole or cut short, trailing tags (which may
// begin inside a frame the input cuts short), junk in between.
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

void Reader::emit_end() {
  mpafs_event *e = push(MPAFS_EVENT_END, input_end_, 0);
  mpafs_end &end = e->u.end;
  end.totals = all_;
  add_totals(&end.totals, unsegmented_);
  end.input_bytes = input_end_;
  end.frames = tag_frames_ + end.totals.audio_frames;
  end.stream_bytes = had_frame_ ? last_end_ - first_frame_offset_ : 0;
  end.id3v2_bytes = id3v2_bytes_;
  end.trailing_bytes = trailing_bytes_;
  end.segments = segments_;
  if (vbr_tag_.has_lame) {
    end.encoder_delay = vbr_tag_.encoder_delay;
    end.encoder_padding = vbr_tag_.encoder_padding;
    end.gapless = 1;
  }
}

}  // namespace stream
}  // namespace mpaframe

namespace mpaframe {
namespace stream {

// ---- seeking ----------------------------------------------------------------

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

// The check the seek side asks of the frame it is fed next (an index
// block's first), made before it is fed.
inline void Reader::check_next_frame(uint64_t offset, uint64_t length, bool followed) {
  if (!tracker_.wants_check()) return;
  uint32_t check = 0;
  const bool checked = followed && frame_check(offset, length, &check);
  tracker_.set_check(checked, check);
}

// A frame's event for the seek side. Layer III main data is the frame less
// its header, CRC word and side information, whose size the frame's own
// channel count gives; Layers I and II have none (their overhead is ~0u)
// and a main_data_begin of 0.
inline void Reader::feed_tracker(const mpafs_event &e, bool followed) {
  const mpafs_frame &f = e.u.frame;
  check_next_frame(e.offset, e.length, followed);
  const uint64_t overhead =
      segment_.main_data_overhead[f.protected_crc * 2 + static_cast<uint32_t>(f.channels) - 1];
  const uint32_t main_data_size =
      e.length > overhead ? static_cast<uint32_t>(e.length - overhead) : 0;
  const uint32_t ready = tracker_.on_frame(e.offset, main_data_size, f.main_data_begin);
  if (ready != 0) take_seek_events(ready);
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
