// Xing/Info and VBRI tags in the first Layer III frame of a stream.
//
// Both are looked for right behind the side information, at
//   t = frame_start + 4 + side information size
// with no room made for a CRC. Xing/Info: "Xing"|"Info", 4 flag bytes (only the
// last is read: bit 0 frames, bit 1 bytes, bit 2 toc), then the fields that
// are flagged, back to back. VBRI: "VBRI", 6 unused bytes, bytes at t + 10,
// frames at t + 14. All numbers big-endian.
#include <string.h>

#include "header_decoding.h"

namespace mpaframe {
namespace {

constexpr int32_t kXingFlagsByte = 7;
constexpr uint8_t kXingFrames = 0x01;
constexpr uint8_t kXingBytes = 0x02;
constexpr uint8_t kXingToc = 0x04;
constexpr int32_t kXingFirstField = 8;
constexpr int32_t kTocSize = 100;
constexpr int32_t kVbriBytes = 10;
constexpr int32_t kVbriFrames = 14;

// Read in stream order, so the result does not depend on the host's byte order.
inline int32_t read_be32(const uint8_t *p) {
  const uint32_t value =
      (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return static_cast<int32_t>(value);
}

inline bool is_id(const uint8_t *p, const char *id) { return memcmp(p, id, 4) == 0; }

}  // namespace

VbrTag read_vbr_tag(const uint8_t *buffer, int32_t size, int32_t frame_start, int32_t version,
                    int32_t channels, Mp3FrameInfo *info) {
  // frame_start <= size - 4 holds, so size - frame_start cannot overflow.
  if (size - frame_start < layer3_tag_need(version, channels)) return VbrTag::kShort;
  const uint8_t *tag = buffer + frame_start + vbr_tag_offset(version, channels);

  if (is_id(tag, "Xing") || is_id(tag, "Info")) {
    info->has_xing = 1;
    const uint8_t flags = tag[kXingFlagsByte];
    const uint8_t *field = tag + kXingFirstField;
    if (flags & kXingFrames) {
      info->total_frames = read_be32(field);
      field += 4;
    }
    if (flags & kXingBytes) {
      info->total_bytes = read_be32(field);
      field += 4;
    }
    if (flags & kXingToc) memcpy(info->toc, field, kTocSize);
    return VbrTag::kXing;
  }
  if (is_id(tag, "VBRI")) {
    info->has_vbri = 1;
    info->total_bytes = read_be32(tag + kVbriBytes);
    info->total_frames = read_be32(tag + kVbriFrames);
    return VbrTag::kVbri;
  }
  return VbrTag::kNone;
}

}  // namespace mpaframe
