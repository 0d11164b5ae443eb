// The seek side of the reader: fed the facts of every audio frame in order,
// segment by segment, it builds the seek index (two values per block of
// frames covering at least a second, three per later segment) and answers
// an exact seek, in memory fixed at set-up. The frame walk (seeking.cpp feeds it) owns the bytes;
// this owns the rules of pre-roll (how many frames before a target a decoder must start at) and of
// the index's entries.
#ifndef MPAFRAME_READER_SEEK_TRACKER_H
#define MPAFRAME_READER_SEEK_TRACKER_H

#include <stdint.h>

#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {

// Stream parameters, fixed for a segment.
struct SeekStream {
  int32_t version;
  int32_t layer;
  int32_t sample_rate;
  int32_t samples_per_frame;
  uint32_t encoder_delay;  // as applied to the gapless numbering (0 without a tag)
  uint32_t gapless;        // 1 when the delay comes from a LAME/Info tag (first segment only)
};

// What on_frame() and the segment calls have ready for the walk to hand
// out as events.
enum SeekReady : uint32_t { kSeekPointReady = 1u, kSeekReady = 2u };

// Where an answer from an index starts: the offset to read from, the frame
// there, and the kind of stream its segment is.
struct IndexStart {
  uint64_t read_from;
  uint64_t first_frame;
  int32_t version;
  int32_t layer;
  int32_t sample_rate;
  int32_t samples_per_frame;
};

// The tracker's state but for the ring of past frames: set afresh for each
// stream without rewriting the ring, whose slots are each written before
// they are read.
struct SeekState {
  SeekStream stream_{};  // of the segment being fed
  uint32_t frames_per_entry_ = 0;
  uint32_t decoded_before_ = 0;  // frames before a target whose output must be whole
  bool index_ = false;
  bool has_target_ = false;
  bool seek_computed_ = false;     // seek_ holds the answer
  bool seek_given_ = false;        // it has been reported ready
  bool from_index_ = false;        // started by start_from_index
  bool stream_known_ = false;      // start or start_from_index has run
  bool target_here_ = false;       // the target's frame is known, in this segment
  uint64_t target_ = 0;            // gapless, over every segment
  uint64_t target_untrimmed_ = 0;  // decoder output samples from the segment's first frame on
  uint64_t target_frame_ = 0;
  uint64_t samples_before_ = 0;  // gapless samples of the segments before this one
  uint64_t segment_first_ = 0;   // the audio frame this segment begins with
  uint64_t first_offset_ = 0;    // from an index: where its entry says the first frame lies
  uint64_t lead_ = 0;            // decoder output samples before the segment's gapless sample 0
  uint64_t first_frame_ = 0;     // the first frame fed in this segment
  uint64_t next_frame_ = 0;      // the index of the next frame to be fed
  uint64_t main_end_ = 0;        // main data bytes of this segment's frames fed so far
  // The earliest reservoir of the frames this block's targets depend on so
  // far, and the first frame with it.
  int64_t block_begin_ = 0;
  uint64_t block_begin_frame_ = 0;
  uint64_t block_first_ = 0;  // the first frame of this block
  uint64_t block_last_ = 0;   // and its last
  // The next frame on_frame hands to on_watched_frame: a block's last, the
  // target's, the first of a walk from an index, or each one while an answer
  // waits to be certain. Every other frame only updates the ring.
  uint64_t watch_ = 0;
  // The frame whose bytes the walk checks next (wants_check): each block's
  // first when indexing, the target block's first from an index.
  uint64_t check_frame_ = 0;
  // The earlier of watch_ and check_frame_: the frames fed before it are
  // routine, kept in the ring and nothing more (keep_frame), which is one
  // compare for most frames of a walk.
  uint64_t routine_end_ = 0;
  uint64_t check_ = 0;         // indexing: the block's check value; from an index: its entry's
  uint64_t values_ = 0;        // index values given so far
  uint64_t last_segment_ = 0;  // where the last segment's values begin, plus 1; 0 for none
  uint32_t point_count_ = 0;   // values ready in point_
  uint64_t point_[3] = {};
  uint64_t point_frame_ = 0;
  uint64_t point_offset_ = 0;
  mpafs_seek seek_{};
};

class SeekTracker : private SeekState {
 public:
  // No stream: the state as start leaves it before a stream is known, the
  // ring as it is.
  void reset() { static_cast<SeekState &>(*this) = SeekState(); }
  // Starts the first segment. index: give index values. target: answer an
  // exact seek to this gapless sample (has_target 0: none).
  void start(const SeekStream &stream, bool index, bool has_target, uint64_t target);
  // A segment after the first begins, at byte offset, with the next frame
  // fed; its stream has no tag. Returns SeekReady bits (its index values).
  uint32_t begin_segment(const SeekStream &stream, uint64_t offset);
  // Sets up an answer from a saved index: the walk then feeds frames from
  // that entry's frame on, of the stream *start describes.
  int32_t start_from_index(const mpafs_index_info &info, const uint64_t *entries, uint64_t count,
                           uint64_t target, IndexStart *start);
  // Whether the walk must check the bytes of the frame it feeds next, by
  // set_check before on_frame.
  bool wants_check() const { return next_frame_ == check_frame_; }
  // The check of the frame fed next: whether its bytes were there to check
  // (a frame of the followed stream), and their CRC-32 after the header.
  void set_check(bool checked, uint32_t crc);
  // Whether the frame fed next is routine: neither checked nor decided on,
  // so that keep_frame alone may take it in place of the check and
  // on_frame.
  bool next_is_routine() const { return next_frame_ < routine_end_; }
  // One audio frame, in order. Returns SeekReady bits. offset: of its first
  // header byte in the input; main_data_size: Layer III bytes of main data
  // in it (length less header, CRC and side information), else 0;
  // main_data_begin: Layer III its bit-reservoir back-pointer (>= 0), else 0.
  uint32_t on_frame(uint64_t offset, uint32_t main_data_size, int32_t main_data_begin) {
    const uint64_t frame = next_frame_;
    keep_frame(offset, main_data_size, main_data_begin);
    return frame >= watch_ ? on_watched_frame(frame, offset) : 0;
  }
  // What every frame fed costs, inline for the walk feeds it each one: the
  // frame into the ring, its main data counted, its reservoir into the
  // block's earliest. All of on_frame for a routine frame.
  void keep_frame(uint64_t offset, uint32_t main_data_size, int32_t main_data_begin) {
    const uint64_t frame = next_frame_++;
    const uint32_t slot = ring_slot(frame);
    const uint64_t main_begin = main_end_;
    const int64_t begin = static_cast<int64_t>(main_begin) - main_data_begin;
    ring_offset_[slot] = offset;
    ring_main_begin_[slot] = main_begin;
    ring_reservoir_begin_[slot] = begin;
    main_end_ = main_begin + main_data_size;
    if (begin < block_begin_) {
      block_begin_ = begin;
      block_begin_frame_ = frame;
    }
  }
  // The segment being fed has ended, with samples gapless samples; returns
  // SeekReady bits (a last partial index block, the answer for a target
  // inside it).
  uint32_t on_segment_end(uint64_t samples);
  // The input has ended: returns kSeekReady when a target is still not
  // answered (past the end, or not the stream indexed).
  uint32_t on_input_end();
  // The values of the ready index point, and the frame and offset they
  // apply to.
  uint32_t point_values(const uint64_t **values, uint64_t *frame, uint64_t *offset) const {
    *values = point_;
    *frame = point_frame_;
    *offset = point_offset_;
    return point_count_;
  }
  void take_seek(mpafs_seek *seek) const { *seek = seek_; }
  uint32_t frames_per_entry() const;
  uint64_t index_values() const { return values_; }
  uint64_t last_segment() const { return last_segment_; }

 private:
  // Frames of the past kept: a reservoir reaches back at most 511 bytes
  // (MPEG-1) or 255 (MPEG-2, 2.5) of main data, and the shortest frames of
  // valid length carry at least 1 byte of it (MPEG-2 24 kHz at 8 kbit/s,
  // with CRC), so 255 frames and the 2 before a target are the furthest a
  // pre-roll goes.
  static constexpr uint32_t kRing = 512;

  // A reservoir that begins before the first frame fed, in a walk that
  // starts mid-segment (from an index entry): its frame is not known.
  static constexpr uint64_t kUnknownFrame = ~uint64_t{0};

  static uint32_t ring_slot(uint64_t frame) { return static_cast<uint32_t>(frame % kRing); }
  uint64_t past_offset(uint64_t frame) const { return ring_offset_[ring_slot(frame)]; }
  uint64_t past_main_begin(uint64_t frame) const { return ring_main_begin_[ring_slot(frame)]; }
  int64_t past_reservoir_begin(uint64_t frame) const {
    return ring_reservoir_begin_[ring_slot(frame)];
  }

  // The frame whose main data holds the byte at begin, the reservoir of
  // frame: the last frame up to it whose main data begins there or before,
  // looked for backwards (one or two frames back in an encoder's streams).
  // The walk ends where the memory of the past does; only frames far
  // shorter than any of valid length (with no main data) can make a
  // reservoir reach further.
  uint64_t reservoir_frame(uint64_t frame, int64_t begin) const;
  // Sets up the stream of a segment that begins with the next frame fed.
  void set_stream(const SeekStream &stream);
  // The target's frame in this segment, when the target lies in it or later.
  void place_target();
  // The earliest reservoir of frames [from, to] and the first frame with it,
  // whose reservoir frame is then the earliest of them all: the frame that
  // holds a byte never comes after the one holding a later byte.
  void earliest_reservoir(uint64_t from, uint64_t to, int64_t *begin, uint64_t *frame) const;
  uint32_t on_watched_frame(uint64_t frame, uint64_t offset);
  // The seek's part of a watched frame: its answer, when the frame gives
  // it, and kSeekReady once that is certain.
  uint32_t decide_seek(uint64_t frame, uint64_t offset);
  void watch_next();
  // Every change of watch_ and check_frame_ goes through these, which keep
  // routine_end_ the earlier of the two.
  void set_watch(uint64_t frame);
  void set_check_frame(uint64_t frame);
  bool preroll_start(uint64_t target_frame, uint64_t *start) const;
  void answer(uint64_t start);
  void answer_error(int32_t result);
  bool answer_is_certain() const;
  void start_block(uint64_t first);
  bool give_seek_point();
  void give_segment_values(uint64_t offset);

  // The ring of past frames, a slot a frame (ring_slot), a field an array:
  // a frame's place in each is its slot scaled by 8, with no multiply.
  uint64_t ring_offset_[kRing]{};      // of its header
  uint64_t ring_main_begin_[kRing]{};  // where its main data begins in the stream's main data
  // Where its reservoir does: its main begin less main_data_begin, below 0
  // when that lies before the first frame fed.
  int64_t ring_reservoir_begin_[kRing]{};
};

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_SEEK_TRACKER_H
