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

// An entry: the byte offset of the frame a block's seeks start decoding at in
// its low 48 bits, and how many frames that frame lies before the block's
// first frame in its high 16. The pre-roll never reaches back further than
// kMaxFramesBack (the tracker's memory of past frames).
constexpr unsigned kEntryOffsetBits = 48;
constexpr uint64_t kMaxEntryOffset = (uint64_t{1} << kEntryOffsetBits) - 1;
constexpr uint64_t kMaxFramesBack = 1024;

constexpr uint64_t encode_entry(uint64_t start_offset, uint64_t frames_back) {
  return (frames_back << kEntryOffsetBits) | start_offset;
}
constexpr uint64_t entry_offset(uint64_t entry) { return entry & kMaxEntryOffset; }
constexpr uint64_t entry_frames_back(uint64_t entry) { return entry >> kEntryOffsetBits; }

// 0 when info describes a stream an index can be made of (a known version,
// layer and sampling rate, the block length of frames_per_entry_for, the
// entry count of its frames, totals that hold together); else
// MPAFS_E_INDEX_DAMAGED.
int32_t check_index_info(const mpafs_index_info &info);

// 0 when entry k of an index with info is consistent in itself: it starts
// no later than its block and no further back than kMaxFramesBack, at an
// offset inside the indexed input. Else MPAFS_E_INDEX_DAMAGED.
int32_t check_entry(const mpafs_index_info &info, uint64_t k, uint64_t entry);

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_SEEK_INDEX_H
