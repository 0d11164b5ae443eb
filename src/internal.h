// Shared by the library's translation units: header field decoding and the
// operations the tag reader, the frame locator and the stream parser build on.
#ifndef MPAFRAME_INTERNAL_H
#define MPAFRAME_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include "mpaframe.h"

// Internal data shared between the library's files: reached PC-relative, not
// through the GOT, and never exported.
#define MPAFRAME_HIDDEN __attribute__((visibility("hidden")))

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
constexpr bool has_sync(const uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// Version code, b1 bits 4-3: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; the reserved
// code 1 reads as MPEG-2.
// Packed as two bits per code: 0 -> 2, 1 -> 1, 2 -> 1, 3 -> 0.
constexpr int32_t header_version(uint8_t b1) { return (0x16 >> (((b1 >> 3) & 3) * 2)) & 3; }

// Layer code, b1 bits 2-1: 3 Layer I, 2 Layer II, 1 Layer III, 0 none (4).
constexpr int32_t header_layer(uint8_t b1) { return 4 - ((b1 >> 1) & 3); }

// b2 bits 3-2.
inline int32_t header_sample_rate(uint8_t b2, int32_t version) {
  return sampling_rate[((b2 >> 2) & 3) * 3 + version];
}

// b2 bit 1.
constexpr int32_t header_padding(uint8_t b2) { return (b2 >> 1) & 1; }

// b3 bits 7-6: mode 3 is single channel.
constexpr int32_t header_channels(uint8_t b3) { return (b3 >> 6) == 3 ? 1 : 2; }

inline int32_t side_info_size(int32_t version, int32_t channels) {
  return lay3_side_info_size[(2 - channels) * 3 + version];
}

// Frame length in bytes, header included, every division truncating. Layer I
// counts 4-byte slots; Layers II and III divide samples per frame by 8 first.
constexpr int32_t frame_length(int32_t layer, int32_t bit_rate, int32_t sample_rate,
                               int32_t samples_per_frame, int32_t padding) {
  if (layer == 1) return ((bit_rate * 12000) / sample_rate + padding) * 4;
  return ((samples_per_frame / 8) * bit_rate * 1000) / sample_rate + padding;
}

// What a header says, looked up at once by the bits that decide it, so that
// the search costs one load per candidate and no division:
//   index = b1 bits 4-1 (version code, layer code) << 6 | b2 bits 7-2
//           (bit-rate index, sampling-rate index).
// Padding (b2 bit 1) and channels (b3) are applied by the reader. An entry
// whose header fails an acceptance test (no layer, free-format or bad bit
// rate, reserved sampling rate) has the key kNotAcceptable and nothing else.
struct HeaderEntry {
  uint32_t key;                // header_key(version, layer, sample_rate)
  uint16_t length;             // frame length in bytes without padding
  uint16_t bit_rate;           // kbit/s
  uint16_t samples_per_frame;  //
  uint8_t padding_size;        // bytes the padding bit adds: a 4-byte slot in Layer I, else 1
  uint8_t unused;
};

constexpr int32_t kHeaderEntries = 1024;

struct HeaderTable {
  HeaderEntry entries[kHeaderEntries];
};

// Defined in header.cpp, computed at compile time from the exported tables.
extern const HeaderTable kHeaderTable MPAFRAME_HIDDEN;

constexpr int32_t header_index(uint8_t b1, uint8_t b2) { return ((b1 & 0x1E) << 5) | (b2 >> 2); }

inline const HeaderEntry &header_entry(const uint8_t *header) {
  return kHeaderTable.entries[header_index(header[1], header[2])];
}

// Version index, layer and sampling rate in one word, so that agreement with
// a reference is one comparison: sampling rate << 16 | layer << 8 | version.
// Acceptable headers give version <= 2, layer 1 to 3 and rates below 2^16.
constexpr uint32_t header_key(int32_t version, int32_t layer, int32_t sample_rate) {
  return (static_cast<uint32_t>(sample_rate) << 16) | (static_cast<uint32_t>(layer) << 8) |
         static_cast<uint32_t>(version);
}
constexpr int32_t key_version(uint32_t key) { return static_cast<int32_t>(key & 0xFF); }
constexpr int32_t key_layer(uint32_t key) { return static_cast<int32_t>((key >> 8) & 0xFF); }
constexpr int32_t key_sample_rate(uint32_t key) { return static_cast<int32_t>(key >> 16); }

// Layer byte 0xFF: no reference key (layer below 0x80) can equal it.
constexpr uint32_t kNotAcceptable = 0xFFFFFFFFu;
// Layer 0: no entry has it.
constexpr uint32_t kAgreesWithNothing = 0;

// The key a candidate must have to agree with reference. When a field lies
// outside what the key can hold exactly, no header can agree, and the key
// returned matches no entry, so that a search with it finds nothing.
inline uint32_t reference_key(const Mp3FrameInfo &reference) {
  const bool exact = (static_cast<uint32_t>(reference.version | reference.layer) < 0x80) &
                     (static_cast<uint32_t>(reference.sample_rate) <= 0xFFFF);
  return exact ? header_key(reference.version, reference.layer, reference.sample_rate)
               : kAgreesWithNothing;
}

// Frame length of an acceptable header, padding included.
inline int32_t entry_frame_length(const HeaderEntry &entry, uint8_t b2) {
  return entry.length + (header_padding(b2) != 0 ? entry.padding_size : 0);
}

// Offset of the first byte at or after p, up to last, that could begin a
// header (0xFF), or -1. Junk is skipped by memchr, which reads many bytes at
// a step.
inline int32_t next_ff(const uint8_t *buffer, int32_t p, int32_t last) {
  if (buffer[p] == 0xFF) return p;
  if (p == last) return -1;
  const void *ff = memchr(buffer + p + 1, 0xFF, static_cast<size_t>(last - p));
  return ff ? static_cast<int32_t>(static_cast<const uint8_t *>(ff) - buffer) : -1;
}

// mp3_check_next_frame_header: 0 when header[0..2] carry a sync word and the
// version index, layer and sampling rate given, else 1.
inline int32_t next_header_disagrees(const uint8_t *header, int32_t version, int32_t layer,
                                     int32_t sample_rate) {
  if (!has_sync(header)) return 1;
  const int32_t header_ver = header_version(header[1]);
  if (header_ver != version) return 1;
  if (header_layer(header[1]) != layer) return 1;
  if (header_sample_rate(header[2], header_ver) != sample_rate) return 1;
  return 0;
}

// Offset of a Layer III frame's VBR tag from its first header byte: behind
// the header and the side information.
inline int32_t vbr_tag_offset(int32_t version, int32_t channels) {
  return kHeaderSize + side_info_size(version, channels);
}

// Bytes a Layer III candidate needs in the buffer from its first header byte
// before its tag can be read or ruled out.
inline int32_t layer3_tag_need(int32_t version, int32_t channels) {
  return vbr_tag_offset(version, channels) + kVbrTagArea;
}

// The most of it: MPEG-1 with two channels, whose side information is 32 bytes.
constexpr int32_t kMaxLayer3TagNeed = kHeaderSize + 32 + kVbrTagArea;

enum class VbrTag { kShort, kXing, kVbri, kNone };

// Reads a Xing, Info or VBRI tag behind the Layer III header at frame_start
// into info. kShort when the buffer cannot hold the tag area; nothing read.
VbrTag read_vbr_tag(const uint8_t *buffer, int32_t size, int32_t frame_start, int32_t version,
                    int32_t channels, Mp3FrameInfo *info);

}  // namespace mpaframe

#endif  // MPAFRAME_INTERNAL_H
