// The VBR tag of a stream's first frame: Xing or Info with its table of
// contents and the LAME/Lavc extension behind it, or VBRI with its table.
#ifndef MPAFRAME_READER_TAG_FRAME_H
#define MPAFRAME_READER_TAG_FRAME_H

#include <stdint.h>

#include "frame_header.h"
#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {

// The Xing/Info tag, behind the side information: "Xing" or "Info", a
// 32-bit flags field whose last byte says which fields follow, then the
// frames (32 bits), the bytes (32 bits), the table of contents (100 bytes)
// and the quality (32 bits), each where its flag is set.
constexpr uint32_t kXingFrames = 1, kXingBytes = 2, kXingToc = 4, kXingQuality = 8;
constexpr uint32_t kXingIdBytes = 8;  // identifier and flags
constexpr uint32_t kXingTocBytes = 100;
// The Xing fields with every flag set.
constexpr uint32_t kXingAllBytes = kXingIdBytes + 4 + 4 + kXingTocBytes + 4;

// The LAME extension, 36 bytes behind the Xing fields: encoder string at 0
// (9 bytes), encoder delay and padding as two 12-bit numbers at 21, music
// length at 28 (the tag frame and the audio frames behind it, in bytes), the
// CRC-16 of the audio frames at 32, the CRC-16 of the frame up to the tag's
// own CRC field at 34.
constexpr uint32_t kLameBytes = 36;
constexpr uint32_t kLameEncoderBytes = 9;
constexpr uint32_t kLameDelayPadding = 21;
constexpr uint32_t kLameMusicLength = 28;
constexpr uint32_t kLameMusicCrc = 32;
constexpr uint32_t kLameCrc = 34;
// The largest delay or padding the extension can hold: 12 bits.
constexpr uint32_t kLameMaxDelay = 4095;

// VBRI, 32 bytes behind the header whatever the mode: version at 4, delay 6,
// quality 8, bytes 10, frames 14, entries 18, scale 20, entry size 22,
// frames per entry 24, table at 26.
constexpr uint32_t kVbriOffset = kHeaderBytes + 32;
constexpr uint32_t kVbriFixedBytes = 26;

// Where in the frame read_vbr_tag found the LAME extension: 0 for none.
struct TagPlace {
  uint32_t lame_at;
};

// VBRI table entries kept for the approximate seek; a longer table is
// reported but not used.
constexpr uint32_t kVbriTocCapacity = 512;

// The VBRI table of contents: entry i is the size in bytes, over scale, of
// the i-th run of frames_per_entry frames after the tag frame.
struct VbriToc {
  uint32_t entries;  // as the tag gives it
  uint32_t scale;
  uint32_t entry_bytes;  // 1 to 4
  uint32_t frames_per_entry;
  uint32_t stored;                              // entries kept: entries, or 0 when too many
  uint32_t sizes_over_scale[kVbriTocCapacity];  // as the tag gives them
};

// Bytes of the i-th run: an entry of up to 4 bytes times a 16-bit scale,
// which 32 bits need not hold.
inline uint64_t vbri_run_bytes(const VbriToc &toc, uint32_t i) {
  return uint64_t{toc.sizes_over_scale[i]} * toc.scale;
}

// Reads a tag in the Layer III frame whose first `available` bytes are at
// frame. True when the frame holds one; *tag and *toc (and *place, when
// given) are then filled, and are left as they were otherwise.
bool read_vbr_tag(const uint8_t *frame, uint32_t available, const FrameHeader &h,
                  mpafs_vbr_tag *tag, VbriToc *toc, TagPlace *place = nullptr);

// Whether a tag's id stands where read_vbr_tag looks for one: false means
// it finds none.
bool may_hold_vbr_tag(const uint8_t *frame, uint32_t available, const FrameHeader &h);

// Bytes of the frame the tag reader may look at: the whole frame.
inline uint32_t vbr_tag_extent(const FrameHeader &h) { return h.length; }

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_TAG_FRAME_H
