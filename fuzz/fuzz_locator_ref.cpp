// The frame locator with a reference record taken from the input.
//
// Input: 4 control bytes, then the buffer.
//   byte 0: version index of the reference, modulo 4 (3 is no version);
//   byte 1: layer, modulo 5 (0 and 4 are no layer);
//   byte 2: sampling-rate index, modulo 4, looked up for the version; from
//           0xF0 on, the byte itself is the sampling rate (matches nothing);
//   byte 3: fills every other field of the reference, which must not be read.
#include <string.h>

#include "compare.h"
#include "model.h"
#include "target_support.h"

namespace mpaframe::fuzz {
namespace {

constexpr size_t kControlBytes = 4;

Mp3FrameInfo reference_from(const uint8_t *control) {
  Mp3FrameInfo reference;
  memset(&reference, control[3], sizeof reference);
  reference.version = control[0] % 4;
  reference.layer = control[1] % 5;
  reference.sample_rate = sample_rate_argument(control[2], reference.version);
  return reference;
}

int one_input(const uint8_t *data, size_t size) {
  if (size < kControlBytes) return 0;
  const Mp3FrameInfo reference = reference_from(data);
  const HeapBytes buffer(data + kControlBytes, size - kControlBytes);
  const int32_t n = buffer_size(buffer.size());

  const Mp3FrameInfo library = mp3_parser_parse_frame_header(buffer.data(), n, &reference);
  const Mp3FrameInfo model = model::parse_frame_header(buffer.data(), n, &reference);
  model::expect_same_record(library, model, n, "locator with reference");
  buffer.expect_unchanged(data + kControlBytes, "locator with reference");
  expect_stable_with_more_data(data + kControlBytes, size - kControlBytes, &reference, library,
                               "locator with reference, prefix");
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
