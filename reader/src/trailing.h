// Tags that end an input, found from its last bytes backwards: ID3v1, APEv2
// (footer, and header when its flags say so), an appended ID3v2 tag with a
// footer, Lyrics3v2, and Lyrics3 (v1) before an ID3v1 tag.
#ifndef MPAFRAME_READER_TRAILING_H
#define MPAFRAME_READER_TRAILING_H

#include <stdint.h>

namespace mpaframe {
namespace stream {

// The last bytes of the input kept to read trailing tags' footers from.
constexpr uint32_t kTailBytes = 2048;
constexpr uint32_t kMaxTrailingTags = 8;

struct TrailingTag {
  uint64_t offset;
  uint64_t length;
  uint32_t kind;  // MPAFS_TRAILING_*
};

// The last bytes of the input, in a ring: every byte handed in passes it.
struct Tail {
  uint8_t ring[kTailBytes];
  uint64_t total;  // bytes that have passed
  void add(const uint8_t *bytes, uint64_t size);
  // Byte at input offset `at`, which must be among the last kTailBytes.
  uint8_t at(uint64_t offset) const { return ring[offset % kTailBytes]; }
  bool holds(uint64_t offset, uint64_t size) const {
    return offset + size <= total && total - offset <= kTailBytes;
  }
};

// The tags that fill the end of the input down to no lower than from, in
// input order; returns their count.
uint32_t find_trailing_tags(const Tail &tail, uint64_t from, TrailingTag *tags);

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_TRAILING_H
