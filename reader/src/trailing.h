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
  // The size bytes from input offset `offset` into out; they must be held.
  void copy(uint64_t offset, uint64_t size, uint8_t *out) const;
};

// The tags that fill the end of the input down to no lower than from, in
// input order; returns their count.
uint32_t find_trailing_tags(const Tail &tail, uint64_t from, TrailingTag *tags);

// The longest id a trailing tag begins with: "LYRICSBEGIN".
constexpr uint32_t kTrailingIdBytes = 11;

// Whether a byte may begin a trailing tag's id: false means
// begins_trailing_tag is false wherever it stands.
inline bool may_begin_trailing_tag(uint8_t b) {
  return b == 'T' || b == 'A' || b == 'L' || b == 'I';
}

// Whether the size bytes at b begin with the id of a tag that may end an
// input: ID3v1 "TAG", an APEv2 header "APETAGEX", Lyrics3 "LYRICSBEGIN", an
// ID3v2 header "ID3" with a major version of 2 to 4. An id cut short by the
// end of the bytes is none.
bool begins_trailing_tag(const uint8_t *b, uint64_t size);

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_TRAILING_H
