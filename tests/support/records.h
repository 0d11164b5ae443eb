// Small GoogleTest helpers on the library's records: a reference record with
// the three fields the locator reads, and the check of the state "nothing
// found" (frame_offset equal to the size, every other field zero).
// Header-only.
#ifndef MPAFRAME_TESTS_SUPPORT_RECORDS_H
#define MPAFRAME_TESTS_SUPPORT_RECORDS_H

#include <gtest/gtest.h>
#include <string.h>

#include "mpaframe.h"

namespace mpaframe::test {

inline Mp3FrameInfo reference_record(int32_t version, int32_t layer, int32_t sample_rate) {
  Mp3FrameInfo reference;
  memset(&reference, 0, sizeof reference);
  reference.version = version;
  reference.layer = layer;
  reference.sample_rate = sample_rate;
  return reference;
}

inline bool has_zero_toc(const Mp3FrameInfo &info) {
  for (uint8_t b : info.toc)
    if (b != 0) return false;
  return true;
}

inline void expect_nothing_found(const Mp3FrameInfo &info, int32_t size) {
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, size);
  EXPECT_EQ(info.frame_length, 0);
  EXPECT_EQ(info.bit_rate, 0);
  EXPECT_EQ(info.sample_rate, 0);
  EXPECT_EQ(info.samples_per_frame, 0);
  EXPECT_EQ(info.layer, 0);
  EXPECT_EQ(info.version, 0);
  EXPECT_EQ(info.total_frames, 0);
  EXPECT_EQ(info.total_bytes, 0);
  EXPECT_EQ(info.has_xing, 0);
  EXPECT_EQ(info.has_vbri, 0);
  EXPECT_EQ(info.reserved_a, 0);
  EXPECT_EQ(info.reserved_b, 0);
  EXPECT_TRUE(has_zero_toc(info));
}

// What a header gives, as the record of a frame or candidate carries it.
struct HeaderFields {
  int32_t frame_length, version, layer, bit_rate, sample_rate, samples_per_frame;
};

inline void expect_header_fields(const Mp3FrameInfo &info, const HeaderFields &e) {
  EXPECT_EQ(info.frame_length, e.frame_length);
  EXPECT_EQ(info.version, e.version);
  EXPECT_EQ(info.layer, e.layer);
  EXPECT_EQ(info.bit_rate, e.bit_rate);
  EXPECT_EQ(info.sample_rate, e.sample_rate);
  EXPECT_EQ(info.samples_per_frame, e.samples_per_frame);
}

}  // namespace mpaframe::test

#endif  // MPAFRAME_TESTS_SUPPORT_RECORDS_H
