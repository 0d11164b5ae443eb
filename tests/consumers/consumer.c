/* A C99 host of the installed library: walks a stream made in memory (an
 * ID3v2 tag, then three MPEG-1 Layer III frames at 128 kbit/s, 44100 Hz) with
 * the stream parser and checks what it reports. Exit status 0 when all agree. */
#include <mpaframe.h>
#include <stdio.h>
#include <string.h>

enum {
  kTagSize = 20,
  kFrameSize = 417,
  kFrames = 3,
  kStreamSize = kTagSize + kFrames * kFrameSize
};

static int failures;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "consumer_c: %s\n", what);
    ++failures;
  }
}

/* ID3v2.4 header with 10 bytes of tag body, then frames with header FF FB 90 00
 * (MPEG-1, Layer III, no CRC, 128 kbit/s, 44100 Hz, no padding, stereo) and
 * zero bytes, so no VBR tag. */
static void make_stream(uint8_t *stream) {
  static const uint8_t id3[10] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  static const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
  int i;
  memset(stream, 0, kStreamSize);
  memcpy(stream, id3, sizeof id3);
  for (i = 0; i < kFrames; ++i) memcpy(stream + kTagSize + i * kFrameSize, header, sizeof header);
}

int main(void) {
  static uint8_t stream[kStreamSize];
  Mp3ParserState state;
  int32_t position;
  int frames = 0;

  make_stream(stream);
  expect(MPAFRAME_ABI_VERSION == 1, "ABI version macro");
  expect(sizeof(Mp3FrameInfo) == 156 && sizeof(Mp3ParserState) == 188, "record sizes");
  expect(mp3_bit_rate[14 * 6 + 0] == 448 && sampling_rate[1 * 3 + 2] == 12000, "tables");
  expect(mp3_parser_get_id3_v2_size(stream) == kTagSize, "ID3v2 size");
  expect(mp3_check_next_frame_header(stream + kTagSize, 0, 3, 44100) == 0, "header check");

  Mp3ParserFileHeader(&state, stream, kStreamSize);
  position = mp3_parser_get_id3_v2_size(stream);
  for (;;) {
    const int32_t left = kStreamSize - position;
    Mp3ParserFrame(&state, stream + position, left);
    if (!state.frame_found) {
      expect(state.payload_offset == left, "the end is reported as nothing found");
      break;
    }
    expect(state.payload_offset == 4 && state.payload_length == kFrameSize - 4, "frame place");
    expect(state.bit_rate == 128 && state.sample_rate == 44100 && state.samples_per_frame == 1152,
           "frame description");
    position += state.payload_offset + state.payload_length;
    ++frames;
  }
  expect(frames == kFrames && state.frame_count == kFrames, "frame count");
  expect(state.constant_bit_rate == 1 && state.first_frame.layer == 3, "stream summary");

  printf("consumer_c: %d frames, %d kbit/s, %d Hz, %s\n", frames, (int)state.first_frame.bit_rate,
         (int)state.first_frame.sample_rate, failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
