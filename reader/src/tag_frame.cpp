#include "tag_frame.h"

#include <string.h>

#include "bytes.h"
#include "crc.h"

namespace mpaframe {
namespace stream {
namespace {

// Encoders that write the extension, by the first four bytes of its string.
const char *const kLameEncoders[] = {"LAME", "Lavc", "Lavf", "GOGO"};

bool is_lame_encoder(const uint8_t *p) {
  // Not std::any_of: the libraries use no C++ library header (the Android
  // build check has none to offer).
  for (const char *name : kLameEncoders) {  // NOLINT(readability-use-anyofallof)
    if (memcmp(p, name, 4) == 0) return true;
  }
  return false;
}

void read_lame(const uint8_t *frame, uint32_t limit, uint32_t at, mpafs_vbr_tag *tag,
               TagPlace *place) {
  if (at + kLameBytes > limit || !is_lame_encoder(frame + at)) return;
  if (place != nullptr) place->lame_at = at;
  const uint8_t *x = frame + at;
  tag->has_lame = 1;
  memcpy(tag->encoder, x, kLameEncoderBytes);
  tag->encoder[kLameEncoderBytes] = 0;
  const uint8_t *dp = x + kLameDelayPadding;
  tag->encoder_delay = static_cast<uint32_t>(dp[0] << 4 | dp[1] >> 4);
  tag->encoder_padding = static_cast<uint32_t>((dp[1] & 0x0F) << 8 | dp[2]);
  tag->music_length = load_be32(x + kLameMusicLength);
  const uint32_t crc = lame_crc16(frame, at + kLameCrc);
  tag->lame_crc = crc == load_be16(x + kLameCrc) ? MPAFS_CRC_OK : MPAFS_CRC_MISMATCH;
}

bool read_xing(const uint8_t *frame, uint32_t limit, uint32_t t, mpafs_vbr_tag *tag,
               TagPlace *place) {
  if (t + kXingIdBytes > limit) return false;
  const bool info = memcmp(frame + t, "Info", 4) == 0;
  if (!info && memcmp(frame + t, "Xing", 4) != 0) return false;
  const uint32_t flags = frame[t + 7];
  uint32_t at = t + kXingIdBytes;
  const uint32_t need = at + 4 * ((flags & kXingFrames) != 0) + 4 * ((flags & kXingBytes) != 0) +
                        kXingTocBytes * ((flags & kXingToc) != 0) +
                        4 * ((flags & kXingQuality) != 0);
  if (need > limit) return false;
  tag->kind = info ? MPAFS_TAG_INFO : MPAFS_TAG_XING;
  if (flags & kXingFrames) {
    tag->has_frames = 1;
    tag->frames = load_be32(frame + at);
    at += 4;
  }
  if (flags & kXingBytes) {
    tag->has_bytes = 1;
    tag->bytes = load_be32(frame + at);
    at += 4;
  }
  if (flags & kXingToc) {
    tag->has_toc = 1;
    memcpy(tag->toc, frame + at, kXingTocBytes);
    at += kXingTocBytes;
  }
  if (flags & kXingQuality) {
    tag->quality = load_be32(frame + at);
    at += 4;
  }
  read_lame(frame, limit, at, tag, place);
  return true;
}

bool read_vbri(const uint8_t *frame, uint32_t limit, uint32_t v, mpafs_vbr_tag *tag, VbriToc *toc) {
  if (v + kVbriFixedBytes > limit || memcmp(frame + v, "VBRI", 4) != 0) return false;
  const uint8_t *p = frame + v;
  tag->kind = MPAFS_TAG_VBRI;
  tag->has_frames = tag->has_bytes = 1;
  tag->quality = load_be16(p + 8);
  tag->bytes = load_be32(p + 10);
  tag->frames = load_be32(p + 14);
  toc->entries = load_be16(p + 18);
  toc->scale = load_be16(p + 20);
  toc->entry_bytes = load_be16(p + 22);
  toc->frames_per_entry = load_be16(p + 24);
  tag->vbri_toc_entries = toc->entries;
  const bool usable = toc->entry_bytes >= 1 && toc->entry_bytes <= 4 && toc->entries > 0 &&
                      toc->entries <= kVbriTocCapacity && toc->frames_per_entry > 0 &&
                      v + kVbriFixedBytes + toc->entries * toc->entry_bytes <= limit;
  if (!usable) return true;
  const uint8_t *entry = p + kVbriFixedBytes;
  for (uint32_t i = 0; i < toc->entries; ++i, entry += toc->entry_bytes) {
    toc->sizes_over_scale[i] = static_cast<uint32_t>(load_be(entry, toc->entry_bytes));
  }
  toc->stored = toc->entries;
  tag->has_toc = 1;
  return true;
}

// Whether one of the ids is at frame + at, inside limit: the search asks
// every Layer III candidate before the first frame, so this comes first.
bool has_id(const uint8_t *frame, uint32_t limit, uint32_t at, const char *a, const char *b) {
  return at + 4 <= limit && (memcmp(frame + at, a, 4) == 0 || memcmp(frame + at, b, 4) == 0);
}

}  // namespace

// The tag stands behind the side information; where the header announces a
// CRC some encoders leave room for it, so both places are tried. VBRI stands
// 32 bytes behind the header, or behind the side information (as the core
// reads it).
bool may_hold_vbr_tag(const uint8_t *frame, uint32_t available, const FrameHeader &h) {
  if (h.layer != 3) return false;
  const uint32_t limit = available < h.length ? available : h.length;
  const uint32_t t = kHeaderBytes + side_info_bytes(h);
  return has_id(frame, limit, t, "Xing", "Info") ||
         (h.protected_crc && has_id(frame, limit, t + kCrcWordBytes, "Xing", "Info")) ||
         has_id(frame, limit, kVbriOffset, "VBRI", "VBRI") ||
         has_id(frame, limit, t, "VBRI", "VBRI");
}

bool read_vbr_tag(const uint8_t *frame, uint32_t available, const FrameHeader &h,
                  mpafs_vbr_tag *tag, VbriToc *toc, TagPlace *place) {
  if (!may_hold_vbr_tag(frame, available, h)) return false;
  const uint32_t limit = available < h.length ? available : h.length;
  const uint32_t t = kHeaderBytes + side_info_bytes(h);
  memset(tag, 0, sizeof *tag);
  toc->entries = toc->stored = 0;
  if (place != nullptr) place->lame_at = 0;
  if (read_xing(frame, limit, t, tag, place)) return true;
  if (h.protected_crc && read_xing(frame, limit, t + kCrcWordBytes, tag, place)) return true;
  if (read_vbri(frame, limit, kVbriOffset, tag, toc)) return true;
  if (t == kVbriOffset || !read_vbri(frame, limit, t, tag, toc)) return false;
  // No decoder looks for VBRI there: the frame is audio to them.
  tag->audio_frame = 1;
  return true;
}

}  // namespace stream
}  // namespace mpaframe
