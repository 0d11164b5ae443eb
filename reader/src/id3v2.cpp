/*
 * Measures the parts of an ID3v2 tag from raw bytes, keeping no state between calls. The layout
 * comes first, from the tag header: its version decides how wide ids are and how sizes are encoded
 * when the extended header and each item are measured. Lengths include the item's own header, so
 * adding one to a frame's position gives the next item's.
 */
#include "id3v2.h"

#include <string.h>

#include "bytes.h"
#include "mpaframe.h"

namespace mpaframe {
namespace stream {
namespace {

// Header flags (byte 5): bit 7 unsynchronisation; bit 6 an extended header
// (2.3, 2.4) or compression (2.2).
constexpr uint8_t kUnsynchronised = 0x80;
constexpr uint8_t kExtendedOrCompressed = 0x40;
constexpr uint32_t kId2_2Bytes = 3, kId2_3Bytes = 4;

// Masks nothing: a top bit set in b[1] to b[3] would run into the bits of the byte before it.
uint64_t synchsafe(const uint8_t *b) {
  return uint64_t{b[0]} << 21 | uint64_t{b[1]} << 14 | uint64_t{b[2]} << 7 | b[3];
}

bool frame_id(const uint8_t *b, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) {
    const bool capital = b[i] >= 'A' && b[i] <= 'Z';
    const bool digit = b[i] >= '0' && b[i] <= '9';
    if (!capital && !digit) return false;
  }
  return true;
}

}  // namespace

uint64_t id3v2_stated_length(const uint8_t *header, bool *bad_size) {
  uint8_t masked[kId3v2HeaderBytes];
  memcpy(masked, header, sizeof masked);
  uint8_t top_bits = 0;
  for (uint32_t i = 6; i < kId3v2HeaderBytes; ++i) {
    top_bits |= masked[i];
    masked[i] &= 0x7F;
  }
  *bad_size = (top_bits & 0x80) != 0;
  return static_cast<uint32_t>(mp3_parser_get_id3_v2_size(masked));
}

Id3v2Layout id3v2_layout(const uint8_t *header) {
  Id3v2Layout layout = {};
  layout.version = header[3];
  const uint8_t flags = header[5];
  layout.walkable = layout.version >= 2 && layout.version <= 4 && (flags & kUnsynchronised) == 0 &&
                    !(layout.version == 2 && (flags & kExtendedOrCompressed) != 0);
  layout.extended_header = layout.version >= 3 && (flags & kExtendedOrCompressed) != 0;
  layout.frame_header_bytes = layout.version == 2 ? 6 : 10;
  return layout;
}

// A stored size of 6 means 10 bytes in 2.3 but 6 in 2.4.
uint64_t id3v2_extended_header_bytes(const Id3v2Layout &layout, const uint8_t *b) {
  return layout.version == 3 ? kId3v2ExtendedSizeBytes + load_be(b, 4) : synchsafe(b);
}

// *length is written only when the result is kFrame.
Id3v2Item id3v2_item(const Id3v2Layout &layout, const uint8_t *b, uint64_t *length) {
  // Tested before the id, which a zero byte would fail, turning padding into kOther.
  if (b[0] == 0) return Id3v2Item::kPadding;
  const uint32_t id_bytes = layout.version == 2 ? kId2_2Bytes : kId2_3Bytes;
  if (!frame_id(b, id_bytes)) return Id3v2Item::kOther;
  const uint8_t *size = b + id_bytes;
  uint64_t body = 0;
  if (layout.version == 2) {
    body = load_be(size, 3);
  } else if (layout.version == 3 || ((size[0] | size[1] | size[2] | size[3]) & 0x80) != 0) {
    // 2.3 sizes are plain; a 2.4 size with a top bit set was written plain.
    body = load_be(size, 4);
  } else {
    // Bytes 00 00 02 01 give 2 x 128 + 1 = 257 here; read plain they would be 513.
    body = synchsafe(size);
  }
  *length = layout.frame_header_bytes + body;
  return Id3v2Item::kFrame;
}

}  // namespace stream
}  // namespace mpaframe
