/* The minimp3 peer: its frame sync, reached through mp3dec_decode_frame with
 * no pcm buffer (the frame is found and described, nothing is decoded). The
 * header is compiled in from outside the tree (MPAFRAME_MINIMP3_DIR); this is
 * the one translation unit that holds its implementation. */
#include <stddef.h>
#include <stdint.h>

#define MINIMP3_IMPLEMENTATION
#include "minimp3.h"

uint64_t mpaframe_bench_walk_minimp3(const uint8_t *data, size_t size);

/* Each call skips junk and reports the bytes it used in frame_bytes; a call
 * that uses none has reached the end. Frames are the calls that give samples. */
uint64_t mpaframe_bench_walk_minimp3(const uint8_t *data, size_t size) {
  mp3dec_t decoder;
  mp3dec_frame_info_t info;
  uint64_t frames = 0;
  size_t pos = 0;
  mp3dec_init(&decoder);
  while (pos < size) {
    const int samples = mp3dec_decode_frame(&decoder, data + pos, (int)(size - pos), NULL, &info);
    if (info.frame_bytes <= 0) break;
    pos += (size_t)info.frame_bytes;
    if (samples > 0) ++frames;
  }
  return frames;
}
