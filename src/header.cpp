// Frame header tables and the agreement test of a following header.
#include "internal.h"

// ISO/IEC 11172-3 (columns 0-2, Layers I-III) and the lower sampling
// frequencies of ISO/IEC 13818-3 (columns 3-5; Layers II and III share rates).
const int16_t mp3_bit_rate[96] = {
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

const int32_t sampling_rate[12] = {
    44100, 22050, 11025,  //
    48000, 24000, 12000,  //
    32000, 16000, 8000,   //
    99999, 99999, 99999,  // reserved
};

const int32_t sample_per_frame[9] = {
    384,  384, 384,  // Layer I
    1152, 1152, 1152,  // Layer II
    1152, 576, 576,  // Layer III
};

const int32_t lay3_side_info_size[6] = {
    32, 17, 17,  // two channels
    17, 9,  9,   // one channel
};

int32_t mp3_check_next_frame_header(const uint8_t *header, int32_t version, int32_t layer,
                                    int32_t sample_rate) {
  using namespace mpaframe;
  if (!has_sync(header)) return 1;
  const int32_t header_ver = header_version(header[1]);
  if (header_ver != version) return 1;
  if (header_layer(header[1]) != layer) return 1;
  if (header_sample_rate(header[2], header_ver) != sample_rate) return 1;
  return 0;
}
