// The ID3v2 tag size on exactly ten bytes of their own, against the model.
#include "compare.h"
#include "model.h"
#include "target_support.h"

namespace mpaframe::fuzz {
namespace {

int one_input(const uint8_t *data, size_t size) {
  constexpr size_t kId3Header = 10;
  if (size < kId3Header) return 0;
  const HeapBytes header(data, kId3Header);
  const int32_t library = mp3_parser_get_id3_v2_size(header.data());
  const int32_t model = model::id3_v2_size(header.data());
  if (library != model) model::fail("id3v2 size", "size differs");
  header.expect_unchanged(data, "id3v2 size");
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
