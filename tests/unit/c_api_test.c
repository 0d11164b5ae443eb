/* The public header from C (built as C99 with -pedantic): every function is
 * called and every table read, with results checked, so that a header or
 * linkage fault in C shows up here. Exits non-zero on the first mismatch. */
#include <stdio.h>
#include <string.h>

#include "mpaframe.h"
/* What the header leaves defined, checked right after it. */
#include "header_leaks.h"

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

int main(void) {
  /* Two MPEG-1 Layer II frames, 32 kbit/s, 48000 Hz (96 bytes each), and the
   * next header. */
  static uint8_t stream[196];
  const uint8_t header[4] = {0xFF, 0xFD, 0x14, 0x00};
  const uint8_t id3[10] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 2, 1};
  Mp3FrameInfo info;
  Mp3FrameInfo reference;
  Mp3ParserState state;

  memcpy(stream, header, 4);
  memcpy(stream + 96, header, 4);
  memcpy(stream + 192, header, 4);

  CHECK(mp3_bit_rate[14 * 6 + 0] == 448);
  CHECK(mp3_bit_rate[1 * 6 + 4] == 8);
  CHECK(sampling_rate[1 * 3 + 0] == 48000);
  CHECK(sampling_rate[2 * 3 + 2] == 8000);
  CHECK(sample_per_frame[2 * 3 + 1] == 576);
  CHECK(lay3_side_info_size[1 * 3 + 0] == 17);
  CHECK(sizeof(Mp3FrameInfo) == 156);
  CHECK(sizeof(Mp3ParserState) == 188);

  CHECK(mp3_check_next_frame_header(header, 0, 2, 48000) == 0);
  CHECK(mp3_check_next_frame_header(header, 0, 3, 48000) == 1);
  CHECK(mp3_parser_get_id3_v2_size(id3) == 257 + 20);

  info = mp3_parser_parse_frame_header(stream, (int32_t)sizeof stream, NULL);
  CHECK(info.need_more_data == 0);
  CHECK(info.frame_offset == 0);
  CHECK(info.frame_length == 96);
  CHECK(info.bit_rate == 32);
  CHECK(info.sample_rate == 48000);
  CHECK(info.samples_per_frame == 1152);
  CHECK(info.layer == 2 && info.version == 0);

  memset(&reference, 0, sizeof reference);
  reference.version = 0;
  reference.layer = 2;
  reference.sample_rate = 48000;
  info = mp3_parser_parse_frame_header(stream + 192, 4, &reference);
  CHECK(info.need_more_data == 0 && info.frame_offset == 0);

  CHECK(Mp3ParserFileHeader(&state, stream, (int32_t)sizeof stream) == 0);
  CHECK(state.payload_offset == 4 && state.constant_bit_rate == 1);
  CHECK(Mp3ParserFrame(&state, stream, (int32_t)sizeof stream) == 0);
  CHECK(state.frame_found == 1 && state.frame_count == 1);
  CHECK(state.payload_offset == 4 && state.payload_length == 92);
  CHECK(state.first_frame.frame_length == 96);
  CHECK(Mp3ParserFrame(&state, stream + 96, 100) == 0);
  CHECK(state.frame_found == 1 && state.frame_count == 2);

  return failures == 0 ? 0 : 1;
}
