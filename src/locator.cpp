// The frame locator: find, check and describe the first acceptable frame in a
// buffer, trusting nothing (a candidate is confirmed by the header one frame
// further on, or by a VBR tag) or following a stream (a candidate must agree
// with the reference in version, layer and sampling rate).
//
// Every bound is checked as a difference against size, never as a sum, so no
// offset arithmetic can overflow for any size up to 2^31 - 1; no byte at or
// beyond buffer + size is read.
#include <string.h>

#include "internal.h"

namespace mpaframe {
namespace {

// What the header at a candidate position says, once it has passed the
// acceptance tests.
struct Candidate {
  int32_t version;
  int32_t layer;
  int32_t bit_rate;
  int32_t sample_rate;
  int32_t samples_per_frame;
  int32_t frame_length;
  int32_t channels;
};

inline Candidate decode_candidate(const uint8_t *header, const HeaderEntry &entry) {
  Candidate c;
  c.version = key_version(entry.key);
  c.layer = key_layer(entry.key);
  c.bit_rate = entry.bit_rate;
  c.sample_rate = key_sample_rate(entry.key);
  c.samples_per_frame = entry.samples_per_frame;
  c.frame_length = entry_frame_length(entry, header[2]);
  c.channels = header_channels(header[3]);
  return c;
}

inline void describe(const Candidate &c, int32_t offset, Mp3FrameInfo *info) {
  info->frame_length = c.frame_length;
  info->frame_offset = offset;
  info->bit_rate = c.bit_rate;
  info->sample_rate = c.sample_rate;
  info->samples_per_frame = c.samples_per_frame;
  info->layer = c.layer;
  info->version = c.version;
}

// The header one frame on confirms the candidate at p. It may sit one byte
// early or late; only the first of n, n - 1, n + 1 with a sync word is
// compared. The caller has checked n + 4 <= size.
inline bool confirmed(const uint8_t *buffer, int32_t p, const Candidate &c) {
  const uint8_t *next = buffer + p + c.frame_length;
  if (!has_sync(next)) {
    if (has_sync(next - 1)) {
      --next;
    } else if (has_sync(next + 1)) {
      ++next;
    }
  }
  return next_header_disagrees(next, c.version, c.layer, c.sample_rate) == 0;
}

}  // namespace
}  // namespace mpaframe

Mp3FrameInfo mp3_parser_parse_frame_header(const uint8_t *buffer, int32_t size,
                                           const Mp3FrameInfo *reference) {
  using namespace mpaframe;
  Mp3FrameInfo info;
  memset(&info, 0, sizeof info);
  info.frame_offset = size;
  if (size < kHeaderSize) return info;
  // With a reference a candidate must carry its key; without one, any
  // acceptable key will do.
  const uint32_t wanted = reference != nullptr ? reference_key(*reference) : 0;

  const int32_t last = size - kHeaderSize;  // last offset a header may start at
  int32_t p = 0;
  while (p <= last) {
    p = next_ff(buffer, p, last);
    if (p < 0) break;
    const uint8_t *header = buffer + p;
    const HeaderEntry &entry = header_entry(header);
    if ((header[1] & 0xE0) != 0xE0 || entry.key == kNotAcceptable ||
        (reference != nullptr && entry.key != wanted)) {
      ++p;
      continue;
    }
    const Candidate c = decode_candidate(header, entry);

    if (c.layer == 3) {
      const VbrTag tag = read_vbr_tag(buffer, size, p, c.version, c.channels, &info);
      if (tag == VbrTag::kShort) {
        describe(c, p, &info);
        info.need_more_data = 1;
        return info;
      }
      if (tag != VbrTag::kNone) {
        describe(c, p, &info);
        return info;
      }
    }
    if (reference != nullptr) {
      describe(c, p, &info);
      return info;
    }
    if (c.frame_length > last - p) {
      describe(c, p, &info);
      info.need_more_data = 1;
      return info;
    }
    if (confirmed(buffer, p, c)) {
      describe(c, p, &info);
      return info;
    }
    ++p;
  }
  return info;
}
