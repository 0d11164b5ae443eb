// The seek index's rules, shared by the tracker that builds and reads it and
// by the calls that save and load it: how long a block is, how an entry packs
// where a block's seeks start, where sample 0 lies in a decoder's output, and
// what a consistent index is.
#ifndef MPAFRAME_READER_SEEK_INDEX_H
#define MPAFRAME_READER_SEEK_INDEX_H

#include <stdint.h>

#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {

// A decoder's untrimmed output lags the encoder's input by the encoder delay
// that the LAME/Info tag records plus the decoder delay of Layer III, 529
// samples, which a gapless decoder drops along with it (measured: ffmpeg's
// gapless output equals its untrimmed output from sample delay + 529 on).
// Without a tag nothing is dropped: sample 0 is a decoder's first output.
constexpr uint32_t kDecoderDelay = 529;

// The LAME tag's delay and padding fields are 12 bits wide.
constexpr uint32_t kMaxEncoderDelay = 4095;
constexpr uint32_t kMaxEncoderPadding = 4095;

// Samples a decoder outputs, from the first audio frame on, before gapless
// sample 0.
constexpr uint64_t decoder_lead(uint32_t encoder_delay, bool gapless) {
  return gapless ? uint64_t{encoder_delay} + kDecoderDelay : 0;
}

// The gapless samples of a stream of raw untrimmed samples (its frames'
// samples) that a LAME/Info tag describes with delay and padding. A decoder
// outputs, from the first audio frame on, delay + kDecoderDelay samples
// before sample 0, and places the end of its output by the tag's frame
// count: the encoder's last sample lies padding samples before the end of
// the tag's last frame, which its output shows kDecoderDelay samples later,
// at tag_frames x samples_per_frame - padding + kDecoderDelay (ffmpeg; mpg123
// agrees). A stream cut short of the tag's count (a splitter, head -c) ends
// before that point and keeps every sample it has; a padding shorter than
// the decoder delay puts that point past the frames. A stream longer than
// the tag's count (frames appended) is trimmed as if the tag counted them
// all, as mpg123 does. Without a frame count no end is placed: every sample
// after the lead is output (ffmpeg).
constexpr uint64_t gapless_samples(uint64_t raw, uint64_t samples_per_frame, uint32_t delay,
                                   uint32_t padding, bool has_frames, uint64_t tag_frames) {
  const uint64_t lead = uint64_t{delay} + kDecoderDelay;
  uint64_t end = raw;
  if (has_frames) {
    const uint64_t frames =
        tag_frames * samples_per_frame > raw ? tag_frames * samples_per_frame : raw;
    const uint64_t tag_end = frames + kDecoderDelay;
    const uint64_t trimmed_end = tag_end > padding ? tag_end - padding : 0;
    end = trimmed_end < raw ? trimmed_end : raw;
  }
  return end > lead ? end - lead : 0;
}

// Frames of a block: enough to cover a second, the fewest that do. Its worst
// seek (the last frame of a block at the highest bit rate, plus the pre-roll
// of its first) stays within kSeekReadLimit; docs/seeking.md has the sums.
constexpr uint32_t frames_per_entry_for(int32_t sample_rate, int32_t samples_per_frame) {
  return static_cast<uint32_t>((sample_rate + samples_per_frame - 1) / samples_per_frame);
}

// Bytes of the stream an exact seek from the index may read.
constexpr uint64_t kSeekReadLimit = uint64_t{64} * 1024;

// The index is a list of 8-byte words, the SEEK_POINT values in order. Each
// block has two: where its seeks start, and the check of its first frame. A
// segment after the first begins with three that describe it, before its
// blocks. Blocks count from each segment's first frame, and no seek starts
// before the first frame of its segment.
constexpr uint64_t kBlockWords = 2;
constexpr uint64_t kSegmentWords = 3;

// A block's first word: the byte offset of the frame its seeks start
// decoding at in its low 48 bits, and how many frames that frame lies
// before the block's first frame in its high 16 (bit 63 always clear). The
// pre-roll never reaches back further than kMaxFramesBack (the tracker's
// memory of past frames).
constexpr unsigned kEntryOffsetBits = 48;
constexpr uint64_t kMaxEntryOffset = (uint64_t{1} << kEntryOffsetBits) - 1;
constexpr uint64_t kMaxFramesBack = 1024;

constexpr uint64_t encode_entry(uint64_t start_offset, uint64_t frames_back) {
  return (frames_back << kEntryOffsetBits) | start_offset;
}
constexpr uint64_t entry_offset(uint64_t entry) { return entry & kMaxEntryOffset; }
constexpr uint64_t entry_frames_back(uint64_t entry) { return entry >> kEntryOffsetBits; }

// A block's second word: bit 32 set when its first frame was checked, with
// the CRC-32 of that frame's bytes after its header in bits 0-31; 0 when it
// was not (a frame the walk passed while it searched for sync, or the last
// of the input: the bytes it had then are not kept). A seek from the index
// reads that frame whatever its target in the block, and checks it.
constexpr uint64_t kCheckedBit = uint64_t{1} << 32;
constexpr uint64_t encode_check(bool checked, uint32_t crc) {
  return checked ? kCheckedBit | crc : 0;
}

// A segment's three words: its kind and first frame, the gapless samples of
// the segments before it, and a link to the segment before it.
//   word 0  bit 63 set; bits 0-39 the audio frames before its first frame;
//           bits 40-41 the version index, 42-43 the layer, 44-45 the
//           sampling-rate index of the version; the rest clear
//   word 1  the gapless samples of the segments before it
//   word 2  where the words of the segment before it begin, plus 1, when
//           that one is not the first; else 0
// The info's last_segment is where the last segment's words begin, plus 1,
// so that a seek walks from the last segment back to its target's.
constexpr uint64_t kSegmentMark = uint64_t{1} << 63;
constexpr unsigned kFirstFrameBits = 40;
constexpr uint64_t kMaxAudioFrames = uint64_t{1} << kFirstFrameBits;

struct SegmentFacts {
  int32_t version;
  int32_t layer;
  int32_t sample_rate;
  int32_t samples_per_frame;
  uint32_t frames_per_entry;
  uint64_t first_frame;     // audio frames before it
  uint64_t samples_before;  // gapless samples of the segments before it
  uint64_t previous;        // word 2
};

// The three words of a segment; false when its kind is not the format's or
// its first frame does not fit.
bool encode_segment(const SegmentFacts &facts, uint64_t words[kSegmentWords]);
// A segment from its words: false when they are no segment's.
bool decode_segment(const uint64_t words[kSegmentWords], SegmentFacts *facts);

// The first segment as an index's info describes it.
SegmentFacts first_segment(const mpafs_index_info &info);

// 0 when info describes a stream an index can be made of (a known version,
// layer and sampling rate for its first segment, the block length of
// frames_per_entry_for, totals that hold together); else
// MPAFS_E_INDEX_DAMAGED.
int32_t check_index_info(const mpafs_index_info &info);

// 0 when the first word of block k of a segment is consistent in itself: it
// starts no later than its block, no further back than kMaxFramesBack nor
// before the segment, at an offset inside the indexed input (the first
// block of the first segment at its first frame). Else
// MPAFS_E_INDEX_DAMAGED.
int32_t check_entry(const mpafs_index_info &info, const SegmentFacts &segment, uint64_t k,
                    uint64_t entry);

// The segment of an index that holds gapless sample target (below
// info.samples), found from the last segment back: its facts, where its
// blocks' words begin, and its audio frames. MPAFS_E_INDEX_DAMAGED when the
// words on the way are no segment's or do not hold together.
int32_t find_segment(const mpafs_index_info &info, const uint64_t *entries, uint64_t target,
                     SegmentFacts *segment, uint64_t *blocks_begin, uint64_t *frames);

// The largest saved index an input of input_bytes can have: every frame of
// the shortest length a segment of its own, of one block.
uint64_t index_size_limit(uint64_t input_bytes);

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_SEEK_INDEX_H
