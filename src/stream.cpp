// The stream parser: frame-by-frame walk over a caller-owned state. The first
// frame is found without a reference and kept; every later one is looked for
// with it as the reference.
#include "internal.h"

namespace {

inline void report_frame(const Mp3FrameInfo &frame, Mp3ParserState *state) {
  state->frame_found = 1;
  // Past INT32_MAX the count wraps to INT32_MIN (arithmetic modulo 2^32)
  // instead of overflowing.
  state->frame_count = static_cast<int32_t>(static_cast<uint32_t>(state->frame_count) + 1u);
  state->payload_offset = frame.frame_offset + mpaframe::kHeaderSize;
  state->payload_length = frame.frame_length - mpaframe::kHeaderSize;
  state->bit_rate = frame.bit_rate;
  state->samples_per_frame = frame.samples_per_frame;
  state->sample_rate = frame.sample_rate;
}

// Nothing found when frame_offset is not below size, compared unsigned.
inline bool nothing_found(const Mp3FrameInfo &frame, int32_t size) {
  return static_cast<uint32_t>(frame.frame_offset) >= static_cast<uint32_t>(size);
}

}  // namespace

int32_t Mp3ParserFileHeader(Mp3ParserState *state, const uint8_t * /*buffer*/, int32_t /*size*/) {
  state->frame_found = 0;
  state->constant_bit_rate = 1;
  state->frame_count = 0;
  state->payload_offset = mpaframe::kHeaderSize;
  return 0;
}

namespace {

// How far ahead of a reported frame its walk asks for bytes: a few frames of
// a typical stream.
constexpr int32_t kPrefetchDistance = 2048;

// Following the stream, the search with first_frame as the reference needs
// none of the record's tag fields, which the state does not keep: a Layer III
// candidate is accepted whatever its tag says, once the buffer holds the tag
// area. So the frames are found here straight from the decoded headers, with
// the outcomes of mp3_parser_parse_frame_header and no record built.

// Offset of the first header in buffer[0, size) that carries the key wanted,
// or -1. The caller has checked size >= 4.
__attribute__((noinline)) int32_t scan_for_key(const uint8_t *buffer, int32_t size,
                                               uint32_t wanted) {
  using namespace mpaframe;
  const int32_t last = size - kHeaderSize;
  for (int32_t p = 0; p <= last; ++p) {
    p = next_ff(buffer, p, last);
    if (p < 0) return -1;
    const uint8_t *header = buffer + p;
    if ((header[1] & 0xE0) == 0xE0 && header_entry(header).key == wanted) return p;
  }
  return -1;
}

inline void report_none(Mp3ParserState *state, int32_t payload_offset) {
  state->frame_found = 0;
  state->payload_offset = payload_offset;
  state->payload_length = 0;
  state->bit_rate = 0;
  state->samples_per_frame = 0;
}

// Reports the frame at p, whose header carries the key wanted (that of
// first_frame), or that more data is needed for its tag area.
inline int32_t report_follower(Mp3ParserState *state, const uint8_t *buffer, int32_t size,
                               int32_t p, uint32_t wanted) {
  using namespace mpaframe;
  const uint8_t *header = buffer + p;
  const HeaderEntry &entry = header_entry(header);
  // A Layer III frame needs its tag area in the buffer; the largest need is
  // tested first, so that the exact one is worked out only near the end.
  const int32_t left = size - p;
  if (key_layer(wanted) == 3 && left < kMaxLayer3TagNeed &&
      left < layer3_tag_need(key_version(wanted), header_channels(header[3]))) {
    report_none(state, 0);  // more data needed
    return 0;
  }
  const int32_t length = entry_frame_length(entry, header[2]);
  // A host reads the next header right after this call: ask for it now, when
  // it lies in the buffer.
  if (length <= left - kHeaderSize) __builtin_prefetch(header + length);
  // A stream larger than the cache costs a memory wait per frame. Ask also
  // for two points of the frame's length kPrefetchDistance ahead, so that the
  // calls together bring the stream in before the host reaches it, with the
  // hardware's own prefetch filling the lines between; only addresses inside
  // the buffer.
  if (length < left - kPrefetchDistance) {
    __builtin_prefetch(header + kPrefetchDistance);
    __builtin_prefetch(header + kPrefetchDistance + length / 2);
  }
  if (entry.bit_rate != state->first_frame.bit_rate) state->constant_bit_rate = 0;
  state->frame_found = 1;
  state->frame_count = static_cast<int32_t>(static_cast<uint32_t>(state->frame_count) + 1u);
  state->payload_offset = p + kHeaderSize;
  state->payload_length = length - kHeaderSize;
  state->bit_rate = entry.bit_rate;
  state->samples_per_frame = entry.samples_per_frame;
  state->sample_rate = key_sample_rate(wanted);
  return 0;
}

// The frame does not begin the buffer: scan for it.
__attribute__((noinline)) int32_t follow_after_scan(Mp3ParserState *state, const uint8_t *buffer,
                                                    int32_t size, uint32_t wanted) {
  const int32_t p = scan_for_key(buffer, size, wanted);
  if (p < 0) {
    report_none(state, size);
    return 0;
  }
  return report_follower(state, buffer, size, p, wanted);
}

// Following the stream. Every call but the odd one finds its frame at the
// start of the buffer, and that case makes no call at all.
inline int32_t follow_stream(Mp3ParserState *state, const uint8_t *buffer, int32_t size) {
  using namespace mpaframe;
  if (size < kHeaderSize) {
    report_none(state, size);
    return 0;
  }
  const uint32_t wanted = reference_key(state->first_frame);
  if (has_sync(buffer) && header_entry(buffer).key == wanted)
    return report_follower(state, buffer, size, 0, wanted);
  return follow_after_scan(state, buffer, size, wanted);
}

// Searching for the first frame: whatever this call finds becomes
// first_frame. Once per stream, so kept out of line, away from the lean path
// that follows the stream.
__attribute__((noinline)) int32_t search_first_frame(Mp3ParserState *state, const uint8_t *buffer,
                                                     int32_t size) {
  state->first_frame = mp3_parser_parse_frame_header(buffer, size, nullptr);
  const Mp3FrameInfo &frame = state->first_frame;
  if (frame.need_more_data) return 0;
  if (nothing_found(frame, size)) {
    state->payload_offset = size;
    return 0;
  }
  report_frame(frame, state);
  return 0;
}

}  // namespace

int32_t Mp3ParserFrame(Mp3ParserState *state, const uint8_t *buffer, int32_t size) {
  if (state->frame_count != 0) return follow_stream(state, buffer, size);
  report_none(state, 0);
  return search_first_frame(state, buffer, size);
}
