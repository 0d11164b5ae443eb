// Approximate seeking from what the pass has seen so far: the VBR tag's
// table of contents (Xing or VBRI), else the bit rate of the first segment.
#include "reader.h"

namespace mpaframe {
namespace stream {
namespace {

constexpr uint32_t kXingTocEntries = 100;
constexpr double kXingTocScale = 256.0;  // entry i: byte position in 256ths of the total

constexpr uint64_t kMaxOffset = ~uint64_t{0};
// 2^64 as a double: converting anything at or past it to 64 bits is undefined.
constexpr double kWrap = 18446744073709551616.0;

// a + b, or the largest value where that would wrap.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMaxOffset - b ? kMaxOffset : a + b; }

// A non-negative estimate in bytes, as a 64-bit count that never wraps.
uint64_t saturating_bytes(double estimate) {
  return estimate >= kWrap ? kMaxOffset : static_cast<uint64_t>(estimate);
}

// Bytes from the end of the VBRI tag frame to audio frame `frame`; a frame
// past the table's reach is placed at the table's average size.
uint64_t vbri_position(const VbriToc &toc, uint64_t frame) {
  const uint64_t per_entry = toc.frames_per_entry;
  const uint64_t run = frame / per_entry;
  uint64_t position = 0;
  uint64_t table_bytes = 0;
  for (uint32_t i = 0; i < toc.stored; ++i) {
    if (i < run) position += vbri_run_bytes(toc, i);
    table_bytes += vbri_run_bytes(toc, i);
  }
  if (run < toc.stored) {
    // bytes x into / per_entry in two parts: a run's bytes (up to 2^48)
    // times a 16-bit count could pass 2^64.
    const uint64_t bytes = vbri_run_bytes(toc, static_cast<uint32_t>(run));
    const uint64_t into = frame - run * per_entry;
    return position + bytes / per_entry * into + bytes % per_entry * into / per_entry;
  }
  // Frames the table does not reach: at its average size (a frame count
  // times a byte count, which 64 bits need not hold).
  const uint64_t table_frames = toc.stored * per_entry;
  const double past = static_cast<double>(frame - table_frames);
  return saturating_add(position, saturating_bytes(past * static_cast<double>(table_bytes) /
                                                   static_cast<double>(table_frames)));
}

// raw samples at a constant bit rate, in bytes: raw x kbit/s x 125 / rate,
// worked in two parts so that no product passes 2^64 before the division.
uint64_t cbr_bytes(uint64_t raw, uint64_t bytes_per_second_x_rate, uint64_t rate) {
  const uint64_t seconds = raw / rate;
  if (seconds > kMaxOffset / bytes_per_second_x_rate) return kMaxOffset;
  return saturating_add(seconds * bytes_per_second_x_rate,
                        raw % rate * bytes_per_second_x_rate / rate);
}

// Entry i of the Xing table is where i per cent of the playing time begins,
// in 256ths of the tag's byte count from the tag frame's first byte; between
// entries, and towards 256 after the last, the position is interpolated.
uint64_t xing_bytes(const mpafs_vbr_tag &tag, uint64_t raw, uint64_t per_frame) {
  double percent = static_cast<double>(raw) * 100.0 / static_cast<double>(tag.frames * per_frame);
  if (percent > 100.0) percent = 100.0;
  uint32_t entry = static_cast<uint32_t>(percent);
  if (entry >= kXingTocEntries) entry = kXingTocEntries - 1;
  const double from = tag.toc[entry];
  const double to = entry + 1 < kXingTocEntries ? tag.toc[entry + 1] : kXingTocScale;
  const double fraction = (from + (to - from) * (percent - entry)) / kXingTocScale;
  return static_cast<uint64_t>(fraction * tag.bytes);
}

// Entry i of the VBRI table is the byte size of the i-th run of
// frames_per_entry frames after the tag frame; inside a run the position is
// interpolated. The table's sizes are the encoder's word: the tag's frame and
// byte counts bound what it can say.
uint64_t vbri_bytes(const mpafs_vbr_tag &tag, const VbriToc &toc, uint64_t raw, uint64_t per_frame,
                    uint64_t tag_frame_length) {
  uint64_t frame = raw / per_frame;
  if (tag.has_frames && frame > tag.frames) frame = tag.frames;
  const uint64_t position = vbri_position(toc, frame);
  const uint64_t audio_bytes = tag.bytes > tag_frame_length ? tag.bytes - tag_frame_length : 0;
  return tag.has_bytes && position > audio_bytes ? audio_bytes : position;
}

// Bytes from the first audio frame: time x bit rate, with the constant
// rate, or with the average rate of the frames seen.
uint64_t bit_rate_bytes(const mpafs_totals &t, uint64_t raw, uint64_t per_frame,
                        uint64_t sample_rate) {
  if (t.min_bit_rate == t.max_bit_rate) {
    return cbr_bytes(raw, static_cast<uint64_t>(t.min_bit_rate) * 125u, sample_rate);
  }
  return saturating_bytes(static_cast<double>(raw) * static_cast<double>(t.audio_bytes) /
                          static_cast<double>(t.audio_frames * per_frame));
}

}  // namespace

// Targets count gapless samples; the tables and the bit rate count every
// decoded sample, so the encoder delay goes back in front. Offsets never
// wrap: a target past the end gives the end of the audio where it is known
// (the tag's byte count, or the pass's end), else an offset past the input.
int32_t Reader::approximate_seek(uint64_t sample, uint64_t *offset, uint32_t *method) const {
  if (!had_frame_) return MPAFS_E_STATE;
  const FrameHeader &h = first_stream_;
  const uint64_t raw = saturating_add(sample, vbr_tag_.has_lame ? vbr_tag_.encoder_delay : 0);
  const uint64_t per_frame = static_cast<uint64_t>(h.samples_per_frame);
  const mpafs_vbr_tag &tag = vbr_tag_;

  if (has_vbr_tag_ && tag.kind != MPAFS_TAG_VBRI && tag.has_toc && tag.has_bytes &&
      tag.frames > 0 && tag.bytes > 0) {
    *method = MPAFS_SEEK_XING_TOC;
    *offset = first_frame_offset_ + xing_bytes(tag, raw, per_frame);
    return MPAFS_OK;
  }
  if (has_vbr_tag_ && tag.kind == MPAFS_TAG_VBRI && vbri_toc_.stored > 0 &&
      vbri_toc_.frames_per_entry > 0) {
    // Frames count from the tag frame's end; a tag frame played as audio is
    // the first of the raw samples.
    *method = MPAFS_SEEK_VBRI_TOC;
    uint64_t frames = raw;
    if (tag.audio_frame) frames = frames > per_frame ? frames - per_frame : 0;
    *offset = saturating_add(first_frame_offset_ + tag_frame_length_,
                             vbri_bytes(tag, vbri_toc_, frames, per_frame, tag_frame_length_));
    if (phase_ == kDone && *offset > last_end_) *offset = last_end_;
    return MPAFS_OK;
  }
  // The first segment's totals: still counting, or kept when it ended.
  mpafs_totals t = first_totals_;
  if (has_segment_ && segment_.index == 0) {
    t = segment_.totals;
    settle_bit_rates(segment_, &t);
  }
  if (t.audio_frames == 0) return MPAFS_E_STATE;
  *method = t.min_bit_rate == t.max_bit_rate ? MPAFS_SEEK_CBR : MPAFS_SEEK_AVERAGE;
  uint64_t bytes = bit_rate_bytes(t, raw, per_frame, static_cast<uint64_t>(h.sample_rate));
  if (phase_ == kDone && bytes > t.audio_bytes) bytes = t.audio_bytes;
  *offset = saturating_add(audio_start_, bytes);
  return MPAFS_OK;
}

}  // namespace stream
}  // namespace mpaframe
