// Shared by the library's translation units: header field decoding and the
// operations the tag reader, the frame locator and the stream parser build on.
#ifndef MPAFRAME_INTERNAL_H
#define MPAFRAME_INTERNAL_H

#include <stdint.h>

#include "mpaframe.h"

namespace mpaframe {

// Largest bit rate and sampling rate a candidate may carry: the free-format
// row (0), the bad row (999) and the reserved sampling rate (99999) fall
// outside them.
constexpr int32_t kMaxBitRate = 448;
constexpr int32_t kMaxSampleRate = 48000;

// Bytes a Layer III candidate must have after its side information before the
// tag reader decides: a Xing tag with every optional field is
// 4 (id) + 4 (flags) + 4 (frames) + 4 (bytes) + 100 (toc).
constexpr int32_t kVbrTagArea = 116;

// Bytes of the frame header.
constexpr int32_t kHeaderSize = 4;

// Sync: 11 set bits, b0 == 0xFF and the top three bits of b1.
inline bool has_sync(const uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// Version code, b1 bits 4-3: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; the reserved
// code 1 reads as MPEG-2.
// Packed as two bits per code: 0 -> 2, 1 -> 1, 2 -> 1, 3 -> 0.
inline int32_t header_version(uint8_t b1) { return (0x16 >> (((b1 >> 3) & 3) * 2)) & 3; }

// Layer code, b1 bits 2-1: 3 Layer I, 2 Layer II, 1 Layer III, 0 none (4).
inline int32_t header_layer(uint8_t b1) { return 4 - ((b1 >> 1) & 3); }

// b2 bits 7-4.
inline int32_t header_bit_rate(uint8_t b2, int32_t version, int32_t layer) {
  const int32_t column = version == 0 ? layer - 1 : layer + 2;
  return mp3_bit_rate[(b2 >> 4) * 6 + column];
}

// b2 bits 3-2.
inline int32_t header_sample_rate(uint8_t b2, int32_t version) {
  return sampling_rate[((b2 >> 2) & 3) * 3 + version];
}

inline int32_t header_samples_per_frame(int32_t version, int32_t layer) {
  return sample_per_frame[(layer - 1) * 3 + version];
}

// b2 bit 1.
inline int32_t header_padding(uint8_t b2) { return (b2 >> 1) & 1; }

// b3 bits 7-6: mode 3 is single channel.
inline int32_t header_channels(uint8_t b3) { return (b3 >> 6) == 3 ? 1 : 2; }

inline int32_t side_info_size(int32_t version, int32_t channels) {
  return lay3_side_info_size[(2 - channels) * 3 + version];
}

// Frame length in bytes, header included, every division truncating. Layer I
// counts 4-byte slots; Layers II and III divide samples per frame by 8 first.
inline int32_t frame_length(int32_t layer, int32_t bit_rate, int32_t sample_rate,
                            int32_t samples_per_frame, int32_t padding) {
  if (layer == 1) return ((bit_rate * 12000) / sample_rate + padding) * 4;
  return ((samples_per_frame / 8) * bit_rate * 1000) / sample_rate + padding;
}

enum class VbrTag { kShort, kXing, kVbri, kNone };

// Reads a Xing, Info or VBRI tag behind the Layer III header at frame_start
// into info. kShort when the buffer cannot hold the tag area; nothing read.
VbrTag read_vbr_tag(const uint8_t *buffer, int32_t size, int32_t frame_start, int32_t version,
                    int32_t channels, Mp3FrameInfo *info);

}  // namespace mpaframe

#endif  // MPAFRAME_INTERNAL_H
