// Free-format streams: their frame length, read from the distance between
// headers, the facts of their frames, and the search's candidate of one.
// Once a free-format segment has begun, its frames are followed with the
// walk's table of lengths like any others (free_format_tables).
#include "free_format.h"

#include <string.h>

#include "reader.h"

namespace mpaframe {
namespace stream {
namespace {

// b1 bits 7-1: sync, version and layer; bit 0 (the CRC bit) may differ.
constexpr uint8_t kStreamBitsB1 = 0xFE;
// b2 bits 7-2: bit-rate index (0) and sampling-rate index.
constexpr uint8_t kStreamBitsB2 = 0xFC;

bool single_channel(const uint8_t *b) { return (b[3] >> 6) == MPAFS_SINGLE_CHANNEL; }

}  // namespace

int32_t free_bit_rate(const FrameHeader &h, uint32_t free_length) {
  // Layer I: length = 4 x floor(12000 x kbit/s / hz); II and III:
  // length = floor(samples / 8 x 1000 x kbit/s / hz). In 32 bits: no 64-bit
  // division on 32-bit ARM, which has no instruction for one.
  static_assert(uint64_t{kMaxRatedFreeLength} * 48000 + 144000 < (uint64_t{1} << 32),
                "the rate's product fits 32 bits");
  const uint32_t per_kbit =
      h.layer == 1 ? 48000u : static_cast<uint32_t>(h.samples_per_frame) * 125u;
  const uint32_t scaled = free_length * static_cast<uint32_t>(h.sample_rate);
  return static_cast<int32_t>((scaled + per_kbit - 1) / per_kbit);
}

uint32_t min_free_length(const uint8_t *header) {
  FrameHeader lowest;
  return read_header_as(header, 1, 0, &lowest) ? lowest.length : 0;
}

bool identical_free_header(const uint8_t *first, const uint8_t *b) {
  return b[0] == 0xFF && ((b[1] ^ first[1]) & kStreamBitsB1) == 0 &&
         ((b[2] ^ first[2]) & kStreamBitsB2) == 0 && single_channel(b) == single_channel(first);
}

uint32_t find_free_length(const uint8_t *bytes, uint64_t size, const FrameHeader &h) {
  const uint32_t padding = padding_bytes(h);
  const uint32_t shortest = min_free_length(bytes);
  if (shortest == 0) return 0;
  // Distances from the header to the next: the free length and h's padding.
  uint64_t at = uint64_t{shortest} + padding;
  const uint64_t last = uint64_t{max_free_length(h)} + padding;
  const uint64_t end = size >= kHeaderBytes ? size - kHeaderBytes + 1 : 0;
  const uint64_t limit = last + 1 < end ? last + 1 : end;  // header starts in [at, limit)
  while (at < limit) {
    const void *found = memchr(bytes + at, 0xFF, static_cast<size_t>(limit - at));
    if (found == nullptr) return 0;
    at = static_cast<uint64_t>(static_cast<const uint8_t *>(found) - bytes);
    if (identical_free_header(bytes, bytes + at)) return static_cast<uint32_t>(at - padding);
    ++at;
  }
  return 0;
}

void set_free_length(FrameHeader *h, uint32_t free_length) {
  h->free_length = free_length;
  h->length = free_length + padding_bytes(*h);
  h->bit_rate = free_bit_rate(*h, free_length);
}

bool read_free_format_frame(const uint8_t *b, uint32_t free_length, FrameHeader *h) {
  if (!read_free_format_header(b, h)) return false;
  set_free_length(h, free_length);
  return true;
}

bool read_stream_follower(const uint8_t *first, const FrameHeader &h, const uint8_t *b,
                          FrameHeader *follower) {
  if (h.free_length == 0) return read_header(b, follower) && same_stream(*follower, h);
  return identical_free_header(first, b) && read_free_format_frame(b, h.free_length, follower);
}

void free_format_tables(const FrameHeader &h, uint32_t rate_bits, uint32_t lengths_by_b2[128],
                        int32_t bit_rates[16]) {
  memset(lengths_by_b2, 0, 128 * sizeof lengths_by_b2[0]);
  memset(bit_rates, 0, 16 * sizeof bit_rates[0]);
  // Index 0 is b2 bits 7-4 clear: the key is the sampling-rate index and
  // the padding bit.
  lengths_by_b2[rate_bits << 1] = h.free_length;
  lengths_by_b2[rate_bits << 1 | 1u] = h.free_length + padding_slot(h.layer);
  bit_rates[0] = free_bit_rate(h, h.free_length);
}

// A free-format candidate at scan_, h read from its header: its length is
// the distance to the next identical header; then it is confirmed as any
// candidate, by headers each one frame on, the one that gave the length the
// first of them (confirmations_for). The input's first frame may carry a
// VBR tag instead (lame --freeformat writes its Info frame in free format).
Reader::Verdict Reader::try_free_format(const FrameHeader &header) {
  View v;
  FrameHeader h = header;
  if (!view(scan_, free_length_window(h), &v)) return kUndecided;
  const uint32_t free_length = find_free_length(v.bytes, v.size, h);
  if (free_length == 0) {
    junk_.note_free_format(scan_, header);
    return kRejected;
  }
  set_free_length(&h, free_length);
  if (!had_frame_ && h.layer == 3) {
    const uint32_t present = static_cast<uint32_t>(v.size < h.length ? v.size : h.length);
    if (read_vbr_tag(v.bytes, present, h, &vbr_tag_, &vbri_toc_)) {
      accept(h, true);
      return kAccepted;
    }
  }
  const Verdict verdict = confirmed(h, confirmations_for(h));
  if (verdict == kAccepted) {
    accept(h, false);
  } else if (verdict == kRejected) {
    junk_.note_free_format(scan_, header);
  }
  return verdict;
}

}  // namespace stream
}  // namespace mpaframe
