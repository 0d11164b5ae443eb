// The ID3v2 tag size on exactly ten bytes of their own, against the model.
#include "common.h"
#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kId3Header = 10;
  if (size < kId3Header) return 0;
  const fuzz::HeapBytes header(data, kId3Header);
  const int32_t library = mp3_parser_get_id3_v2_size(header.data());
  const int32_t model = model::id3_v2_size(header.data());
  if (library != model) fuzz::fail("id3v2 size", "size differs");
  header.expect_unchanged(data, "id3v2 size");
  return 0;
}
