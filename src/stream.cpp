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

int32_t Mp3ParserFileHeader(Mp3ParserState *state, const uint8_t * /*buffer*/,
                            int32_t /*size*/) {
  state->frame_found = 0;
  state->constant_bit_rate = 1;
  state->frame_count = 0;
  state->payload_offset = mpaframe::kHeaderSize;
  return 0;
}

int32_t Mp3ParserFrame(Mp3ParserState *state, const uint8_t *buffer, int32_t size) {
  state->frame_found = 0;
  state->payload_offset = 0;
  state->payload_length = 0;
  state->bit_rate = 0;
  state->samples_per_frame = 0;

  if (state->frame_count == 0) {
    // Still searching: whatever this call finds becomes first_frame.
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

  const Mp3FrameInfo frame = mp3_parser_parse_frame_header(buffer, size, &state->first_frame);
  if (frame.need_more_data) return 0;
  if (nothing_found(frame, size)) {
    state->payload_offset = size;
    return 0;
  }
  if (frame.bit_rate != state->first_frame.bit_rate) state->constant_bit_rate = 0;
  report_frame(frame, state);
  return 0;
}
