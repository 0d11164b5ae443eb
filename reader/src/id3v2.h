// A leading ID3v2 tag: the length its header states, and its frames walked
// from their headers (their contents are not read), so that the place where
// its frames and padding end is known. Sizes are synchsafe: seven bits a
// byte, the top bit clear.
#ifndef MPAFRAME_READER_ID3V2_H
#define MPAFRAME_READER_ID3V2_H

#include <stdint.h>

namespace mpaframe {
namespace stream {

// "ID3", major version, revision, flags, four size bytes.
constexpr uint32_t kId3v2HeaderBytes = 10;
// An extended header's size field: four bytes.
constexpr uint32_t kId3v2ExtendedSizeBytes = 4;

// The length the header's size gives, header and footer included, through
// the core's rule, with the top bit of each size byte masked off: *bad_size
// is set when one was set.
uint64_t id3v2_stated_length(const uint8_t *header, bool *bad_size);

// How a tag's frames are laid out, from its header.
struct Id3v2Layout {
  bool walkable;                // versions 2 to 4, not unsynchronised, not compressed (2.2)
  bool extended_header;         // flags bit 6 (2.3, 2.4): one follows the header
  uint32_t version;             // major version
  uint32_t frame_header_bytes;  // 6 in 2.2 (id, size), 10 in 2.3 and 2.4 (id, size, flags)
};
Id3v2Layout id3v2_layout(const uint8_t *header);

// Bytes of the extended header whose first four bytes are at b: 2.3 gives
// its size less those four, 2.4 its whole size, synchsafe.
uint64_t id3v2_extended_header_bytes(const Id3v2Layout &layout, const uint8_t *b);

enum class Id3v2Item : uint32_t { kFrame, kPadding, kOther };

// What stands at b, layout.frame_header_bytes of it in view: a frame (an id
// of capitals and digits; *length its bytes, header included), the padding
// (a zero byte), or anything else.
Id3v2Item id3v2_item(const Id3v2Layout &layout, const uint8_t *b, uint64_t *length);

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_ID3V2_H
