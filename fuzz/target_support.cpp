/*
 * Support code for fuzz targets: heap copies of exactly the input's size, so that a memory checker
 * can catch a read past the end, and conversion of raw sizes and bytes into arguments. The prefix
 * check uses both the copy and the size conversion to parse a shortened input, then holds the
 * result against the full parse.
 */
#include "target_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "compare.h"

namespace mpaframe {
namespace fuzz {

using model::fail;
using model::Outcome;

HeapBytes::HeapBytes(const uint8_t *data, size_t size)
    : bytes_(static_cast<uint8_t *>(malloc(size))), size_(size) {
  // malloc(0) gives a unique block with no readable byte, which is what an
  // empty buffer should be.
  if (bytes_ == nullptr) abort();
  // memcpy needs valid pointers even for zero bytes, so an empty input skips it.
  if (size != 0) memcpy(bytes_, data, size);
}

HeapBytes::~HeapBytes() { free(bytes_); }

void HeapBytes::expect_unchanged(const uint8_t *data, const char *what) const {
  if (size_ != 0 && memcmp(bytes_, data, size_) != 0) fail(what, "the input buffer was written");
}

int32_t buffer_size(size_t size) {
  const size_t limit = 0x7FFFFFFF;
  return static_cast<int32_t>(size < limit ? size : limit);
}

int32_t sample_rate_argument(uint8_t byte, int32_t version) {
  static const int32_t kRates[4][4] = {
      {44100, 22050, 11025, 44100},
      {48000, 24000, 12000, 48000},
      {32000, 16000, 8000, 32000},
      {99999, 99999, 99999, 99999},
  };
  // Bytes 240 to 255 pass through as rates absent from the table.
  if (byte >= 0xF0) return byte;
  // The mask keeps any version, even a negative one, inside the row.
  return kRates[byte % 4][version & 3];
}

void expect_stable_with_more_data(const uint8_t *data, size_t size, const Mp3FrameInfo *reference,
                                  const Mp3FrameInfo &full, const char *what) {
  if (size == 0) return;
  // The input picks its own cut, 0 to size inclusive: first byte 1, last 5, size 10 gives 261 % 11
  // = 8.
  const size_t cut = (size_t{data[0]} * 256 + data[size - 1]) % (size + 1);
  const HeapBytes prefix(data, cut);
  const int32_t n = buffer_size(cut);
  const Mp3FrameInfo part = mp3_parser_parse_frame_header(prefix.data(), n, reference);
  const Outcome outcome = model::outcome_of(part, n);
  bool stable = true;
  if (outcome == Outcome::kAccepted) {
    stable = memcmp(&part, &full, sizeof part) == 0;
  } else if (outcome == Outcome::kMoreData) {
    // The full parse may reject this candidate and move on, but never go back.
    stable = full.frame_offset >= part.frame_offset;
  } else if (n >= 4) {
    // With n = 100, starts 0 to 96 were ruled out, so the full parse must report 97 or later.
    stable = full.frame_offset > n - 4;
  }
  if (stable) return;
  fprintf(stderr, "%s: prefix of %d bytes of %zu\n", what, n, size);
  model::print_record("prefix", part);
  model::print_record("full", full);
  fail(what, "a decision taken on a prefix changed when more data followed");
}

}  // namespace fuzz
}  // namespace mpaframe
