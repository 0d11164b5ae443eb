// The seek side of the reader: fed the facts of every audio frame of the
// first segment in order, it builds the seek index (one entry per block of
// frames covering at least a second) and answers an exact seek, in memory
// fixed at set-up. The frame walk (reader.cpp) owns the bytes; this owns the
// rules of pre-roll (how many frames before a target a decoder must start
// at) and of the index's entries.
#ifndef MPAFRAME_READER_SEEK_TRACKER_H
#define MPAFRAME_READER_SEEK_TRACKER_H

#include <stdint.h>

#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {

// What the tracker needs of one audio frame.
struct FrameFacts {
  uint64_t offset;          // of its first header byte in the input
  uint64_t index;           // audio frame index, 0 for the first audio frame
  uint32_t length;          // bytes, header included
  uint32_t main_data_size;  // Layer III: bytes of main data in it (length less header, CRC
                            // and side information); else 0
  int32_t main_data_begin;  // Layer III: its bit-reservoir back-pointer; else 0
};

// Stream parameters, fixed for the first segment.
struct SeekStream {
  int32_t version;
  int32_t layer;
  int32_t sample_rate;
  int32_t samples_per_frame;
  uint32_t encoder_delay;  // as applied to the gapless numbering (0 without a tag)
  uint32_t gapless;        // 1 when the delay comes from a LAME/Info tag
};

// What on_frame() has ready for the walk to hand out as events.
enum SeekReady : uint32_t { kSeekPointReady = 1u, kSeekReady = 2u };

class SeekTracker {
 public:
  // Starts the first segment. index: give seek points. target: answer an
  // exact seek to this gapless sample (has_target 0: none).
  void start(const SeekStream &stream, bool index, bool has_target, uint64_t target);
  // Sets up an answer from a saved index entry: the walk then feeds frames
  // from that entry's frame on.
  int32_t start_from_index(const mpafs_index_info &info, const uint64_t *entries,
                           uint64_t count, uint64_t target, uint64_t *read_from,
                           uint64_t *first_frame_index);
  // One audio frame of the first segment, in order. Returns SeekReady bits.
  uint32_t on_frame(const FrameFacts &frame);
  // The first segment has ended after frames audio frames; returns SeekReady
  // bits (a last partial index block, or a target past the end).
  uint32_t on_segment_end(uint64_t frames, uint64_t samples);
  void take_seek_point(mpafs_seek_point *point);
  void take_seek(mpafs_seek *seek);
  uint32_t frames_per_entry() const;

 private:
  // Fixed-size state: a ring of the last frames' facts, enough to reach back
  // over the largest pre-roll the format allows, and the pending answers.
  // Chosen by the implementation; no allocation.
  alignas(8) unsigned char state_[4096];
};

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_SEEK_TRACKER_H
