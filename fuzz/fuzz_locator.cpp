// The frame locator without a reference record, on the whole input, against
// the model; a prefix of it, whose decisions must hold on the whole; and a
// negative size, which must read nothing.
#include "compare.h"
#include "model.h"
#include "target_support.h"

namespace mpaframe::fuzz {
namespace {

int one_input(const uint8_t *data, size_t size) {
  const HeapBytes buffer(data, size);
  const int32_t n = buffer_size(size);

  const Mp3FrameInfo library = mp3_parser_parse_frame_header(buffer.data(), n, nullptr);
  const Mp3FrameInfo model = model::parse_frame_header(buffer.data(), n, nullptr);
  model::expect_same_record(library, model, n, "locator");
  buffer.expect_unchanged(data, "locator");
  expect_stable_with_more_data(data, size, nullptr, library, "locator, prefix");

  const int32_t negative = -1 - n;
  const Mp3FrameInfo none = mp3_parser_parse_frame_header(nullptr, negative, nullptr);
  model::expect_same_record(none, model::parse_frame_header(nullptr, negative, nullptr), negative,
                            "locator, negative size");
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
