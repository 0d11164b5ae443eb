// The stream parser: frame-by-frame walk over a caller-owned state. The first
// frame is found without a reference and kept; every later one is looked for
// with it as the reference.
#include "header_decoding.h"
#include "prefetch.h"
#include "sync_search.h"

namespace {

using namespace mpaframe;
using prefetch::kPrefetchLeft;
using prefetch::prefetch_ahead;

// The prefetch policy (prefetch.h) asks only for lines inside the buffer;
// far from its end, the tag area is inside it too.
static_assert(kPrefetchLeft >= kMaxLayer3TagNeed, "far from the end, the tag area fits too");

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
