/* The reader's public header from C99 with -pedantic: the example loop of
 * the header over a small stream, every function called, results checked.
 * Exits non-zero on the first mismatch. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpaframe_stream.h"

/* Feeds one reader a small stream held in memory, checks the events it returns, then queries the
   finished pass for a seek and its index. The same bytes then serve as bad input to the index
   loaders, and a tag frame is written and read back. The order matters: the approximate seek is
   refused before the pass and answered after it. Each failed check adds to one shared count, which
   decides the exit status. */
static int failures = 0;

/* A failed check is printed and counted, and the run goes on. The do/while makes the macro one
   statement, so it can stand in an unbraced if or else. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* Six MPEG-1 Layer II frames, 32 kbit/s, 48000 Hz: 96 bytes each. */
static uint8_t stream[6 * 96];

int main(void) {
  const uint8_t header[4] = {0xFF, 0xFD, 0x14, 0x00};
  void *memory = malloc(mpafs_reader_size());
  mpafs_reader *reader;
  mpafs_event event;
  mpafs_index_info info;
  uint64_t offset = 0;
  uint64_t saved = 0;
  uint32_t method = 0;
  size_t fed = 0;
  int frames = 0, ended = 0;
  int i;

  /* Only the headers are written; the other 92 bytes of each frame stay zero from static storage.
     Length: 144 x 32000 / 48000 = 96. */
  for (i = 0; i < 6; ++i) memcpy(stream + 96 * i, header, 4);
  CHECK(memory != NULL);
  CHECK(mpafs_reader_init(memory, 16, 0, &reader) == MPAFS_E_MEMORY && reader == NULL);
  CHECK(mpafs_reader_init(memory, mpafs_reader_size(), MPAFS_FLAG_INDEX, &reader) == MPAFS_OK);
  CHECK(reader != NULL);
  CHECK(mpafs_reader_approximate_seek(reader, 0, &offset, &method) == MPAFS_E_STATE);
  for (;;) {
    int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_NEED_INPUT) {
      /* In pieces of 50 bytes, then the end. */
      size_t n = sizeof stream - fed < 50 ? sizeof stream - fed : 50;
      /* 576 bytes go in as eleven pieces of 50 and one of 26. After that n is 0 and the end is
         signalled instead, since the reader refuses an empty chunk. */
      if (n > 0) {
        CHECK(mpafs_reader_input(reader, stream + fed, n) == 0);
        fed += n;
      } else {
        CHECK(mpafs_reader_end_input(reader) == 0);
      }
      continue;
    }
    if (got != MPAFS_EVENT) {
      CHECK(got == MPAFS_DONE);
      break;
    }
    if (event.type == MPAFS_EVENT_FRAME) {
      /* frames is not yet incremented, so it is this frame's index: the third is expected at 192. */
      CHECK(event.offset == 96u * (uint64_t)frames);
      CHECK(event.length == 96);
      CHECK(event.u.frame.bit_rate == 32 && event.u.frame.sample_rate == 48000);
      ++frames;
    }
    if (event.type == MPAFS_EVENT_END) {
      ended = 1;
      CHECK(event.u.end.totals.audio_frames == 6);
      CHECK(event.u.end.totals.samples == 6 * 1152);
      CHECK(event.u.end.input_bytes == sizeof stream);
    }
  }
  CHECK(frames == 6 && ended);
  CHECK(mpafs_reader_approximate_seek(reader, 1152, &offset, &method) == MPAFS_OK);
  /* Sample 1152 is the first of the second frame, which starts at byte 96. */
  CHECK(offset == 96 && method == MPAFS_SEEK_CBR);
  CHECK(mpafs_reader_index_info(reader, &info) == 0);
  CHECK(info.audio_frames == 6 && info.sample_rate == 48000 && info.layer == 2);
  CHECK(mpafs_reader_seek_to(reader, 0) == MPAFS_E_STATE);
  CHECK(mpafs_index_saved_size(0) > 0);
  CHECK(strlen(mpafs_result_text(MPAFS_E_PAST_END)) > 0);
  CHECK(mpafs_index_load(stream, 10, &info, NULL, 0) < 0);
  /* These values were filled in by mpafs_reader_index_info, so the failed load must have left them
     in place. */
  CHECK(info.segments == 1 && info.gapless == 0);
  CHECK(mpafs_index_peek(stream, sizeof stream, &saved) == MPAFS_E_INDEX_FORMAT);
  CHECK(mpafs_index_size_limit(sizeof stream) >= mpafs_index_saved_size(info.entries));
  CHECK(strcmp(mpafs_result_text(MPAFS_E_INDEX_MISMATCH), mpafs_result_text(MPAFS_E_STATE)) != 0);
  {
    /* A tag frame for one MPEG-1 Layer III frame of 417 bytes at 44100 Hz,
     * joint stereo, at the lowest bit rate that holds it; read back. */
    static uint8_t tag_frame[MPAFS_TAG_FRAME_MAX];
    const uint64_t offsets[1] = {0};
    mpafs_tag_params params;
    size_t written = 0;
    memset(&params, 0, sizeof params);
    params.header[0] = 0xFF;
    params.header[1] = 0xFB;
    params.header[2] = 0x00;
    params.header[3] = 0x40;
    params.kind = MPAFS_TAG_XING;
    params.frames = 1;
    params.audio_bytes = 417;
    params.offset_stride = 1;
    params.music_crc = mpafs_tag_music_crc(0, stream, 417);
    CHECK(mpafs_tag_write(&params, offsets, 1, tag_frame, sizeof tag_frame, &written) == 0);
    /* The 192 bytes exceed the 182 of a 56 kbit/s frame (144 x 56000 / 44100); 64 kbit/s gives
       208. */
    CHECK(written == 208); /* 64 kbit/s: 4 + 32 + 120 + 36 bytes do not fit in 56 */
    /* Cleared so that the values checked next can only come from the tag frame. */
    memset(&params, 0, sizeof params);
    CHECK(mpafs_tag_read(tag_frame, written, &params) == MPAFS_TAG_XING);
    CHECK(params.frames == 1 && params.audio_bytes == 417 && params.has_lame == 1);
    CHECK(memcmp(params.lame, "Lavf", 4) == 0);
    CHECK(mpafs_tag_read(stream, 96, &params) == 0);
  }
  free(memory);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
