// Length of a leading ID3v2 tag.
//
// Header: "ID3", 2 version bytes, flags (bit 4: a 10-byte footer follows),
// then the tag size in four bytes of seven bits each, most significant first.
// Each size byte is taken whole, so a malformed top bit counts too; the result
// stays below 2^29 and fits.
#include <string.h>

#include "mpaframe.h"

namespace {
constexpr int32_t kId3HeaderSize = 10;
constexpr int32_t kId3FooterSize = 10;
constexpr uint8_t kId3FooterFlag = 0x10;
}  // namespace

int32_t mp3_parser_get_id3_v2_size(const uint8_t *buffer) {
  if (memcmp(buffer, "ID3", 3) != 0) return 0;
  const int32_t tag_size = (int32_t{buffer[6]} << 21) + (int32_t{buffer[7]} << 14) +
                           (int32_t{buffer[8]} << 7) + int32_t{buffer[9]};
  const int32_t footer = (buffer[5] & kId3FooterFlag) ? kId3FooterSize : 0;
  return tag_size + kId3HeaderSize + footer;
}
