// mp3_parser_get_id3_v2_size: the length of a leading ID3v2 tag from its
// ten-byte header ("ID3", 2 version bytes, flags, four size bytes of seven
// bits each). Every buffer is exactly ten bytes with guard pages on both sides.
#include <gtest/gtest.h>

#include <ostream>

#include "mpaframe.h"
#include "support/guarded_buffer.h"

namespace {

using mpaframe::test::GuardedBuffer;

struct Id3Case {
  const char *name;
  uint8_t bytes[10];
  int32_t expected;
};
// Test names carry the case; no byte dump of the parameter.
void PrintTo(const Id3Case &c, std::ostream *os) { *os << c.name; }

const Id3Case kCases[] = {
    {"empty_tag", {'I', 'D', '3', 4, 0, 0x00, 0, 0, 0, 0}, 10},
    {"footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 0}, 20},
    {"size_257", {'I', 'D', '3', 3, 0, 0x00, 0, 0, 2, 1}, 267},
    {"largest_well_formed", {'I', 'D', '3', 4, 0, 0x00, 0x7F, 0x7F, 0x7F, 0x7F}, 268435455 + 10},
    {"largest_with_footer", {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}, 268435455 + 20},
    {"top_bit_counts_whole", {'I', 'D', '3', 4, 0, 0x00, 0, 0, 0, 0x80}, 138},
    // 0xFF << 21 + 0xFF << 14 + 0xFF << 7 + 0xFF = 538984575
    {"all_bits_set", {'I', 'D', '3', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 538984575 + 20},
    {"each_byte_weight", {'I', 'D', '3', 2, 0, 0x00, 1, 1, 1, 1}, 2097152 + 16384 + 128 + 1 + 10},
    {"unsync_flag", {'I', 'D', '3', 4, 0, 0x80, 0, 0, 0, 5}, 15},
    {"extended_header_flag", {'I', 'D', '3', 4, 0, 0x40, 0, 0, 0, 5}, 15},
    {"experimental_flag", {'I', 'D', '3', 4, 0, 0x20, 0, 0, 0, 5}, 15},
    {"low_flag_bits", {'I', 'D', '3', 4, 0, 0x0F, 0, 0, 0, 5}, 15},
    {"all_flags", {'I', 'D', '3', 4, 0, 0xFF, 0, 0, 0, 5}, 25},
    {"any_version", {'I', 'D', '3', 0xFF, 0xFF, 0x00, 0, 0, 1, 0}, 138},
    {"frame_header", {0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0, 0, 0}, 0},
    {"lower_case", {'i', 'd', '3', 4, 0, 0x00, 0, 0, 0, 0}, 0},
    {"id2", {'I', 'D', '2', 4, 0, 0x00, 0, 0, 0, 0}, 0},
    {"id3v1_tag", {'T', 'A', 'G', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}, 0},
    {"footer_identifier", {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0}, 0},
    {"zeros", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
};

class Id3v2 : public testing::TestWithParam<Id3Case> {};

TEST_P(Id3v2, Size) {
  const Id3Case &c = GetParam();
  const GuardedBuffer after(c.bytes, 10, GuardedBuffer::Guard::kAfter);
  EXPECT_EQ(mp3_parser_get_id3_v2_size(after.data()), c.expected);
  const GuardedBuffer before(c.bytes, 10, GuardedBuffer::Guard::kBefore);
  EXPECT_EQ(mp3_parser_get_id3_v2_size(before.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Id3v2, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Id3Case> &i) { return i.param.name; });

}  // namespace
