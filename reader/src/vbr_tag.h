// The VBR tag of a stream's first frame: Xing or Info with its table of
// contents and the LAME/Lavc extension behind it, or VBRI with its table.
#ifndef MPAFRAME_READER_VBR_TAG_H
#define MPAFRAME_READER_VBR_TAG_H

#include <stdint.h>

#include "format.h"
#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {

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
// frame. True when the frame holds one; *tag and *toc are then filled (and
// are left as they were otherwise).
bool read_vbr_tag(const uint8_t *frame, uint32_t available, const FrameHeader &h,
                  mpafs_vbr_tag *tag, VbriToc *toc);

// Whether a tag's id stands where read_vbr_tag looks for one: false means
// it finds none.
bool may_hold_vbr_tag(const uint8_t *frame, uint32_t available, const FrameHeader &h);

// Bytes of the frame the tag reader may look at: the whole frame.
inline uint32_t vbr_tag_extent(const FrameHeader &h) { return h.length; }

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_VBR_TAG_H
