// The stream parser driven the way a host drives it: a read position in the
// input, a window of bytes from there handed to Mp3ParserFrame, and the
// position moved on by what the state says. Every window is a heap block of
// its own, and after every call the library's state is compared with the
// model's.
//
// Input: a control block, then the stream.
//   byte 0: bits 0-2: number of window sizes k - 1 (1 to 8 sizes);
//           bits 3-7: call number at which the host starts over with
//           Mp3ParserFileHeader (0: never);
//   byte 1: fills the state before it is first set up (only the fields
//           Mp3ParserFileHeader sets may change);
//   then k little-endian 16-bit window sizes, used in turn.
#include <string.h>

#include "compare.h"
#include "model.h"
#include "target_support.h"

namespace mpaframe::fuzz {
namespace {

constexpr size_t kMaxWindows = 8;
constexpr int kMaxCalls = 4096;
// A header in the last 3 bytes of a window is never examined, so a host that
// moves on after "nothing found" keeps them for the next window.
constexpr size_t kKeptTail = 3;

struct Control {
  size_t windows[kMaxWindows];
  size_t window_count;
  int restart_call;
  uint8_t fill;
};

bool read_control(const uint8_t *data, size_t size, Control *control, size_t *used) {
  if (size < 2) return false;
  control->window_count = (data[0] & 7u) + 1;
  control->restart_call = data[0] >> 3;
  control->fill = data[1];
  const size_t bytes = 2 + 2 * control->window_count;
  if (size < bytes) return false;
  for (size_t i = 0; i < control->window_count; i++) {
    control->windows[i] = data[2 + 2 * i] | size_t{data[3 + 2 * i]} << 8;
  }
  *used = bytes;
  return true;
}

// What Mp3ParserFileHeader must leave in a state: the four fields it sets,
// every other byte as it was.
Mp3ParserState set_up(Mp3ParserState state) {
  state.frame_found = 0;
  state.constant_bit_rate = 1;
  state.frame_count = 0;
  state.payload_offset = 4;
  return state;
}

void start(Mp3ParserState *library, Mp3ParserState *model) {
  const Mp3ParserState expected = set_up(*library);
  Mp3ParserFileHeader(library, nullptr, 0);
  model::parser_file_header(model);
  if (memcmp(library, &expected, sizeof expected) != 0) {
    model::fail("stream parser", "Mp3ParserFileHeader wrote other fields or other values");
  }
}

int one_input(const uint8_t *data, size_t size) {
  Control control;
  size_t used = 0;
  if (!read_control(data, size, &control, &used)) return 0;
  const uint8_t *stream = data + used;
  const size_t stream_size = size - used;

  Mp3ParserState library;
  Mp3ParserState model;
  memset(&library, control.fill, sizeof library);
  memset(&model, control.fill, sizeof model);
  start(&library, &model);

  size_t position = 0;
  size_t next_window = 0;
  size_t at_least = 0;  // after "more data needed", the next window is larger
  for (int call = 1; call <= kMaxCalls && position <= stream_size; call++) {
    if (call == control.restart_call) start(&library, &model);
    const size_t left = stream_size - position;
    size_t window = control.windows[next_window++ % control.window_count];
    if (window < at_least) window = at_least;
    if (window > left) window = left;

    const HeapBytes buffer(stream + position, window);
    const int32_t n = buffer_size(window);
    Mp3ParserFrame(&library, buffer.data(), n);
    model::parser_frame(&model, buffer.data(), n);
    model::expect_same_state(library, model, n, "stream parser");
    buffer.expect_unchanged(stream + position, "stream parser");

    at_least = 0;
    if (library.frame_found) {
      // The frame's data may lie beyond the window; a host skips it anyway.
      const size_t next = size_t(library.payload_offset) + size_t(library.payload_length);
      position = next < left ? position + next : stream_size;
      if (next >= left) break;
    } else if (library.payload_offset == n && window >= 4) {
      if (window == left) break;  // nothing more in the stream
      position += window - kKeptTail;
    } else if (window == left) {
      break;  // more data needed, or a tiny last window: the stream has ended
    } else {
      at_least = 2 * window + 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
