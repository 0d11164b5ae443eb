/*
 * Steps through a buffer of MPEG audio in several ways and returns a count, so that one input can
 * be compared across walkers. The library walks call the core parser at a moving position or pull
 * events from the stream reader; the two limits use only memchr or a precomputed length table.
 * Peers compiled in are wrapped to the same signature and listed in a table that callers scan by
 * name. Some walkers keep a static handle or block between calls, so calls to them must not
 * overlap; prepare_walkers belongs before any measured walk.
 */
#include "walkers.h"

#include <string.h>

#include "mpaframe.h"
#include "mpaframe_stream.h"

#if MPAFRAME_BENCH_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif
#if MPAFRAME_BENCH_HAVE_MPG123
#include <mpg123.h>
#include <sys/types.h>
#endif
#if MPAFRAME_BENCH_HAVE_MAD
#include <mad.h>
#endif
#if MPAFRAME_BENCH_HAVE_MINIMP3
extern "C" uint64_t mpaframe_bench_walk_minimp3(const uint8_t *data, size_t size);
#endif

namespace bench {

uint64_t walk_library(const uint8_t *data, size_t size_in) {
  const int32_t size = static_cast<int32_t>(size_in);
  uint64_t frames = 0;
  int32_t pos = 0;
  Mp3ParserState state;
  // The size call may read ten bytes, hence the guard. A tag reaching past the buffer leaves pos
  // at or beyond size, and the loop never starts.
  if (size >= 10) pos = mp3_parser_get_id3_v2_size(data);
  Mp3ParserFileHeader(&state, nullptr, 0);
  while (pos < size) {
    Mp3ParserFrame(&state, data + pos, size - pos);
    if (state.frame_found) {
      pos += state.payload_offset + state.payload_length;
      ++frames;
    } else if (state.payload_offset == 0) {
      // No frame and no bytes to skip means no progress; without this exit the loop would repeat
      // the same call forever.
      break;
    } else {
      pos += state.payload_offset;
    }
  }
  return frames;
}

// Drains events until the reader asks for input, then hands over the next chunk. With size 10 and
// chunk 4 the pieces are 4, 4 and 2 bytes, and the next request ends the input. A chunk of 0 would
// never advance.
uint64_t feed_reader(mpafs_reader *reader, const uint8_t *data, size_t size, size_t chunk) {
  uint64_t frames = 0;
  size_t position = 0;
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_EVENT) {
      frames += event.type == MPAFS_EVENT_FRAME;
      // Without FRAME events (MPAFS_FLAG_TOTALS_ONLY) the END event counts.
      if (event.type == MPAFS_EVENT_END && frames == 0) frames = event.u.end.totals.audio_frames;
      continue;
    }
    // Any other result, the normal end or an error, stops the walk with the frames counted so far.
    if (got != MPAFS_NEED_INPUT) return frames;
    if (position == size) {
      mpafs_reader_end_input(reader);
      continue;
    }
    const size_t take = size - position < chunk ? size - position : chunk;
    mpafs_reader_input(reader, data + position, take);
    position += take;
  }
}

uint64_t walk_reader(const uint8_t *data, size_t size) {
  // Words of uint64_t give the block its alignment; 8193 of them make 65544 bytes.
  static uint64_t block[(sizeof(uint64_t) + 65536) / sizeof(uint64_t)];
  if (mpafs_reader_size() > sizeof block) return 0;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block, sizeof block, 0, &reader);
  return feed_reader(reader, data, size, size);
}

uint64_t search_library(const uint8_t *data, size_t size) {
  Mp3ParserState state;
  uint64_t found = 0;
  size_t pos = 0;
  while (pos < size) {
    Mp3ParserFileHeader(&state, data + pos, static_cast<int32_t>(size - pos));
    Mp3ParserFrame(&state, data + pos, static_cast<int32_t>(size - pos));
    if (!state.frame_found) break;
    // payload_offset counts past the 4-byte header, so an offset of 104 puts the header at 100 and
    // the next search at 101.
    pos += static_cast<size_t>(state.payload_offset) - 4 + 1;
    ++found;
  }
  return found;
}

uint64_t walk_memchr(const uint8_t *data, size_t size) {
  uint64_t count = 0;
  const uint8_t *p = data;
  const uint8_t *end = data + size;
  while (p < end) {
    const void *ff = memchr(p, 0xFF, static_cast<size_t>(end - p));
    if (!ff) break;
    p = static_cast<const uint8_t *>(ff) + 1;
    ++count;
  }
  return count;
}

namespace {

// Frame length by header bits: b1 bits 4-1 (version and layer codes) and b2
// bits 7-1 (bit-rate index, sampling-rate index, padding); 0 where the
// header is not acceptable.
struct IdealTable {
  uint16_t length[2048];
  IdealTable() {
    for (int i = 0; i < 2048; ++i) {
      const int version_code = (i >> 9) & 3;
      const int layer = 4 - ((i >> 7) & 3);
      const int bit_rate_index = (i >> 3) & 15;
      const int sample_rate_index = (i >> 1) & 3;
      const int padding = i & 1;
      const int version = version_code == 3 ? 0 : version_code == 0 ? 2 : 1;
      length[i] = 0;
      if (layer > 3) continue;
      const int column = version == 0 ? layer - 1 : layer + 2;
      const int bit_rate = mp3_bit_rate[bit_rate_index * 6 + column];
      const int rate = sampling_rate[sample_rate_index * 3 + version];
      if (bit_rate == 0 || bit_rate > 448 || rate > 48000) continue;
      const int samples = sample_per_frame[(layer - 1) * 3 + version];
      // Integer division drops the fraction before padding is added: 1152 samples at 128 kbit/s
      // and 44100 Hz give 144 * 128000 / 44100 = 417. Layer 1 counts in 4-byte slots, so its
      // padding adds 4.
      length[i] =
          static_cast<uint16_t>(layer == 1 ? ((bit_rate * 12000) / rate + padding) * 4
                                           : ((samples / 8) * bit_rate * 1000) / rate + padding);
    }
  }
};

const IdealTable kIdeal;

}  // namespace

uint64_t walk_ideal(const uint8_t *data, size_t size) {
  uint64_t frames = 0;
  size_t pos = 0;
  // A jump may land past the end, so pos is compared first; otherwise size - pos would wrap. A
  // cut-off last frame still counts.
  while (pos < size && size - pos >= 4) {
    const uint8_t *h = data + pos;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) break;
    // Bytes FB 90 give 0x680 | 0x48 = 1736, which the constructor splits into version code 3,
    // layer 3, bit-rate index 9, sampling-rate index 0 and no padding.
    const unsigned length = kIdeal.length[((h[1] & 0x1E) << 6) | (h[2] >> 1)];
    if (length == 0) break;
    pos += length;
    ++frames;
  }
  return frames;
}

#if MPAFRAME_BENCH_HAVE_AVCODEC
namespace {
uint64_t walk_avcodec(const uint8_t *data, size_t size) {
  static AVCodecContext *context = avcodec_alloc_context3(nullptr);
  AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_MP3);
  uint64_t frames = 0;
  const uint8_t *p = data;
  size_t left = size;
  for (;;) {
    uint8_t *out = nullptr;
    int out_size = 0;
    // Once the input is used up, one more call with null and size 0 flushes the frame the parser
    // still holds.
    const int used = av_parser_parse2(parser, context, &out, &out_size, left ? p : nullptr,
                                      static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (out_size > 0) ++frames;
    if (left == 0) break;
    p += used;
    left -= static_cast<size_t>(used);
  }
  av_parser_close(parser);
  return frames;
}
}  // namespace
#endif

#if MPAFRAME_BENCH_HAVE_MPG123
namespace {
// Both callbacks keep pos at or below size, which memory_read relies on when it subtracts.
struct MemoryFile {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

ssize_t memory_read(void *handle, void *buffer, size_t count) {
  MemoryFile *f = static_cast<MemoryFile *>(handle);
  const size_t n = count < f->size - f->pos ? count : f->size - f->pos;
  memcpy(buffer, f->data + f->pos, n);
  f->pos += n;
  return static_cast<ssize_t>(n);
}

off_t memory_seek(void *handle, off_t offset, int whence) {
  MemoryFile *f = static_cast<MemoryFile *>(handle);
  const off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<off_t>(f->pos)
                                          : static_cast<off_t>(f->size);
  const off_t to = base + offset;
  // A refused seek leaves pos unchanged; seeking exactly to the end is allowed.
  if (to < 0 || to > static_cast<off_t>(f->size)) return -1;
  f->pos = static_cast<size_t>(to);
  return to;
}

mpg123_handle *mpg123_handle_once() {
  mpg123_init();
  int error = 0;
  mpg123_handle *mh = mpg123_new(nullptr, &error);
  mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_PEEK_END, 0);
  mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0);
  mpg123_replace_reader_handle(mh, memory_read, memory_seek, nullptr);
  return mh;
}

uint64_t walk_mpg123(const uint8_t *data, size_t size) {
  static mpg123_handle *mh = mpg123_handle_once();
  MemoryFile file{data, size, 0};
  uint64_t frames = 0;
  if (mpg123_open_handle(mh, &file) != MPG123_OK) return 0;
  for (;;) {
    const int result = mpg123_framebyframe_next(mh);
    // MPG123_NEW_FORMAT reports a format change along with a frame, so it counts too.
    if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
      ++frames;
      continue;
    }
    break;
  }
  // Closes the stream before file leaves scope, while the handle stays for the next call.
  mpg123_close(mh);
  return frames;
}
}  // namespace
#endif

#if MPAFRAME_BENCH_HAVE_MAD
namespace {
uint64_t walk_mad(const uint8_t *data, size_t size) {
  mad_stream stream;
  mad_header header;
  mad_stream_init(&stream);
  mad_header_init(&header);
  mad_stream_buffer(&stream, data, size);
  uint64_t frames = 0;
  for (;;) {
    if (mad_header_decode(&header, &stream) == 0) {
      ++frames;
      continue;
    }
    // Recoverable errors, such as lost sync, let decoding resume further on.
    if (MAD_RECOVERABLE(stream.error)) continue;
    break;  // MAD_ERROR_BUFLEN: the end
  }
  mad_header_finish(&header);
  mad_stream_finish(&stream);
  return frames;
}
}  // namespace
#endif

const WalkerInfo kPeers[] = {
#if MPAFRAME_BENCH_HAVE_AVCODEC
    {"avcodec", walk_avcodec},
#endif
#if MPAFRAME_BENCH_HAVE_MPG123
    {"mpg123", walk_mpg123},
#endif
#if MPAFRAME_BENCH_HAVE_MAD
    {"mad", walk_mad},
#endif
#if MPAFRAME_BENCH_HAVE_MINIMP3
    {"minimp3", mpaframe_bench_walk_minimp3},
#endif
    {nullptr, nullptr},
};

void prepare_walkers() {
  // Walkers are given 64 bytes; the other 64 are the readable zeros they require after the data.
  static const uint8_t kFew[64 + 64] = {0xFF, 0xFB, 0x90, 0x64};
  for (const WalkerInfo *p = kPeers; p->name; ++p) p->walk(kFew, 64);
  walk_library(kFew, 64);
  walk_ideal(kFew, 64);
}

}  // namespace bench
