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
  index_ = index;
  has_target_ = has_target;
  target_ = target;
  set_check_frame(kUnknownFrame);
  set_stream(stream);
}

void SeekTracker::set_stream(const SeekStream &stream) {
  stream_known_ = stream.samples_per_frame > 0 && stream.sample_rate > 0;
  stream_ = stream;
  segment_first_ = next_frame_;
  first_frame_ = next_frame_;
  main_end_ = 0;
  if (!stream_known_) {
    set_watch(kUnknownFrame);
    return;
  }
  frames_per_entry_ = frames_per_entry_for(stream.sample_rate, stream.samples_per_frame);
  decoded_before_ = frames_decoded_before(stream.version, stream.layer);
  lead_ = decoder_lead(stream.encoder_delay, stream.gapless != 0);
  place_target();
  start_block(next_frame_);
  watch_next();
}

// Segments before this one hold samples_before_ gapless samples: a target
// not among them lies in this segment or later, at this many decoder output
// samples from its first frame.
void SeekTracker::place_target() {
  target_here_ = false;
  target_frame_ = kUnknownFrame;  // never reached
  if (!has_target_ || seek_given_ || target_ < samples_before_) return;
  const uint64_t local = target_ - samples_before_;
  if (local > ~uint64_t{0} - lead_) return;  // past the end of anything
  target_untrimmed_ = local + lead_;
  target_frame_ =
      segment_first_ + target_untrimmed_ / static_cast<uint64_t>(stream_.samples_per_frame);
  target_here_ = true;
}

uint32_t SeekTracker::begin_segment(const SeekStream &stream, uint64_t offset) {
  const bool was_from_index = from_index_;
  set_stream(stream);
  if (was_from_index) {
    target_frame_ = kUnknownFrame;  // the index holds the target in the segment before
    watch_next();
  }
  if (!index_ || !stream_known_) return 0;
  give_segment_values(offset);
  return point_count_ > 0 ? uint32_t{kSeekPointReady} : 0u;
}

void SeekTracker::give_segment_values(uint64_t offset) {
  SegmentFacts facts{};
  facts.version = stream_.version;
  facts.layer = stream_.layer;
  facts.sample_rate = stream_.sample_rate;
  facts.samples_per_frame = stream_.samples_per_frame;
  facts.frames_per_entry = frames_per_entry_;
  facts.first_frame = segment_first_;
  facts.samples_before = samples_before_;
  facts.previous = last_segment_;
  point_count_ = 0;
  if (!encode_segment(facts, point_)) {
    index_ = false;  // beyond what the values hold: no more of them
    return;
  }
  point_count_ = kSegmentWords;
  point_frame_ = segment_first_;
  point_offset_ = offset;
  last_segment_ = values_ + 1;
  values_ += kSegmentWords;
}

int32_t SeekTracker::start_from_index(const mpafs_index_info &info, const uint64_t *entries,
                                      uint64_t count, uint64_t target, IndexStart *start) {
  static_cast<SeekState &>(*this) = SeekState();
  if (start == nullptr) return MPAFS_E_ARGUMENT;
  if (count != info.entries || (entries == nullptr && count != 0)) return MPAFS_E_ARGUMENT;
  const int32_t consistent = check_index_info(info);
  if (consistent != 0) return consistent;
  if (target >= info.samples) return MPAFS_E_PAST_END;
  SegmentFacts segment{};
  uint64_t blocks_begin = 0;
  uint64_t frames = 0;
  const int32_t found = find_segment(info, entries, target, &segment, &blocks_begin, &frames);
  if (found != 0) return found;
  // The first segment keeps the delay as applied, and whether a tag gave it.
  const bool first = blocks_begin == 0;
  const SeekStream stream = {segment.version,
                             segment.layer,
                             segment.sample_rate,
                             segment.samples_per_frame,
                             first ? info.encoder_delay : 0u,
                             first ? info.gapless : 0u};
  const uint64_t lead = decoder_lead(stream.encoder_delay, stream.gapless != 0);
  const uint64_t spf = static_cast<uint64_t>(segment.samples_per_frame);
  // samples <= frames x spf: no overflow.
  const uint64_t in_segment = (target - segment.samples_before + lead) / spf;
  if (in_segment >= frames) return MPAFS_E_PAST_END;
  const uint64_t block = in_segment / segment.frames_per_entry;
  const uint64_t at = blocks_begin + kBlockWords * block;
  if (at > count || count - at < kBlockWords) return MPAFS_E_INDEX_DAMAGED;
  const uint64_t entry = entries[at];
  const int32_t entry_ok = check_entry(info, segment, block, entry);
  if (entry_ok != 0) return entry_ok;

  has_target_ = true;
  target_ = target;
  samples_before_ = segment.samples_before;
  next_frame_ = segment.first_frame;
  set_stream(stream);  // the segment's first frame and the target's
  from_index_ = true;
  first_offset_ = entry_offset(entry);
  const uint64_t block_first = segment.first_frame + block * segment.frames_per_entry;
  first_frame_ = block_first - entry_frames_back(entry);
  next_frame_ = first_frame_;
  set_check_frame(block_first);
  check_ = entries[at + 1];
  watch_next();
  start->read_from = first_offset_;
  start->first_frame = first_frame_;
  start->version = segment.version;
  start->layer = segment.layer;
  start->sample_rate = segment.sample_rate;
  start->samples_per_frame = segment.samples_per_frame;
  return 0;
}

uint32_t SeekTracker::frames_per_entry() const { return frames_per_entry_; }

void SeekTracker::set_check(bool checked, uint32_t crc) {
  const uint64_t value = encode_check(checked, crc);
  set_check_frame(kUnknownFrame);
  if (!from_index_) {
    check_ = value;  // the block's, given with its start
    return;
  }
  // The entry's frame was checked when the index was made, and these bytes
  // are not those.
  if ((check_ & kCheckedBit) != 0 && check_ != value && !seek_computed_) {
    answer_error(MPAFS_E_INDEX_MISMATCH);
    set_watch(next_frame_);
  }
}

uint64_t SeekTracker::reservoir_frame(uint64_t frame, int64_t begin) const {
  // Before the segment's first frame there is nothing to feed: a decoder
  // starts afresh at a new stream. Before the first frame of a walk from an
  // index they exist, and are not known here.
  if (begin < 0) return first_frame_ == segment_first_ ? segment_first_ : kUnknownFrame;
  const uint64_t oldest = frame + 1 >= kRing + first_frame_ ? frame + 1 - kRing : first_frame_;
  uint64_t holder = frame;
  while (holder > oldest && past_main_begin(holder) > static_cast<uint64_t>(begin)) --holder;
  return holder;
}

void SeekTracker::earliest_reservoir(uint64_t from, uint64_t to, int64_t *begin,
                                     uint64_t *frame) const {
  *begin = INT64_MAX;
  *frame = to;
  for (uint64_t f = from; f <= to; ++f) {
    if (past_reservoir_begin(f) < *begin) {
      *begin = past_reservoir_begin(f);
      *frame = f;
    }
  }
}

bool SeekTracker::preroll_start(uint64_t target_frame, uint64_t *start) const {
  if (first_frame_ != segment_first_ && target_frame < first_frame_ + decoded_before_) {
    return false;  // the index's start comes too late for this target
  }
  // The frames whose output the target's frame depends on, and their
  // reservoirs, none before the segment's first frame. A reservoir is taken
  // as its pointer says, even one reaching into data an earlier frame used
  // (which the format does not allow): a decoder that keeps the bytes may
  // read them, and feeding them harms none.
  const uint64_t first_needed = target_frame >= segment_first_ + decoded_before_
                                    ? target_frame - decoded_before_
                                    : segment_first_;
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
  seek_.offset = past_offset(start);
  seek_.discard_samples = target_untrimmed_ - (start - segment_first_) * spf;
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
  return seen > target_ - samples_before_ + stream_.encoder_delay + kMaxEncoderPadding;
}

// An entry serves every target of its block: the earliest start of any. A
// target's start is the frame of the earliest reservoir of the frames it
// depends on, the decoded_before_ frames before it and its own; within a
// block those frames overlap, so past its first frame each frame adds only
// its own reservoir (on_frame keeps the earliest). A block begins with the
// reservoirs of the frames before its first that the first depends on, all
// fed by then, none before the segment's first frame.
void SeekTracker::start_block(uint64_t first) {
  block_first_ = first;
  block_last_ = first + frames_per_entry_ - 1;
  block_begin_ = INT64_MAX;
  block_begin_frame_ = first;
  if (index_) set_check_frame(first);
  const uint64_t from =
      first >= segment_first_ + decoded_before_ ? first - decoded_before_ : segment_first_;
  if (from < first) earliest_reservoir(from, first - 1, &block_begin_, &block_begin_frame_);
}

bool SeekTracker::give_seek_point() {
  const uint64_t start = reservoir_frame(block_begin_frame_, block_begin_);
  const uint64_t offset = past_offset(start);
  point_count_ = 0;
  if (offset > kMaxEntryOffset) {
    index_ = false;  // beyond what an entry holds: no more entries
    return false;
  }
  point_[0] = encode_entry(offset, block_first_ - start);
  point_[1] = check_;
  point_count_ = kBlockWords;
  point_frame_ = start;
  point_offset_ = offset;
  values_ += kBlockWords;
  check_ = 0;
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
  set_watch(watch);
}

void SeekTracker::set_watch(uint64_t frame) {
  watch_ = frame;
  routine_end_ = watch_ < check_frame_ ? watch_ : check_frame_;
}

void SeekTracker::set_check_frame(uint64_t frame) {
  check_frame_ = frame;
  routine_end_ = watch_ < check_frame_ ? watch_ : check_frame_;
}

uint32_t SeekTracker::on_watched_frame(uint64_t frame, uint64_t offset) {
  if (!stream_known_) return 0;
  uint32_t ready = 0;
  if (index_ && frame == block_last_) {
    if (give_seek_point()) ready |= kSeekPointReady;
    start_block(frame + 1);
  }
  if (has_target_) ready |= decide_seek(frame, offset);
  watch_next();
  return ready;
}

// Out of line: an index walk watches a frame a block, a seek a few frames.
__attribute__((noinline)) uint32_t SeekTracker::decide_seek(uint64_t frame, uint64_t offset) {
  if (!seek_computed_) {
    if (from_index_ && frame == first_frame_ && offset != first_offset_) {
      answer_error(MPAFS_E_INDEX_MISMATCH);  // the stream is not the one indexed
    } else if (target_here_ && frame == target_frame_) {
      uint64_t start = 0;
      if (preroll_start(frame, &start)) {
        answer(start);
      } else {
        answer_error(MPAFS_E_INDEX_MISMATCH);
      }
    }
  }
  if (!seek_computed_ || seek_given_ || !answer_is_certain()) return 0;
  seek_given_ = true;
  return kSeekReady;
}

uint32_t SeekTracker::on_segment_end(uint64_t samples) {
  uint32_t ready = 0;
  // The last block, when it is short.
  if (index_ && stream_known_ && next_frame_ > block_first_ && give_seek_point()) {
    ready |= kSeekPointReady;
  }
  if (!has_target_ || seek_given_) {
    samples_before_ += samples;
    return ready;
  }
  if (from_index_) {
    // The stream ended before the frame the index holds the target in.
    if (!seek_computed_) answer_error(MPAFS_E_INDEX_MISMATCH);
  } else if (seek_computed_ && seek_.result == 0 && target_ - samples_before_ >= samples) {
    seek_computed_ = false;  // in the padding: the target lies in a later segment
  }
  samples_before_ += samples;
  if (!seek_computed_) {
    target_here_ = false;
    target_frame_ = kUnknownFrame;
    watch_next();
    return ready;
  }
  seek_given_ = true;
  return ready | kSeekReady;
}

uint32_t SeekTracker::on_input_end() {
  if (!has_target_ || seek_given_) return 0;
  if (!seek_computed_) answer_error(from_index_ ? MPAFS_E_INDEX_MISMATCH : MPAFS_E_PAST_END);
  seek_given_ = true;
  return kSeekReady;
}

}  // namespace stream
}  // namespace mpaframe
