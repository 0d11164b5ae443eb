// Exact seeking: which frame a decoder must start at for its output to match
// a whole decode from a target sample on, worked out frame by frame in one
// pass, and the seek index that keeps one such start per block of frames.
//
// A decoder's output for a frame depends on more than the frame:
//   Layer I    the synthesis filter bank reaches 15 subband samples back, and
//              a frame holds 12: the two frames before must decode;
//   Layer II   36 subband samples a frame: the frame before must decode;
//   Layer III  a granule's output adds the second half of the previous
//              granule's IMDCT and passes through the synthesis filter,
//              whose state comes from the granule before that: the frames
//              holding the two granules before the target's frame must
//              decode (MPEG-1 has two granules a frame, MPEG-2 and 2.5 one),
//              and a frame decodes only with the bit reservoir its
//              main_data_begin reaches back into, in the main data of the
//              frames before it (headers, CRC and side information apart).
// The start is the earliest frame any of that needs; the decoder drops the
// samples it outputs before the target.
#include "seek_tracker.h"

#include "seek_index.h"

namespace mpaframe {
namespace stream {

namespace {

// Frames before a target's frame whose output must be the whole decode's.
uint32_t frames_decoded_before(int32_t version, int32_t layer) {
  if (layer == 1) return 2;
  if (layer == 2) return 1;
  return version == 0 ? 1 : 2;
}

}  // namespace

void SeekTracker::start(const SeekStream &stream, bool index, bool has_target, uint64_t target) {
  static_cast<SeekState &>(*this) = SeekState();
  stream_known_ = stream.samples_per_frame > 0 && stream.sample_rate > 0;
  if (!stream_known_) return;
  stream_ = stream;
  frames_per_entry_ = frames_per_entry_for(stream.sample_rate, stream.samples_per_frame);
  decoded_before_ = frames_decoded_before(stream.version, stream.layer);
  lead_ = decoder_lead(stream.encoder_delay, stream.gapless != 0);
  index_ = index;
  has_target_ = has_target;
  target_ = target;
  const uint64_t spf = static_cast<uint64_t>(stream.samples_per_frame);
  if (has_target && target <= ~uint64_t{0} - lead_) {
    target_untrimmed_ = target + lead_;
    target_frame_ = target_untrimmed_ / spf;
  } else {
    target_frame_ = kUnknownFrame;  // never reached: past the end
  }
  start_block(0);
  watch_next();
}

int32_t SeekTracker::start_from_index(const mpafs_index_info &info, const uint64_t *entries,
                                      uint64_t count, uint64_t target, uint64_t *read_from,
                                      uint64_t *first_frame_index) {
  static_cast<SeekState &>(*this) = SeekState();
  if (read_from == nullptr || first_frame_index == nullptr) return MPAFS_E_ARGUMENT;
  if (count != info.entries || (entries == nullptr && count != 0)) return MPAFS_E_ARGUMENT;
  const int32_t consistent = check_index_info(info);
  if (consistent != 0) return consistent;
  if (target >= info.samples) return MPAFS_E_PAST_END;
  // The index keeps the delay as applied; a tag that gives none leaves the
  // numbering untrimmed.
  const bool gapless = info.encoder_delay != 0;
  const uint64_t lead = decoder_lead(info.encoder_delay, gapless);
  const uint64_t spf = static_cast<uint64_t>(info.samples_per_frame);
  const uint64_t frame = (target + lead) / spf;  // samples <= frames x spf: no overflow
  if (frame >= info.audio_frames) return MPAFS_E_PAST_END;
  const uint64_t block = frame / info.frames_per_entry;
  if (block >= count) return MPAFS_E_INDEX_DAMAGED;  // the info's count says otherwise
  const uint64_t entry = entries[block];
  const int32_t entry_ok = check_entry(info, block, entry);
  if (entry_ok != 0) return entry_ok;

  const SeekStream stream = {info.version,           info.layer,         info.sample_rate,
                             info.samples_per_frame, info.encoder_delay, gapless ? 1u : 0u};
  start(stream, false, true, target);
  from_index_ = true;
  first_offset_ = entry_offset(entry);
  first_frame_ = block * info.frames_per_entry - entry_frames_back(entry);
  next_frame_ = first_frame_;
  watch_next();
  *read_from = first_offset_;
  *first_frame_index = first_frame_;
  return 0;
}

uint32_t SeekTracker::frames_per_entry() const { return frames_per_entry_; }

uint64_t SeekTracker::reservoir_frame(uint64_t frame, int64_t begin) const {
  // Before the first frame there is nothing to feed: a whole decode lacks
  // those bytes too. Before the first frame of a walk from an index they
  // exist, and are not known here.
  if (begin < 0) return first_frame_ == 0 ? 0 : kUnknownFrame;
  const uint64_t oldest = frame + 1 >= kRing + first_frame_ ? frame + 1 - kRing : first_frame_;
  uint64_t holder = frame;
  while (holder > oldest && past(holder).main_begin > static_cast<uint64_t>(begin)) --holder;
  return holder;
}

void SeekTracker::earliest_reservoir(uint64_t from, uint64_t to, int64_t *begin,
                                     uint64_t *frame) const {
  *begin = INT64_MAX;
  *frame = to;
  for (uint64_t f = from; f <= to; ++f) {
    if (past(f).reservoir_begin < *begin) {
      *begin = past(f).reservoir_begin;
      *frame = f;
    }
  }
}

bool SeekTracker::preroll_start(uint64_t target_frame, uint64_t *start) const {
  if (target_frame < first_frame_ + decoded_before_ && first_frame_ != 0) {
    return false;  // the index's start comes too late for this target
  }
  // The frames whose output the target's frame depends on, and their
  // reservoirs. A reservoir is taken as its pointer says, even one reaching
  // into data an earlier frame used (which the format does not allow): a
  // decoder that keeps the bytes may read them, and feeding them harms none.
  const uint64_t first_needed =
      target_frame >= decoded_before_ ? target_frame - decoded_before_ : 0;
  int64_t begin = 0;
  uint64_t frame = 0;
  earliest_reservoir(first_needed, target_frame, &begin, &frame);
  const uint64_t earliest = reservoir_frame(frame, begin);
  if (earliest == kUnknownFrame) return false;
  *start = earliest;
  return true;
}

void SeekTracker::answer(uint64_t start) {
  const uint64_t spf = static_cast<uint64_t>(stream_.samples_per_frame);
  seek_.sample = target_;
  seek_.offset = past(start).offset;
  seek_.discard_samples = target_untrimmed_ - start * spf;
  seek_.frame = target_frame_;
  seek_.preroll_frames = static_cast<uint32_t>(target_frame_ - start);
  seek_.result = 0;
  seek_computed_ = true;
}

void SeekTracker::answer_error(int32_t result) {
  seek_ = mpafs_seek{};
  seek_.sample = target_;
  seek_.result = result;
  seek_computed_ = true;
}

bool SeekTracker::answer_is_certain() const {
  if (from_index_ || stream_.gapless == 0 || seek_.result != 0) return true;
  // The gapless total is the frames' samples less the delay and the padding
  // (at most kMaxEncoderPadding); the target lies before it once enough
  // frames have come.
  const uint64_t spf = static_cast<uint64_t>(stream_.samples_per_frame);
  const uint64_t seen = (next_frame_ - first_frame_) * spf;
  return seen > target_ + stream_.encoder_delay + kMaxEncoderPadding;
}

// An entry serves every target of its block: the earliest start of any. A
// target's start is the frame of the earliest reservoir of the frames it
// depends on, the decoded_before_ frames before it and its own; within a
// block those frames overlap, so past its first frame each frame adds only
// its own reservoir (on_frame keeps the earliest). A block begins with the
// reservoirs of the frames before its first that the first depends on, all
// fed by then.
void SeekTracker::start_block(uint64_t first) {
  block_first_ = first;
  block_last_ = first + frames_per_entry_ - 1;
  block_begin_ = INT64_MAX;
  block_begin_frame_ = first;
  const uint64_t from = first >= decoded_before_ ? first - decoded_before_ : 0;
  if (from < first) earliest_reservoir(from, first - 1, &block_begin_, &block_begin_frame_);
}

bool SeekTracker::give_seek_point() {
  const uint64_t start = reservoir_frame(block_begin_frame_, block_begin_);
  const uint64_t offset = past(start).offset;
  if (offset > kMaxEntryOffset) {
    index_ = false;  // beyond what an entry holds: no more entries
    return false;
  }
  point_.entry = encode_entry(offset, block_first_ - start);
  point_.frame = start;
  point_.offset = offset;
  return true;
}

void SeekTracker::watch_next() {
  uint64_t watch = index_ ? block_last_ : kUnknownFrame;
  if (has_target_ && !seek_given_) {
    // Before the answer: the first frame of a walk from an index (is it the
    // one indexed?) and the target's; after it, each frame until it is
    // certain.
    uint64_t frame = seek_computed_ ? next_frame_ : target_frame_;
    if (from_index_ && next_frame_ == first_frame_) frame = first_frame_;
    watch = frame < watch ? frame : watch;
  }
  watch_ = watch;
}

uint32_t SeekTracker::on_watched_frame(uint64_t frame, uint64_t offset) {
  if (!stream_known_) return 0;
  uint32_t ready = 0;
  if (index_ && frame == block_last_) {
    if (give_seek_point()) ready |= kSeekPointReady;
    start_block(frame + 1);
  }
  if (has_target_ && !seek_computed_) {
    if (from_index_ && frame == first_frame_ && offset != first_offset_) {
      answer_error(MPAFS_E_INDEX_DAMAGED);  // the stream is not the one indexed
    } else if (frame == target_frame_) {
      uint64_t start = 0;
      if (preroll_start(frame, &start)) {
        answer(start);
      } else {
        answer_error(MPAFS_E_INDEX_DAMAGED);
      }
    }
  }
  if (has_target_ && seek_computed_ && !seek_given_ && answer_is_certain()) {
    seek_given_ = true;
    ready |= kSeekReady;
  }
  watch_next();
  return ready;
}

uint32_t SeekTracker::on_segment_end(uint64_t frames, uint64_t samples) {
  uint32_t ready = 0;
  // The last block, when it is short.
  if (index_ && next_frame_ > block_first_ && give_seek_point()) {
    ready |= kSeekPointReady;
  }
  index_ = false;
  if (!has_target_ || seek_given_) return ready;
  if (from_index_) {
    // The stream ended before the frame the index holds the target in.
    if (!seek_computed_) answer_error(MPAFS_E_INDEX_DAMAGED);
  } else if (!seek_computed_ || target_ >= samples || target_frame_ >= frames) {
    answer_error(MPAFS_E_PAST_END);
  }
  seek_given_ = true;
  return ready | kSeekReady;
}

void SeekTracker::take_seek_point(mpafs_seek_point *point) { *point = point_; }

void SeekTracker::take_seek(mpafs_seek *seek) { *seek = seek_; }

}  // namespace stream
}  // namespace mpaframe
