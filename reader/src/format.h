// The MPEG audio format as the reader reads it: frame headers as the core
// decodes them (its acceptance tests and length formula, through its public
// calls), and the CRC-16 checks of protected frames and of the LAME tag.
#ifndef MPAFRAME_READER_FORMAT_H
#define MPAFRAME_READER_FORMAT_H

#include <stddef.h>
#include <stdint.h>

namespace mpaframe {
namespace stream {

constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kCrcBytes = 2;  // the CRC word behind a protected header
// The longest frame the tables allow: MPEG-2.5 Layer II at 160 kbit/s and
// 8000 Hz, 1152 / 8 x 160000 / 8000 + 1 padding byte; the longest
// free-format frame walked too (free_format.h).
constexpr uint32_t kMaxFrameBytes = 2881;

// The fields of a four-byte header, b0 b1 b2 b3 in stream order.
struct FrameHeader {
  int32_t version;            // index: 0 MPEG-1, 1 MPEG-2 (and reserved code 01), 2 MPEG-2.5
  int32_t layer;              // 1, 2 or 3
  int32_t bit_rate;           // kbit/s; 0 for free format
  int32_t sample_rate;        // Hz
  int32_t samples_per_frame;  //
  int32_t channels;           // 1 for single channel (mode 3), else 2
  int32_t channel_mode;       // b3 bits 7-6
  uint32_t mode_extension;    // b3 bits 5-4
  uint32_t padding;           // b2 bit 1
  uint32_t protected_crc;     // 1 when b1 bit 0 is clear: a CRC-16 follows the header
  uint32_t reserved_version;  // b1 bits 4-3 are 01
  uint32_t bit_rate_index;    // b2 bits 7-4
  uint32_t length;            // bytes, header included; free format: 0 until the stream's
                              // frame length is known (free_format.h), then with padding
  uint32_t free_length;       // free format: the stream's frame length without padding, once
                              // known; 0 for every other header
};

inline bool has_sync(const uint8_t *b) { return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0; }

// Decodes a header that the core accepts (sync, layer 1 to 3, bit rate
// neither free nor above 448 kbit/s, sampling rate at most 48000 Hz), with the
// core's frame length, and the bits the core does not report.
bool read_header(const uint8_t *b, FrameHeader *h);

// read_header of the header b with another bit-rate index and padding bit:
// what the other frames of b's stream would be.
bool read_header_as(const uint8_t *b, uint32_t bit_rate_index, uint32_t padding, FrameHeader *h);

// A free-format header: every test passes but the bit rate, whose index is 0.
// Fills the fields; bit_rate, length and free_length stay 0.
bool read_free_format_header(const uint8_t *b, FrameHeader *h);

// Layer III side information bytes for the header's version and channels.
uint32_t side_info_bytes(const FrameHeader &h);

// The stream a header belongs to: version, layer, sampling rate, channels,
// and for free format its frame length (0 for both: headers of the tables).
bool same_stream(const FrameHeader &a, const FrameHeader &b);

// The segment a header belongs to: version, layer and sampling rate, which
// set the samples per frame and their timing. The channel count may change
// inside a segment, as the channel mode may from frame to frame.
bool same_segment(const FrameHeader &a, const FrameHeader &b);

// Bytes from the header's first byte that the check of a protected frame may
// read: header, CRC word and the protected bits. 4 for unprotected frames.
uint32_t crc_extent(const FrameHeader &h);

// The CRC-16 check of a frame whose first `available` bytes are at frame:
// MPAFS_CRC_NONE when unprotected, else _OK or _MISMATCH (a frame too short to
// hold its protected bits does not match).
uint32_t frame_crc_status(const uint8_t *frame, uint32_t available, const FrameHeader &h);

// CRC-16 as LAME writes it for its tag and for the music it heads: reflected
// polynomial 0xA001, initial value 0, over size bytes; the update form goes
// on from crc over more bytes.
uint16_t lame_crc16(const uint8_t *bytes, uint32_t size);
uint16_t lame_crc16_update(uint16_t crc, const uint8_t *bytes, size_t size);

// CRC-32 of IEEE 802.3, as zlib's, over pieces: begun with kCrc32Begin, each
// piece added by crc32_add, ended by crc32_end.
constexpr uint32_t kCrc32Begin = 0xFFFFFFFFu;
uint32_t crc32_add(uint32_t crc, const uint8_t *bytes, uint64_t size);
constexpr uint32_t crc32_end(uint32_t crc) { return crc ^ 0xFFFFFFFFu; }

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_FORMAT_H
