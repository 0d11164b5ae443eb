// mp3_check_next_frame_header on exactly three bytes of their own, against
// the model.
//
// Input: the 3 header bytes, then the arguments:
//   byte 3: version index, modulo 4; byte 4: layer, modulo 5;
//   byte 5: sampling-rate index, modulo 4, looked up for the version; from
//           0xF0 on, the byte itself is the sampling rate.
//   With 12 more bytes after these, the three arguments are instead taken
//   raw from them as little-endian 32-bit integers.
#include <string.h>

#include "compare.h"
#include "model.h"
#include "target_support.h"

namespace mpaframe::fuzz {
namespace {

int32_t le32(const uint8_t *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

int one_input(const uint8_t *data, size_t size) {
  constexpr size_t kHeaderBytes = 3;
  constexpr size_t kArgumentBytes = 3;
  constexpr size_t kRawArgumentBytes = 12;
  if (size < kHeaderBytes + kArgumentBytes) return 0;
  const uint8_t *arguments = data + kHeaderBytes;
  int32_t version = arguments[0] % 4;
  int32_t layer = arguments[1] % 5;
  int32_t rate = sample_rate_argument(arguments[2], version);
  if (size >= kHeaderBytes + kArgumentBytes + kRawArgumentBytes) {
    const uint8_t *raw = arguments + kArgumentBytes;
    version = le32(raw);
    layer = le32(raw + 4);
    rate = le32(raw + 8);
  }
  const HeapBytes header(data, kHeaderBytes);
  const int32_t library = mp3_check_next_frame_header(header.data(), version, layer, rate);
  const int32_t model = model::check_next_frame_header(header.data(), version, layer, rate);
  if (library != model) model::fail("check next frame header", "verdict differs");
  header.expect_unchanged(data, "check next frame header");
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
