#include "frame_header.h"

#include "mpaframe.h"
#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {
namespace {

// What the core makes of a header: its acceptance tests (sync, layer, bit
// rate, sampling rate) and its length formula, asked of the four header bytes
// alone. Without a reference, and with no room for the header that would
// confirm it, the core answers "more data needed" for a header it accepts,
// with the candidate's fields filled in, and "nothing found" for one it
// refuses; it reads none of the bytes beyond the four.
bool ask_core(const uint8_t *b, FrameHeader *h) {
  const Mp3FrameInfo info =
      mp3_parser_parse_frame_header(b, static_cast<int32_t>(kHeaderBytes), nullptr);
  if (info.need_more_data != 1 || info.frame_offset != 0) return false;
  h->version = info.version;
  h->layer = info.layer;
  h->bit_rate = info.bit_rate;
  h->sample_rate = info.sample_rate;
  h->samples_per_frame = info.samples_per_frame;
  h->length = static_cast<uint32_t>(info.frame_length);
  return true;
}

// b1 bits 4-3 are 01: the reserved version code, which the core reads as MPEG-2.
constexpr uint32_t kReservedVersionCode = 1;

// The bits of a header that the core does not report.
void read_bits(const uint8_t *b, FrameHeader *h) {
  h->reserved_version = ((b[1] >> 3) & 3u) == kReservedVersionCode;
  h->protected_crc = (b[1] & 1u) == 0;
  h->bit_rate_index = b[2] >> 4;
  h->padding = (b[2] >> 1) & 1u;
  h->channel_mode = b[3] >> 6;
  h->mode_extension = (b[3] >> 4) & 3u;
  h->channels = h->channel_mode == MPAFS_SINGLE_CHANNEL ? 1 : 2;
  h->free_length = 0;
}

}  // namespace

bool read_header(const uint8_t *b, FrameHeader *h) {
  // The core refuses bytes without the sync before anything else; the
  // search meets many such bytes where a follower should be.
  if (!has_sync(b) || !ask_core(b, h)) return false;
  read_bits(b, h);
  return true;
}

bool read_header_as(const uint8_t *b, uint32_t bit_rate_index, uint32_t padding, FrameHeader *h) {
  const uint8_t probe[kHeaderBytes] = {
      b[0], b[1], static_cast<uint8_t>((b[2] & 0x0Du) | bit_rate_index << 4 | padding << 1), b[3]};
  return read_header(probe, h);
}

bool read_free_format_header(const uint8_t *b, FrameHeader *h) {
  // The core accepts no free-format header (bit-rate index 0); asked with
  // index 1 in its place, it says whether the rest holds, and gives the
  // version, layer, sampling rate and samples per frame.
  if (!has_sync(b) || (b[2] >> 4) != 0 || !read_header_as(b, 1, (b[2] >> 1) & 1u, h)) {
    return false;
  }
  h->bit_rate_index = 0;
  h->bit_rate = 0;
  h->length = 0;
  return true;
}

uint32_t side_info_bytes(const FrameHeader &h) {
  return static_cast<uint32_t>(lay3_side_info_size[(2 - h.channels) * 3 + h.version]);
}

bool same_segment(const FrameHeader &a, const FrameHeader &b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate &&
         a.free_length == b.free_length;
}

bool same_stream(const FrameHeader &a, const FrameHeader &b) {
  return same_segment(a, b) && a.channels == b.channels;
}

}  // namespace stream
}  // namespace mpaframe
