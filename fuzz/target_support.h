// Helpers shared by the fuzz targets: exact-size heap copies (so that
// AddressSanitizer sees the first byte past the end as out of bounds), call
// arguments taken from input bytes, and the check that a decision taken on a
// prefix holds when more data follows. The comparison with the model is in
// model/compare.h.
#ifndef MPAFRAME_FUZZ_TARGET_SUPPORT_H
#define MPAFRAME_FUZZ_TARGET_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include "mpaframe.h"

namespace mpaframe {
namespace fuzz {

// Owns a heap block of exactly size bytes holding a copy of data. A size of
// 0 still gets its own (empty) allocation, so any read through it is caught.
class HeapBytes {
 public:
  HeapBytes(const uint8_t *data, size_t size);
  ~HeapBytes();
  HeapBytes(const HeapBytes &) = delete;
  HeapBytes &operator=(const HeapBytes &) = delete;
  const uint8_t *data() const { return bytes_; }
  size_t size() const { return size_; }
  // Aborts when the bytes no longer equal data: the library must not write
  // the buffers it is given.
  void expect_unchanged(const uint8_t *data, const char *what) const;

 private:
  uint8_t *bytes_;
  size_t size_;
};

// The largest buffer the targets pass: sizes are signed 32-bit in the
// interface, and fuzz inputs are far smaller anyway.
int32_t buffer_size(size_t size);

// A sampling rate to pass as an argument or reference, chosen by one input
// byte: below 0xF0, the rate of index byte % 4 for version index version
// (0 to 3; 3 is no version and takes the MPEG-1 column, index 3 gives
// 99999); from 0xF0 on, the byte itself, which is no rate at all.
int32_t sample_rate_argument(uint8_t byte, int32_t version);

// A search that ends "accepted" or "more data needed" at offset p, or
// "nothing found", has decided every position before p (or every position
// it scanned) from bytes inside its buffer, so more data at the end cannot
// change those decisions. Checks this on a prefix of data (length taken from
// the input) against full, the library's record for all of data: an accepted
// frame stays accepted, identical; otherwise the full search ends no earlier.
// This is what lets a host that was told "more data needed" drop all but the
// last bytes of its window.
void expect_stable_with_more_data(const uint8_t *data, size_t size, const Mp3FrameInfo *reference,
                                  const Mp3FrameInfo &full, const char *what);

}  // namespace fuzz
}  // namespace mpaframe

#endif  // MPAFRAME_FUZZ_TARGET_SUPPORT_H
