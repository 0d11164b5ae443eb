// Free-format streams: bit-rate index 0, b2 bits 7-4. Their headers give no
// length; every frame of such a stream is one length, the stream's free
// length, plus the padding slot its own padding bit adds. The free length
// is the distance from a frame's header to the next identical header (same
// version, layer, sampling rate, channels and index 0), less the first
// frame's padding. The core refuses these headers; what is read of them here
// comes from the core's answer for the same header with a bit rate of the
// tables (read_free_format_header).
#ifndef MPAFRAME_READER_FREE_FORMAT_H
#define MPAFRAME_READER_FREE_FORMAT_H

#include <stdint.h>

#include "frame_header.h"

namespace mpaframe {
namespace stream {

// The padding slot: 4 bytes in Layer I, 1 byte in Layers II and III.
inline uint32_t padding_slot(int32_t layer) { return layer == 1 ? 4u : 1u; }
inline uint32_t padding_bytes(const FrameHeader &h) { return h.padding * padding_slot(h.layer); }

// The longest free length given a bit rate (free_bit_rate's arithmetic
// stays in 32 bits: 65535 x 48000 < 2^32): a run of free-format headers
// further apart than that is no stream of frames.
constexpr uint32_t kMaxRatedFreeLength = 65535;

// The bit rate of a free length, in kbit/s: the lowest whole rate whose
// frames are at least that long without padding, rounded up from
// free_length x rate / 48000 (Layer I) or free_length x rate / (samples per
// frame x 125) (Layers II, III). That is the encoder's rate wherever it chose
// a whole kbit/s and a kbit/s makes frames at most a slot longer: always in
// Layers II and III, never in Layer I, whose 4-byte slot spans several.
// free_length is at most kMaxRatedFreeLength.
int32_t free_bit_rate(const FrameHeader &h, uint32_t free_length);

// The free lengths walked: from the length of the tables' lowest bit rate
// (index 1) at the header's sampling rate, to the longest frame the carry is
// made for (kMaxFrameBytes) less a padding slot. Longer or shorter ones stay
// junk (MPAFS_JUNK_FREE_FORMAT).
uint32_t min_free_length(const uint8_t *header);
inline uint32_t max_free_length(const FrameHeader &h) {
  return kMaxFrameBytes - padding_slot(h.layer);
}

// Bytes from a free-format candidate's first byte that find_free_length may
// read: its longest frame and the header behind it.
inline uint32_t free_length_window(const FrameHeader &h) {
  return max_free_length(h) + padding_bytes(h) + kHeaderBytes;
}

// Whether the header at b is one of the stream of the free-format header at
// first: index 0 and the same version, layer, sampling rate and number of
// channels. Its CRC bit, padding, mode (within the channels) and the rest of
// b3 may differ, as in any stream.
bool identical_free_header(const uint8_t *first, const uint8_t *b);

// The free length of the free-format frame whose header h (read from
// bytes[0..3]) begins the size bytes at bytes: the distance to the first
// identical header, less h's padding, when that lies in the walked lengths;
// else 0 (also when size ends before the window does).
uint32_t find_free_length(const uint8_t *bytes, uint64_t size, const FrameHeader &h);

// Makes h, a free-format header, that of a frame of a stream of free_length:
// its length (with its padding) and bit rate.
void set_free_length(FrameHeader *h, uint32_t free_length);

// read_free_format_header for a frame of a stream of free_length: false for
// any other header.
bool read_free_format_frame(const uint8_t *b, uint32_t free_length, FrameHeader *h);

// The header at b, behind the candidate whose first bytes are at first and
// whose header is h, read as a frame of h's stream: of the tables' bit
// rates (same_stream), or for a free-format h an identical header, with h's
// free length. False when it is neither.
bool read_stream_follower(const uint8_t *first, const FrameHeader &h, const uint8_t *b,
                          FrameHeader *follower);

// The walk's tables for a free-format stream of h: frame lengths by b2 bits
// 7-1 (bit-rate index, sampling-rate index, padding bit), those of index 0
// at the stream's sampling-rate bits, every other 0 (a frame of the tables
// is of another stream); bit rates by index, that of index 0 alone.
void free_format_tables(const FrameHeader &h, uint32_t rate_bits, uint32_t lengths_by_b2[128],
                        int32_t bit_rates[16]);

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_FREE_FORMAT_H
