// Frame headers as the reader reads them: as the core decodes them (its
// acceptance tests and length formula, through its public calls), with the
// bits the core does not report, and the rules that tie frames into streams.
#ifndef MPAFRAME_READER_FRAME_HEADER_H
#define MPAFRAME_READER_FRAME_HEADER_H

#include <stddef.h>
#include <stdint.h>

namespace mpaframe {
namespace stream {

constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kCrcWordBytes = 2;  // the CRC word behind a protected header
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

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_FRAME_HEADER_H
