// The stream parser: frame-by-frame walk over a caller-owned state. The first
// frame is found without a reference and kept; every later one is looked for
// with it as the reference.
#include "internal.h"

namespace {

using namespace mpaframe;

// The one writer of a reported frame's fields. Past INT32_MAX the count wraps
// to INT32_MIN (arithmetic modulo 2^32) instead of overflowing.
inline void report_frame(Mp3ParserState *state, int32_t frame_offset, int32_t frame_length,
                         int32_t bit_rate, int32_t samples_per_frame, int32_t sample_rate) {
  state->frame_found = 1;
  state->frame_count = static_cast<int32_t>(static_cast<uint32_t>(state->frame_count) + 1u);
  state->payload_offset = frame_offset + kHeaderSize;
  state->payload_length = frame_length - kHeaderSize;
  state->bit_rate = bit_rate;
  state->samples_per_frame = samples_per_frame;
  state->sample_rate = sample_rate;
}

// No frame: payload_offset is size when nothing was found, 0 when more data is
// needed; sample_rate keeps the last frame's.
inline void report_none(Mp3ParserState *state, int32_t payload_offset) {
  state->frame_found = 0;
  state->payload_offset = payload_offset;
  state->payload_length = 0;
  state->bit_rate = 0;
  state->samples_per_frame = 0;
}

// Nothing found when frame_offset is not below size, compared unsigned.
inline bool nothing_found(const Mp3FrameInfo &frame, int32_t size) {
  return static_cast<uint32_t>(frame.frame_offset) >= static_cast<uint32_t>(size);
}

// ---- Prefetch -------------------------------------------------------------
//
// In cache a walk costs a few nanoseconds a frame; out of cache every header
// the host reads is a memory wait unless its line was asked for earlier. The
// headers of a variable bit-rate stream fall at no stride the hardware can
// learn, and which later line holds a header is not known until the frames
// before it are read. So each call asks for every line that a point
// kPrefetchAhead bytes ahead of the walk passes over while the walk moves from
// this header to the next, [header + ahead, header + length + ahead): the
// calls together ask for each line of the stream once, ahead of the host,
// whatever the frame lengths, at one prefetch per line of the frame.
//
// Frames longer than a run of kPrefetchMaxLines lines covers (705 bytes) are
// left to the hardware: their many prefetches per frame cost more than the
// waits they save (the core holds only so many misses at once, and a walk of
// header lines alone needs none of the lines between), and such frames at a
// constant bit rate fall at a stride the hardware's own prefetcher follows
// (320 kbit/s at 48000 Hz: 960 bytes). In a variable bit-rate stream they
// are rare (1 in 100 of the lame -V 2 test stream) and cost a wait each.
//
// Measured out of cache on 60-minute streams (bench/cold.cpp, figures in
// docs/performance.md): against the two points of each frame 2048 bytes
// ahead that this replaces, against none, and against one line in two.
constexpr int32_t kPrefetchAhead = 4096;
constexpr int32_t kLineSize = 64;  // x86-64 and the ARMv7-A cores Android runs on
constexpr int32_t kPrefetchMaxLines = 12;
constexpr int32_t kShortLines = 4;
constexpr int32_t kShortFrame = 128;  // bytes; 8 kbit/s MPEG-2.5 frames are 72

// The longest frame whose window a run of lines prefetches from its first
// byte on always covers, wherever in a line the window begins.
constexpr int32_t longest_covered(int32_t lines) { return lines * kLineSize - (kLineSize - 1); }
static_assert(kShortFrame <= longest_covered(kShortLines), "the short run covers short frames");

// A fixed run of prefetches, at, at + 64, ...: one line each, in a row from
// the line of at. No count to compute and no jump that a variable bit-rate
// stream would mispredict; the lines beyond the frame's window are the next
// calls' and are asked for again, which in cache costs an instruction each
// and out of cache nothing. Forced inline: as a call the compiler takes it
// for one without effect (a prefetch changes nothing it can see) and drops
// it.
template <int32_t kLines>
__attribute__((always_inline)) inline void prefetch_run(const uint8_t *at) {
  constexpr ptrdiff_t kLine = kLineSize;
  for (int32_t i = 0; i < kLines; ++i) __builtin_prefetch(at + i * kLine);
}

// Two runs: kShortLines for the smallest frames (a stream of them has only
// them, so the choice is predicted), kPrefetchMaxLines for the rest. Only
// addresses inside the buffer are asked for: the caller has checked that at
// least kPrefetchLeft bytes follow the header.
constexpr int32_t kPrefetchLeft = kPrefetchAhead + kPrefetchMaxLines * kLineSize;
static_assert(kPrefetchLeft >= kMaxLayer3TagNeed, "far from the end, the tag area fits too");

__attribute__((always_inline)) inline void prefetch_ahead(const uint8_t *header, int32_t length) {
  if (length > longest_covered(kPrefetchMaxLines)) return;  // left to the hardware
  const uint8_t *at = header + kPrefetchAhead;
  if (length <= kShortFrame) {
    prefetch_run<kShortLines>(at);
  } else {
    prefetch_run<kPrefetchMaxLines>(at);
  }
}

// ---- Following the stream -------------------------------------------------
//
// With first_frame as the reference, the search needs none of the record's
// tag fields, which the state does not keep: a Layer III candidate is
// accepted whatever its tag says, once the buffer holds the tag area. So the
// frames are found here straight from the decoded headers, with the outcomes
// of mp3_parser_parse_frame_header and no record built.

// Reports the frame at p, whose header (word, entry) carries the key wanted,
// or that more data is needed for its tag area. kFar: the caller has checked
// that more than kPrefetchLeft bytes are left from p, so the tag area is in
// the buffer and the prefetches are too.
template <bool kFar>
inline int32_t report_follower(Mp3ParserState *state, const uint8_t *buffer, int32_t size,
                               int32_t p, uint32_t word, const HeaderEntry &entry,
                               uint32_t wanted) {
  const int32_t left = size - p;
  // A Layer III frame needs its tag area in the buffer.
  if (!kFar && left < entry.tag_need[word_is_mono(word)]) {
    report_none(state, 0);  // more data needed
    return 0;
  }
  const int32_t length = entry_frame_length(entry, word);
  if (kFar || left > kPrefetchLeft) prefetch_ahead(buffer + p, length);
  // Cleared for good by the first frame whose bit rate differs; a select, as
  // in a variable bit-rate stream the outcome follows no pattern.
  const int32_t bit_rate = entry.bit_rate;
  const int32_t constant = state->constant_bit_rate;
  state->constant_bit_rate = bit_rate == state->first_frame.bit_rate ? constant : 0;
  report_frame(state, p, length, bit_rate, entry.samples_per_frame, key_sample_rate(wanted));
  return 0;
}

// The frame does not begin the buffer: scan for the first header that carries
// the key wanted.
__attribute__((noinline)) int32_t follow_after_scan(Mp3ParserState *state, const uint8_t *buffer,
                                                    int32_t size, uint32_t wanted) {
  const int32_t p = for_each_sync(buffer, size - kHeaderSize, [wanted](const uint8_t *header) {
    return word_entry(header_word(header)).key == wanted;
  });
  if (p < 0) {
    report_none(state, size);
    return 0;
  }
  const uint32_t word = header_word(buffer + p);
  return report_follower<false>(state, buffer, size, p, word, word_entry(word), wanted);
}

// The frame at the start of a buffer that ends within kPrefetchLeft bytes,
// or a buffer too short for a header: out of line, as the odd case.
__attribute__((noinline)) int32_t follow_near_end(Mp3ParserState *state, const uint8_t *buffer,
                                                  int32_t size) {
  if (size < kHeaderSize) {
    report_none(state, size);
    return 0;
  }
  const uint32_t wanted = reference_key(state->first_frame);
  const uint32_t word = header_word(buffer);
  const HeaderEntry &entry = word_entry(word);
  if (word_has_sync(word) && entry.key == wanted)
    return report_follower<false>(state, buffer, size, 0, word, entry, wanted);
  return follow_after_scan(state, buffer, size, wanted);
}

// Following the stream. Every call but the odd one finds its frame at the
// start of a buffer that goes on well past it, and that case makes no call
// at all and tests no end of the buffer but the one.
inline int32_t follow_stream(Mp3ParserState *state, const uint8_t *buffer, int32_t size) {
  if (size <= kPrefetchLeft) return follow_near_end(state, buffer, size);
  const uint32_t wanted = reference_key(state->first_frame);
  const uint32_t word = header_word(buffer);
  const HeaderEntry &entry = word_entry(word);
  if (word_has_sync(word) && entry.key == wanted)
    return report_follower<true>(state, buffer, size, 0, word, entry, wanted);
  return follow_after_scan(state, buffer, size, wanted);
}

// Searching for the first frame: whatever this call finds becomes
// first_frame. Once per stream, so kept out of line, away from the lean path
// that follows the stream.
__attribute__((noinline)) int32_t search_first_frame(Mp3ParserState *state, const uint8_t *buffer,
                                                     int32_t size) {
  report_none(state, 0);
  state->first_frame = mp3_parser_parse_frame_header(buffer, size, nullptr);
  const Mp3FrameInfo &frame = state->first_frame;
  if (frame.need_more_data) return 0;
  if (nothing_found(frame, size)) {
    state->payload_offset = size;
    return 0;
  }
  report_frame(state, frame.frame_offset, frame.frame_length, frame.bit_rate,
               frame.samples_per_frame, frame.sample_rate);
  return 0;
}

}  // namespace

int32_t Mp3ParserFileHeader(Mp3ParserState *state, const uint8_t * /*buffer*/, int32_t /*size*/) {
  state->frame_found = 0;
  state->constant_bit_rate = 1;
  state->frame_count = 0;
  state->payload_offset = kHeaderSize;
  return 0;
}

int32_t Mp3ParserFrame(Mp3ParserState *state, const uint8_t *buffer, int32_t size) {
  if (state->frame_count != 0) return follow_stream(state, buffer, size);
  return search_first_frame(state, buffer, size);
}
