// What a run of junk bytes was: fed every byte of the run in order (and the
// free-format headers met in it), it tells the kind at the run's end.
#ifndef MPAFRAME_READER_JUNK_H
#define MPAFRAME_READER_JUNK_H

#include <stdint.h>

#include "frame_header.h"
#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {

class JunkRun {
 public:
  // A run that may begin at start (bytes before it are not junk).
  void reset(uint64_t start);
  uint64_t start() const { return start_; }
  // Bytes at input offset at, size long; the part before start() is ignored.
  // Once the head is kept and a byte not zero has come, bytes tell nothing
  // more (but for the chunk headers of a RIFF head): the search feeds every
  // byte it passes, so that case costs no call.
  void feed(const uint8_t *bytes, uint64_t at, uint64_t size) {
    if (head_size_ == kHeadBytes && first_nonzero_ != kNoOffset && !riff_walking_) return;
    feed_bytes(bytes, at, size);
  }
  // A free-format header (bit-rate index 0) at input offset at.
  void note_free_format(uint64_t at, const FrameHeader &h);
  // The kind of the run's bytes [start(), end), with the free-format fields.
  void describe(uint64_t end, mpafs_junk *junk) const;
  // A RIFF/WAVE header's data chunk, where the run's chunks were walked to
  // it: true and its end (its first byte and size, without the pad byte of
  // an odd size), and the end of the whole RIFF chunk.
  bool riff_data(uint64_t *data_end, uint64_t *riff_end) const;

 private:
  static constexpr uint32_t kHeadBytes = 12;        // "RIFF", size, "WAVE"
  static constexpr uint32_t kChunkHeaderBytes = 8;  // id, size (little-endian)
  static constexpr uint64_t kNoOffset = ~uint64_t{0};
  void feed_bytes(const uint8_t *bytes, uint64_t at, uint64_t size);
  void walk_riff(const uint8_t *bytes, uint64_t at, uint64_t size);
  void start_riff();
  uint64_t start_;
  uint64_t first_nonzero_;  // input offset of the first byte not zero, or ~0
  uint8_t head_[kHeadBytes];
  uint32_t head_size_;
  // The RIFF chunks after the head, walked header by header to "data".
  bool riff_walking_;
  bool riff_found_data_;
  uint64_t riff_chunk_;       // offset of the chunk header being read
  uint32_t riff_chunk_size_;  // bytes of it read
  uint8_t riff_chunk_header_[kChunkHeaderBytes];
  uint64_t riff_data_end_;
  uint64_t riff_end_;
  // Free-format frames: a header at the run's start, then headers of the
  // same stream each one frame length on.
  FrameHeader free_header_;
  uint64_t free_last_;  // offset of the last of them
  uint32_t free_last_padding_;
  uint32_t free_length_;  // distance between two, less the padding
  uint32_t free_count_;
  bool free_steady_;
};

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_JUNK_H
