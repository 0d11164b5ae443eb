// The four exported tables against the rows of ISO/IEC 11172-3 (MPEG-1) and
// ISO/IEC 13818-3 (lower sampling frequencies), written out again here by
// layer rather than in the library's row-after-row layout.
#include <gtest/gtest.h>

#include "mpaframe.h"

namespace {

// kbit/s by bit-rate index 0..15; 0 free format, 999 the bad index 15.
const int kMpeg1Layer1[16] = {0,   32,  64,  96,  128, 160, 192, 224,
                              256, 288, 320, 352, 384, 416, 448, 999};
const int kMpeg1Layer2[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                              128, 160, 192, 224, 256, 320, 384, 999};
const int kMpeg1Layer3[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                              112, 128, 160, 192, 224, 256, 320, 999};
const int kLsfLayer1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 999};
const int kLsfLayer23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 999};

TEST(Tables, BitRateColumnsAreTheIsoRows) {
  const int *columns[6] = {kMpeg1Layer1, kMpeg1Layer2, kMpeg1Layer3,
                           kLsfLayer1,   kLsfLayer23,  kLsfLayer23};
  for (int index = 0; index < 16; ++index) {
    for (int column = 0; column < 6; ++column) {
      // The table is flat, six columns to a row: index 9, column 2 is entry 9 * 6 + 2 = 56, 128
      // kbit/s.
      EXPECT_EQ(mp3_bit_rate[index * 6 + column], columns[column][index])
          << "index " << index << " column " << column;
    }
  }
}

// Rows written in the table's own order, independent of the column lists above.
TEST(Tables, BitRateSpotRows) {
  const int16_t row1[6] = {32, 32, 32, 32, 8, 8};
  const int16_t row14[6] = {448, 384, 320, 256, 160, 160};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(mp3_bit_rate[0 * 6 + c], 0);
    EXPECT_EQ(mp3_bit_rate[1 * 6 + c], row1[c]);
    EXPECT_EQ(mp3_bit_rate[14 * 6 + c], row14[c]);
    EXPECT_EQ(mp3_bit_rate[15 * 6 + c], 999);
  }
  // The loops stop at entry 95, so only this notices extra rows.
  EXPECT_EQ(sizeof mp3_bit_rate, 96 * sizeof(int16_t));
}

TEST(Tables, SamplingRates) {
  // Three versions per rate index: entry 1 * 3 + 1 = 4 is 24000. The reserved index 3 gives 99999
  // throughout.
  const int32_t expected[12] = {44100, 22050, 11025, 48000, 24000, 12000,
                                32000, 16000, 8000,  99999, 99999, 99999};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sampling_rate[i], expected[i]) << i;
  EXPECT_EQ(sizeof sampling_rate, 12 * sizeof(int32_t));
}

TEST(Tables, SamplesPerFrame) {
  // Three versions per layer: Layer III, version 1 is entry 2 * 3 + 1 = 7, 576 samples.
  const int32_t expected[9] = {384, 384, 384, 1152, 1152, 1152, 1152, 576, 576};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sample_per_frame[i], expected[i]) << i;
  EXPECT_EQ(sizeof sample_per_frame, 9 * sizeof(int32_t));
}

TEST(Tables, Layer3SideInfoSize) {
  // Two-channel sizes for the three versions, then mono: MPEG-1 mono is entry 3, 17 bytes.
  const int32_t expected[6] = {32, 17, 17, 17, 9, 9};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lay3_side_info_size[i], expected[i]) << i;
  EXPECT_EQ(sizeof lay3_side_info_size, 6 * sizeof(int32_t));
}

}  // namespace
