// Header decoding, shared by the library's translation units: the fields of
// the four header bytes, frame lengths, the table of decoded headers the
// search looks candidates up in, the reference key a stream's headers must
// agree with, and where a Layer III frame's VBR tag lies and how its id
// reads. The search for sync words over these is sync_search.h.
#ifndef MPAFRAME_HEADER_DECODING_H
#define MPAFRAME_HEADER_DECODING_H

#include <stddef.h>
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

// The longest frame of any acceptable header: MPEG-2.5 Layer II at 160 kbit/s
// and 8000 Hz, padded (header.cpp checks it against the table).
constexpr int32_t kMaxFrameLength = 2881;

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

// A header as one word: b0 in bits 0-7, b1 in 8-15, b2 in 16-23, b3 in
// 24-31, whatever the host's byte order, so that every field is a shift and
// a mask of one load.
inline uint32_t header_word(const uint8_t *header) {
  uint32_t word;
  memcpy(&word, header, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  return word;
}

// The same tests on the word.
constexpr bool word_has_sync(uint32_t word) { return (word & 0xE0FF) == 0xE0FF; }
constexpr int32_t word_padding(uint32_t word) { return static_cast<int32_t>((word >> 17) & 1); }
constexpr int32_t word_is_mono(uint32_t word) { return word >= 0xC0000000u ? 1 : 0; }

// What a header says, looked up at once by the bits that decide it, so that
// the search costs one load per candidate and no division:
//   index = b1 bits 4-1 (version code, layer code) << 6 | b2 bits 7-2
//           (bit-rate index, sampling-rate index).
// The padding bit (b2 bit 1) picks one of the two lengths, single channel
// (b3 bits 7-6 both set) one of the two tag places: where a candidate's tag
// would be and how many bytes from its first header byte the buffer must hold
// before the tag is decided. A Layer III header has its tag area behind the
// side information (layer3_tag_need); any other header has offset 0, which
// points at its own first byte, 0xFF, never a tag's, and needs only itself.
// An entry whose header fails an acceptance test (no layer, free-format or
// bad bit rate, reserved sampling rate) has the key kNotAcceptable and
// nothing else. 16 bytes, so that an entry is one shift away.
struct HeaderEntry {
  uint32_t key;                // header_key(version, layer, sample_rate)
  uint16_t length[2];          // frame length in bytes without and with padding
  uint16_t bit_rate;           // kbit/s
  uint16_t samples_per_frame;  //
  uint8_t tag_offset[2];       // two channels, one
  uint8_t tag_need[2];         // two channels, one
};

constexpr int32_t kHeaderEntries = 1024;

struct HeaderTable {
  HeaderEntry entries[kHeaderEntries];
};

// Defined in header.cpp, computed at compile time from the exported tables.
extern const HeaderTable kHeaderTable MPAFRAME_HIDDEN;

constexpr int32_t header_index(uint8_t b1, uint8_t b2) { return ((b1 & 0x1E) << 5) | (b2 >> 2); }
// The entry's byte offset in the table straight from the word: the index
// times sizeof(HeaderEntry), two shifts and two masks.
static_assert(sizeof(HeaderEntry) == 16, "entries are 16 bytes");
constexpr uint32_t word_entry_offset(uint32_t word) {
  return ((word << 1) & (0x3C0u << 4)) | ((word >> 14) & (0x3Fu << 4));
}

inline const HeaderEntry &header_entry(const uint8_t *header) {
  return kHeaderTable.entries[header_index(header[1], header[2])];
}
inline const HeaderEntry &word_entry(uint32_t word) {
  return *reinterpret_cast<const HeaderEntry *>(
      reinterpret_cast<const uint8_t *>(kHeaderTable.entries) + word_entry_offset(word));
}

// Frame length of an acceptable header, padding included.
inline int32_t entry_frame_length(const HeaderEntry &entry, uint32_t word) {
  return entry.length[word_padding(word)];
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
constexpr int32_t tag_offset_behind(int32_t side_info) { return kHeaderSize + side_info; }
inline int32_t vbr_tag_offset(int32_t version, int32_t channels) {
  return tag_offset_behind(side_info_size(version, channels));
}

// Bytes a Layer III candidate needs in the buffer from its first header byte
// before its tag can be read or ruled out.
constexpr int32_t tag_need_behind(int32_t side_info) {
  return tag_offset_behind(side_info) + kVbrTagArea;
}
inline int32_t layer3_tag_need(int32_t version, int32_t channels) {
  return tag_need_behind(side_info_size(version, channels));
}

// The most of it: MPEG-1 with two channels, whose side information is 32 bytes.
constexpr int32_t kMaxLayer3TagNeed = tag_need_behind(32);

enum class VbrTag { kShort, kXing, kVbri, kNone };

// Reads a Xing, Info or VBRI tag behind the Layer III header at frame_start
// into info. kShort when the buffer cannot hold the tag area; nothing read.
VbrTag read_vbr_tag(const uint8_t *buffer, int32_t size, int32_t frame_start, int32_t version,
                    int32_t channels, Mp3FrameInfo *info);

// "Xing", "Info" and "VBRI" as header_word reads them.
constexpr uint32_t tag_id(const char *id) {
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24);
}

// Whether the four bytes at tag begin a tag that read_vbr_tag reads: the same
// byte-for-byte test as one comparison. The three ids fall in distinct
// quarters of id * 3 (mod 2^32), so a word is one of them exactly when it
// equals the id of its quarter; the spare quarter repeats "Xing".
constexpr uint32_t tag_quarter(uint32_t id) { return (id * 3u) >> 30; }
constexpr uint32_t kTagIds[4] = {tag_id("Xing"), tag_id("Info"), tag_id("Xing"), tag_id("VBRI")};
static_assert(tag_quarter(tag_id("Xing")) == 0 && tag_quarter(tag_id("Info")) == 1 &&
                  tag_quarter(tag_id("VBRI")) == 3,
              "each id in its own quarter");
inline bool has_vbr_tag_id(const uint8_t *tag) {
  const uint32_t id = header_word(tag);
  return id == kTagIds[tag_quarter(id)];
}

}  // namespace mpaframe

#endif  // MPAFRAME_HEADER_DECODING_H
