// Frame header tables, the table of decoded headers built from them, and the
// agreement test of a following header.
#include "header_decoding.h"

// The exported tables are defined constexpr (their declarations in the public
// header are plain extern const) so that the decoded-header table below can be
// computed from them at compile time: one source for every value, and no
// constructor to run.

// ISO/IEC 11172-3 (columns 0-2, Layers I-III) and the lower sampling
// frequencies of ISO/IEC 13818-3 (columns 3-5; Layers II and III share rates).
constexpr int16_t mp3_bit_rate[96] = {
    0,   0,   0,   0,   0,   0,    // free format
    32,  32,  32,  32,  8,   8,    //
    64,  48,  40,  48,  16,  16,   //
    96,  56,  48,  56,  24,  24,   //
    128, 64,  56,  64,  32,  32,   //
    160, 80,  64,  80,  40,  40,   //
    192, 96,  80,  96,  48,  48,   //
    224, 112, 96,  112, 56,  56,   //
    256, 128, 112, 128, 64,  64,   //
    288, 160, 128, 144, 80,  80,   //
    320, 192, 160, 160, 96,  96,   //
    352, 224, 192, 176, 112, 112,  //
    384, 256, 224, 192, 128, 128,  //
    416, 320, 256, 224, 144, 144,  //
    448, 384, 320, 256, 160, 160,  //
    999, 999, 999, 999, 999, 999,  // bad
};

constexpr int32_t sampling_rate[12] = {
    44100, 22050, 11025,  //
    48000, 24000, 12000,  //
    32000, 16000, 8000,   //
    99999, 99999, 99999,  // reserved
};

constexpr int32_t sample_per_frame[9] = {
    384,  384,  384,   // Layer I
    1152, 1152, 1152,  // Layer II
    1152, 576,  576,   // Layer III
};

constexpr int32_t lay3_side_info_size[6] = {
    32, 17, 17,  // two channels
    17, 9,  9,   // one channel
};

namespace mpaframe {
namespace {

// The entry for b1 bits 4-1 and b2 bits 7-2 as packed in the table index, by
// the rules of the header: version and layer from b1, then the acceptance
// tests (a layer, a bit rate neither free format nor bad, a sampling rate not
// reserved), then the lookups and the frame length without padding.
constexpr HeaderEntry make_entry(int32_t index) {
  const uint8_t b1 = static_cast<uint8_t>(0xE0 | ((index >> 6) << 1));
  const uint8_t b2 = static_cast<uint8_t>((index & 0x3F) << 2);
  HeaderEntry entry{kNotAcceptable, {0, 0}, 0, 0, {0, 0}, {0, 0}};
  const int32_t layer = header_layer(b1);
  if (layer > 3) return entry;
  const int32_t version = header_version(b1);
  // Bit rate: b2 bits 7-4, column by version and layer.
  const int32_t column = version == 0 ? layer - 1 : layer + 2;
  const int32_t bit_rate = mp3_bit_rate[(b2 >> 4) * 6 + column];
  if (bit_rate == 0 || bit_rate > kMaxBitRate) return entry;
  // Sampling rate: b2 bits 3-2.
  const int32_t sample_rate = sampling_rate[((b2 >> 2) & 3) * 3 + version];
  if (sample_rate > kMaxSampleRate) return entry;
  const int32_t samples = sample_per_frame[(layer - 1) * 3 + version];
  entry.key = header_key(version, layer, sample_rate);
  for (int32_t padding = 0; padding < 2; ++padding)
    entry.length[padding] =
        static_cast<uint16_t>(frame_length(layer, bit_rate, sample_rate, samples, padding));
  entry.bit_rate = static_cast<uint16_t>(bit_rate);
  entry.samples_per_frame = static_cast<uint16_t>(samples);
  for (int32_t mono = 0; mono < 2; ++mono) {
    const int32_t side_info = lay3_side_info_size[mono * 3 + version];
    entry.tag_offset[mono] = static_cast<uint8_t>(layer == 3 ? tag_offset_behind(side_info) : 0);
    entry.tag_need[mono] =
        static_cast<uint8_t>(layer == 3 ? tag_need_behind(side_info) : kHeaderSize);
  }
  return entry;
}

constexpr HeaderTable make_header_table() {
  HeaderTable table{};
  for (int32_t i = 0; i < kHeaderEntries; ++i) table.entries[i] = make_entry(i);
  return table;
}

}  // namespace

constexpr HeaderTable kHeaderTable = make_header_table();

constexpr int32_t longest_frame() {
  int32_t longest = 0;
  for (const HeaderEntry &entry : kHeaderTable.entries)
    if (entry.length[1] > longest) longest = entry.length[1];
  return longest;
}
static_assert(longest_frame() == kMaxFrameLength, "kMaxFrameLength is the table's longest frame");

// The table gives the lengths of the format's examples: MPEG-1 Layer III
// 128 kbit/s 44100 Hz (417, 418 padded), MPEG-1 Layer I 32 kbit/s 44100 Hz
// (32, 36 padded), MPEG-2.5 Layer III 8 kbit/s 8000 Hz (72).
static_assert(kHeaderTable.entries[header_index(0xFB, 0x90)].length[0] == 417, "");
static_assert(kHeaderTable.entries[header_index(0xFB, 0x90)].length[1] == 418, "");
static_assert(kHeaderTable.entries[header_index(0xFF, 0x10)].length[0] == 32, "");
static_assert(kHeaderTable.entries[header_index(0xFF, 0x10)].length[1] == 36, "");
static_assert(kHeaderTable.entries[header_index(0xE3, 0x18)].length[0] == 72, "");
// Tag places: MPEG-1 Layer III 36 bytes on (152 needed), 21 single channel;
// MPEG-2.5 13 single channel; Layer I none.
static_assert(kHeaderTable.entries[header_index(0xFB, 0x90)].tag_offset[0] == 36, "");
static_assert(kHeaderTable.entries[header_index(0xFB, 0x90)].tag_need[0] == 152, "");
static_assert(kHeaderTable.entries[header_index(0xFB, 0x90)].tag_offset[1] == 21, "");
static_assert(kHeaderTable.entries[header_index(0xE3, 0x18)].tag_offset[1] == 13, "");
static_assert(kHeaderTable.entries[header_index(0xFF, 0x10)].tag_offset[0] == 0, "");
static_assert(kHeaderTable.entries[header_index(0xFF, 0x10)].tag_need[0] == 4, "");
static_assert(kHeaderTable.entries[header_index(0xFB, 0x00)].key == kNotAcceptable, "free format");
static_assert(kHeaderTable.entries[header_index(0xFB, 0xF0)].key == kNotAcceptable, "bad bit rate");
static_assert(kHeaderTable.entries[header_index(0xFB, 0x9C)].key == kNotAcceptable,
              "reserved rate");
static_assert(kHeaderTable.entries[header_index(0xF9, 0x90)].key == kNotAcceptable, "layer code 0");

}  // namespace mpaframe

int32_t mp3_check_next_frame_header(const uint8_t *header, int32_t version, int32_t layer,
                                    int32_t sample_rate) {
  return mpaframe::next_header_disagrees(header, version, layer, sample_rate);
}
