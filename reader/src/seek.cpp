// Approximate seeking from what the pass has seen so far: the VBR tag's
// table of contents (Xing or VBRI), else the bit rate of the first segment.
#include "reader.h"

namespace mpaframe {
namespace stream {
namespace {

constexpr uint32_t kXingTocEntries = 100;
constexpr double kXingTocScale = 256.0;  // entry i: byte position in 256ths of the total

// Bytes from the end of the VBRI tag frame to audio frame `frame`.
uint64_t vbri_position(const VbriToc &toc, uint64_t frame) {
  const uint64_t per_entry = toc.frames_per_entry;
  const uint64_t run = frame / per_entry;
  uint64_t position = 0;
  uint64_t table_bytes = 0;
  for (uint64_t i = 0; i < toc.stored; ++i) {
    if (i < run) position += toc.sizes[i];
    table_bytes += toc.sizes[i];
  }
  if (run < toc.stored) {
    position += toc.sizes[run] * (frame - run * per_entry) / per_entry;
  } else {
    // Frames the table does not reach: at its average size.
    const uint64_t table_frames = toc.stored * per_entry;
    position += (frame - table_frames) * table_bytes / table_frames;
  }
  return position;
}

}  // namespace

// Targets count gapless samples; the tables and the bit rate count every
// decoded sample, so the encoder delay goes back in front.
int32_t Reader::approximate_seek(uint64_t sample, uint64_t *offset, const char **method) const {
  if (!had_frame_) return MPAFS_E_STATE;
  const FrameHeader &h = first_stream_;
  const uint64_t raw = sample + (vbr_tag_.has_lame ? vbr_tag_.encoder_delay : 0);
  const uint64_t per_frame = static_cast<uint64_t>(h.samples_per_frame);
  const mpafs_vbr_tag &tag = vbr_tag_;

  if (has_vbr_tag_ && tag.kind != MPAFS_TAG_VBRI && tag.has_toc && tag.has_bytes &&
      tag.frames > 0 && tag.bytes > 0) {
    // Entry i is where i per cent of the playing time begins, in 256ths of
    // the tag's byte count from the tag frame's first byte; between entries,
    // and towards 256 after the last, the position is interpolated.
    *method = "xing-toc";
    double percent = static_cast<double>(raw) * 100.0 / static_cast<double>(tag.frames * per_frame);
    if (percent > 100.0) percent = 100.0;
    uint32_t entry = static_cast<uint32_t>(percent);
    if (entry >= kXingTocEntries) entry = kXingTocEntries - 1;
    const double from = tag.toc[entry];
    const double to = entry + 1 < kXingTocEntries ? tag.toc[entry + 1] : kXingTocScale;
    const double fraction = (from + (to - from) * (percent - entry)) / kXingTocScale;
    *offset = first_frame_offset_ + static_cast<uint64_t>(fraction * tag.bytes);
    return 0;
  }
  if (has_vbr_tag_ && tag.kind == MPAFS_TAG_VBRI && vbri_toc_.stored > 0) {
    // Entry i is the byte size of the i-th run of frames_per_entry frames
    // after the tag frame; inside a run the position is interpolated.
    // Frames count from the tag frame's end; a tag frame played as audio is
    // the first of the raw samples.
    *method = "vbri-toc";
    uint64_t frame = raw / per_frame;
    if (tag.audio_frame) frame = frame > 0 ? frame - 1 : 0;
    *offset = first_frame_offset_ + tag_frame_length_ + vbri_position(vbri_toc_, frame);
    return 0;
  }
  // The first segment's totals: still counting, or kept when it ended.
  mpafs_totals t = first_totals_;
  if (has_segment_ && segment_.index == 0) {
    t = segment_.totals;
    settle_bit_rates(segment_, &t);
  }
  if (t.audio_frames == 0) return MPAFS_E_STATE;
  // Bytes from the first audio frame: time x bit rate, with the constant
  // rate, or with the average rate of the frames seen.
  const bool constant = t.min_bit_rate == t.max_bit_rate;
  *method = constant ? "cbr" : "average";
  uint64_t bytes = 0;
  if (constant) {
    bytes =
        raw * static_cast<uint64_t>(t.min_bit_rate) * 125u / static_cast<uint64_t>(h.sample_rate);
  } else {
    bytes = static_cast<uint64_t>(static_cast<double>(raw) * static_cast<double>(t.audio_bytes) /
                                  static_cast<double>(t.audio_frames * per_frame));
  }
  if (phase_ == kDone && bytes > t.audio_bytes) bytes = t.audio_bytes;
  *offset = audio_start_ + bytes;
  return 0;
}

}  // namespace stream
}  // namespace mpaframe
