/* A C99 host of the installed stream reader: hands it a stream made in
 * memory (an ID3v2 tag, then five MPEG-1 Layer III frames at 128 kbit/s,
 * 44100 Hz, then an ID3v1 tag) a few bytes at a time, and checks the events.
 * Exit status 0 when all agree. */
#include <mpaframe_stream.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
  kTagSize = 20,
  kFrameSize = 417,
  kFrames = 5,
  kId3v1Size = 128,
  kStreamSize = kTagSize + kFrames * kFrameSize + kId3v1Size,
  kChunk = 100
};

static int failures;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "consumer_stream: %s\n", what);
    ++failures;
  }
}

/* ID3v2.4 header with 10 bytes of tag body; frames with header FF FB 90 00
 * (MPEG-1, Layer III, no CRC, 128 kbit/s, 44100 Hz, no padding, stereo) and
 * zero bytes, so no VBR tag; "TAG" and zeros for the ID3v1 tag. */
static void make_stream(uint8_t *stream) {
  static const uint8_t id3[10] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  static const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
  int i;
  memset(stream, 0, kStreamSize);
  memcpy(stream, id3, sizeof id3);
  for (i = 0; i < kFrames; ++i) memcpy(stream + kTagSize + i * kFrameSize, header, sizeof header);
  memcpy(stream + kTagSize + kFrames * kFrameSize, "TAG", 3);
}

int main(void) {
  static uint8_t stream[kStreamSize];
  void *memory = malloc(mpafs_reader_size());
  mpafs_reader *reader;
  mpafs_event event;
  size_t position = 0;
  int frames = 0, id3v2 = 0, trailing = 0, ends = 0;
  int32_t got;

  make_stream(stream);
  expect(MPAFS_ABI_VERSION == 1, "ABI version macro");
  expect(sizeof(mpafs_event) == 216 && sizeof(mpafs_frame) == 72, "record sizes");
  expect(mpafs_reader_init(memory, mpafs_reader_size(), 0, &reader) == MPAFS_OK,
         "reader set up in its block");
  if (reader == NULL) return 1;
  for (;;) {
    got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_NEED_INPUT) {
      const size_t left = kStreamSize - position;
      const size_t take = left < kChunk ? left : kChunk;
      if (take > 0) {
        mpafs_reader_input(reader, stream + position, take);
        position += take;
      } else {
        mpafs_reader_end_input(reader);
      }
      continue;
    }
    if (got != MPAFS_EVENT) break;
    if (event.type == MPAFS_EVENT_ID3V2) id3v2 += event.offset == 0 && event.length == kTagSize;
    if (event.type == MPAFS_EVENT_FRAME) {
      expect(
          event.offset == (uint64_t)(kTagSize + frames * kFrameSize) && event.length == kFrameSize,
          "frame place");
      expect(event.u.frame.bit_rate == 128 && event.u.frame.sample_rate == 44100 &&
                 event.u.frame.samples_per_frame == 1152 && event.u.frame.layer == 3,
             "frame description");
      ++frames;
    }
    if (event.type == MPAFS_EVENT_TRAILING_TAG) {
      trailing += event.u.trailing_tag.kind == MPAFS_TRAILING_ID3V1 && event.length == kId3v1Size;
    }
    if (event.type == MPAFS_EVENT_END) {
      ++ends;
      expect(event.u.end.totals.audio_frames == kFrames &&
                 event.u.end.totals.samples == kFrames * 1152 &&
                 event.u.end.totals.constant_bit_rate == 1,
             "totals");
      expect(event.u.end.input_bytes == kStreamSize && event.u.end.id3v2_bytes == kTagSize &&
                 event.u.end.trailing_bytes == kId3v1Size,
             "end of input");
    }
  }
  expect(got == MPAFS_DONE, mpafs_result_text(got));
  expect(frames == kFrames && id3v2 == 1 && trailing == 1 && ends == 1, "events");
  free(memory);

  printf("consumer_stream: %d frames, %s\n", frames, failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
