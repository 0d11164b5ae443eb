// Frame header decoding, the frame length formula and
// mp3_check_next_frame_header.
//
// Decoding is internal, so it is seen through the frame locator: a header
// that agrees with a reference record is accepted on its own and its record
// gives every decoded field. Expected lengths are worked out by hand.
#include <gtest/gtest.h>

#include <ostream>

#include "mpaframe.h"
#include "support/guarded_buffer.h"
#include "support/mpeg_bytes.h"
#include "support/records.h"

namespace {

using mpaframe::test::GuardedBuffer;
using mpaframe::test::Header;

struct DecodeCase {
  const char *name;
  int version_code, layer, bit_rate_index, sample_rate_index, padding, channel_mode;
  // Expected record fields.
  int version, bit_rate, sample_rate, samples_per_frame, frame_length;
};
// Test names carry the case; no byte dump of the parameter.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

// Layer I: (12000 * kbit/s / Hz + padding) * 4.
// Layers II/III: (samples / 8) * kbit/s * 1000 / Hz + padding.
const DecodeCase kDecodeCases[] = {
    // 144 * 128000 / 44100 = 417.96
    {"mpeg1_l3_128k_44100", 3, 3, 9, 0, 0, 0, 0, 128, 44100, 1152, 417},
    {"mpeg1_l3_128k_44100_pad", 3, 3, 9, 0, 1, 0, 0, 128, 44100, 1152, 418},
    // 384000 / 44100 = 8.7 -> 8 slots
    {"mpeg1_l1_32k_44100", 3, 1, 1, 0, 0, 0, 0, 32, 44100, 384, 32},
    {"mpeg1_l1_32k_44100_pad", 3, 1, 1, 0, 1, 0, 0, 32, 44100, 384, 36},
    {"mpeg1_l2_384k_48000", 3, 2, 14, 1, 0, 0, 0, 384, 48000, 1152, 1152},
    {"mpeg2_l3_8k_24000", 2, 3, 1, 1, 0, 0, 1, 8, 24000, 576, 24},
    {"mpeg25_l3_8k_8000", 0, 3, 1, 2, 0, 0, 2, 8, 8000, 576, 72},
    // 12000 * 448 / 32000 = 168 slots
    {"mpeg1_l1_448k_32000", 3, 1, 14, 2, 0, 0, 0, 448, 32000, 384, 672},
    {"mpeg1_l3_320k_32000_pad", 3, 3, 14, 2, 1, 0, 0, 320, 32000, 1152, 1441},
    // single channel changes nothing in the length: 9216000 / 44100 = 208.98
    {"mpeg1_l3_64k_44100_mono", 3, 3, 5, 0, 0, 3, 0, 64, 44100, 1152, 208},
    {"mpeg2_l2_160k_16000", 2, 2, 14, 2, 0, 0, 1, 160, 16000, 1152, 1440},
    // 3072000 / 22050 = 139.3 -> (139 + 1) * 4
    {"mpeg2_l1_256k_22050_pad", 2, 1, 14, 0, 1, 0, 1, 256, 22050, 384, 560},
    // MPEG-2.5 Layer I: column 3, 384000 / 11025 = 34.8 -> 34 slots
    {"mpeg25_l1_32k_11025", 0, 1, 1, 0, 0, 0, 2, 32, 11025, 384, 136},
    {"mpeg25_l1_256k_12000", 0, 1, 14, 1, 0, 0, 2, 256, 12000, 384, 1024},
    // reserved version code: MPEG-2 columns everywhere
    {"reserved_l2_8k_24000", 1, 2, 1, 1, 0, 0, 1, 8, 24000, 1152, 48},
    {"reserved_l1_32k_22050", 1, 1, 1, 0, 0, 0, 1, 32, 22050, 384, 68},
    {"reserved_l3_160k_16000", 1, 3, 14, 2, 0, 2, 1, 160, 16000, 576, 720},
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, LocatorRecordDescribesTheHeader) {
  const DecodeCase &c = GetParam();
  Header h;
  h.version_code = c.version_code;
  h.layer = c.layer;
  h.bit_rate_index = c.bit_rate_index;
  h.sample_rate_index = c.sample_rate_index;
  h.padding = c.padding;
  h.channel_mode = c.channel_mode;
  const std::array<uint8_t, 4> header = mpaframe::test::header_bytes(h);
  // Layer III needs its tag area in the buffer: 4 + 32 + 116 at most.
  std::vector<uint8_t> bytes(header.begin(), header.end());
  if (c.layer == 3) mpaframe::test::append(&bytes, mpaframe::test::junk(148));
  const GuardedBuffer buffer(bytes);

  const Mp3FrameInfo reference =
      mpaframe::test::reference_record(c.version, c.layer, c.sample_rate);
  const Mp3FrameInfo info = mp3_parser_parse_frame_header(buffer.data(), buffer.size(), &reference);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, 0);
  mpaframe::test::expect_header_fields(
      info, {c.frame_length, c.version, c.layer, c.bit_rate, c.sample_rate, c.samples_per_frame});
  EXPECT_EQ(info.has_xing, 0);
  EXPECT_EQ(info.reserved_a, 0);
  EXPECT_EQ(info.reserved_b, 0);
  // The test helper's own length model agrees with the hand-worked figure.
  EXPECT_EQ(mpaframe::test::frame_bytes(h), c.frame_length);
}

INSTANTIATE_TEST_SUITE_P(Examples, Decode, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase> &i) { return i.param.name; });

// Headers the acceptance tests refuse: a reference matching their version,
// layer and sampling rate does not make them acceptable.
struct RefusedCase {
  const char *name;
  uint8_t b1, b2;
  int version, layer, sample_rate;
};
const RefusedCase kRefused[] = {
    {"free_format", 0xFB, 0x00, 0, 3, 44100},    // bit-rate index 0
    {"bad_bit_rate", 0xFB, 0xF0, 0, 3, 44100},   // index 15 reads 999
    {"reserved_rate", 0xFB, 0x9C, 0, 3, 99999},  // sampling-rate index 3
    {"layer_code_0", 0xF9, 0x90, 0, 4, 44100},   // layer 4
    {"mpeg2_free", 0xF3, 0x00, 1, 3, 22050},    {"mpeg25_l1_bad", 0xE7, 0xF0, 2, 1, 11025},
};

TEST(Decode, AcceptanceTestsRefuse) {
  for (const RefusedCase &c : kRefused) {
    std::vector<uint8_t> bytes = {0xFF, c.b1, c.b2, 0x00};
    mpaframe::test::append(&bytes, mpaframe::test::junk(160));
    const GuardedBuffer buffer(bytes);
    const Mp3FrameInfo reference =
        mpaframe::test::reference_record(c.version, c.layer, c.sample_rate);
    const Mp3FrameInfo info =
        mp3_parser_parse_frame_header(buffer.data(), buffer.size(), &reference);
    EXPECT_EQ(info.need_more_data, 0) << c.name;
    EXPECT_EQ(info.frame_offset, buffer.size()) << c.name;
  }
}

struct CheckCase {
  const char *name;
  uint8_t b0, b1, b2;
  int version, layer, sample_rate;
  int expected;  // 0: agrees
};
// Test names carry the case; no byte dump of the parameter.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

// b1 = 111 VV LL P: FB MPEG-1 L3, FD MPEG-1 L2, FF MPEG-1 L1, F3 MPEG-2 L3,
// E3/E2 MPEG-2.5 L3, EB/EA reserved-code L3, F9 MPEG-1 layer code 0.
const CheckCase kCheckCases[] = {
    {"agrees", 0xFF, 0xFB, 0x90, 0, 3, 44100, 0},
    {"sync_ff_e0_starts", 0xFF, 0xE2, 0x00, 2, 3, 11025, 0},
    {"sync_ff_ff_starts", 0xFF, 0xFF, 0x00, 0, 1, 44100, 0},
    {"no_sync_ff_df", 0xFF, 0xDF, 0x00, 0, 1, 44100, 1},
    {"no_sync_fe_ff", 0xFE, 0xFF, 0x00, 0, 1, 44100, 1},
    {"no_sync_00", 0x00, 0xFB, 0x90, 0, 3, 44100, 1},
    {"reserved_code_is_mpeg2", 0xFF, 0xEA, 0x04, 1, 3, 24000, 0},
    {"reserved_code_not_mpeg1", 0xFF, 0xEB, 0x04, 0, 3, 48000, 1},
    {"reserved_code_not_mpeg25", 0xFF, 0xEB, 0x04, 2, 3, 12000, 1},
    {"other_version", 0xFF, 0xF3, 0x90, 0, 3, 44100, 1},
    {"mpeg2_agrees", 0xFF, 0xF3, 0x90, 1, 3, 22050, 0},
    {"other_layer", 0xFF, 0xFD, 0x90, 0, 3, 44100, 1},
    {"layer_code_0_vs_1", 0xFF, 0xF9, 0x90, 0, 1, 44100, 1},
    {"layer_code_0_vs_2", 0xFF, 0xF9, 0x90, 0, 2, 44100, 1},
    {"layer_code_0_vs_3", 0xFF, 0xF9, 0x90, 0, 3, 44100, 1},
    {"other_rate", 0xFF, 0xFB, 0x94, 0, 3, 44100, 1},
    {"reserved_rate_vs_real", 0xFF, 0xFB, 0x9C, 0, 3, 44100, 1},
    {"rate_by_own_version", 0xFF, 0xFB, 0x98, 0, 3, 32000, 0},
    // Bit rate, padding and the private bit are not looked at.
    {"other_bit_rate", 0xFF, 0xFB, 0x10, 0, 3, 44100, 0},
    {"free_format_bit_rate", 0xFF, 0xFB, 0x00, 0, 3, 44100, 0},
    {"bad_bit_rate", 0xFF, 0xFB, 0xF0, 0, 3, 44100, 0},
    {"padding_private", 0xFF, 0xFB, 0x93, 0, 3, 44100, 0},
    {"protection_bit", 0xFF, 0xFA, 0x90, 0, 3, 44100, 0},
};

class Check : public testing::TestWithParam<CheckCase> {};

// Only three bytes exist: a fourth read faults behind them, an earlier one in
// front of them.
TEST_P(Check, VerdictFromThreeBytes) {
  const CheckCase &c = GetParam();
  const uint8_t bytes[3] = {c.b0, c.b1, c.b2};
  const GuardedBuffer after(bytes, 3, GuardedBuffer::Guard::kAfter);
  EXPECT_EQ(mp3_check_next_frame_header(after.data(), c.version, c.layer, c.sample_rate),
            c.expected);
  const GuardedBuffer before(bytes, 3, GuardedBuffer::Guard::kBefore);
  EXPECT_EQ(mp3_check_next_frame_header(before.data(), c.version, c.layer, c.sample_rate),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Check, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase> &i) { return i.param.name; });

// Channel mode sits in the fourth byte, which the check never reads; every
// mode gives the same verdict.
TEST(Check, ChannelModeIgnored) {
  for (int mode = 0; mode < 4; ++mode) {
    const Header h = mpaframe::test::make_header(0, 3, 9, 0, 0, mode);
    const std::array<uint8_t, 4> b = mpaframe::test::header_bytes(h);
    const GuardedBuffer buffer(b.data(), 3);
    EXPECT_EQ(mp3_check_next_frame_header(buffer.data(), 0, 3, 44100), 0) << mode;
  }
}

}  // namespace
