// The facts the seek tracker needs of a real stream, read here with the
// core's stream parser and a few lines on the side information and the
// LAME tag, so that the tracker can be driven over real files in the tests.
// The stream reader's walk gives the same facts; this is the tests' own
// plain reading of them.
#ifndef MPAFRAME_TESTS_EXACT_CORE_WALK_H
#define MPAFRAME_TESTS_EXACT_CORE_WALK_H

#include <stdint.h>
#include <string.h>

#include <climits>
#include <vector>

#include "mpaframe.h"
#include "seek_tracker.h"

namespace mpaframe {
namespace test {

struct CoreWalk {
  stream::SeekStream stream{};
  int32_t channels = 0;
  uint32_t encoder_padding = 0;
  uint64_t first_frame = 0;  // offset of the first audio frame
  std::vector<stream::FrameFacts> frames;

  uint64_t raw_samples() const { return frames.size() * uint64_t(stream.samples_per_frame); }
  uint64_t samples() const {
    const uint64_t trim = stream.gapless ? uint64_t{stream.encoder_delay} + encoder_padding : 0;
    return raw_samples() > trim ? raw_samples() - trim : 0;
  }
};

// The LAME extension after a Xing/Info tag: its encoder string, and the
// 12-bit delay and padding 21 bytes into it.
inline bool read_lame_tag(const uint8_t *frame, uint32_t length, int32_t side_info, uint32_t *delay,
                          uint32_t *padding) {
  uint32_t at = 4 + uint32_t(side_info);
  if (at + 8 > length) return false;
  const uint8_t *flags = frame + at + 4;
  const uint32_t has = uint32_t(flags[3]);
  at += 8 + (has & 1 ? 4 : 0) + (has & 2 ? 4 : 0) + (has & 4 ? 100 : 0) + (has & 8 ? 4 : 0);
  if (at + 24 > length) return false;
  const uint8_t *lame = frame + at;
  if (memcmp(lame, "LAME", 4) != 0 && memcmp(lame, "Lavc", 4) != 0 &&
      memcmp(lame, "Lavf", 4) != 0) {
    return false;
  }
  const uint32_t packed = uint32_t(lame[21]) << 16 | uint32_t(lame[22]) << 8 | lame[23];
  *delay = packed >> 12;
  *padding = packed & 0xFFF;
  return true;
}

// Walks the bytes of one segment frame by frame. The core's stream parser
// asks for more bytes than a last Layer III frame holds (its tag area);
// zeros behind the input answer it, and no frame ends in them.
inline CoreWalk walk_with_core(const std::vector<uint8_t> &input) {
  std::vector<uint8_t> bytes = input;
  bytes.resize(input.size() + 4096, 0);
  CoreWalk walk;
  Mp3ParserState state;
  Mp3ParserFileHeader(&state, nullptr, 0);
  uint64_t position = 0;
  if (bytes.size() >= 10) position = uint64_t(mp3_parser_get_id3_v2_size(bytes.data()));
  bool first = true;
  while (position < input.size()) {
    const uint64_t left = bytes.size() - position;
    const int32_t size = left > INT32_MAX ? INT32_MAX : int32_t(left);
    Mp3ParserFrame(&state, bytes.data() + position, size);
    if (!state.frame_found) break;
    const uint64_t offset = position + uint64_t(state.payload_offset) - 4;
    const uint32_t length = uint32_t(state.payload_length) + 4;
    if (offset + length > input.size()) break;  // truncated
    const uint8_t *frame = bytes.data() + offset;
    const int32_t version = state.first_frame.version;
    const int32_t layer = state.first_frame.layer;
    const int32_t channels = (frame[3] >> 6) == 3 ? 1 : 2;
    const int32_t side_info = lay3_side_info_size[(2 - channels) * 3 + version];
    position = offset + length;
    if (first) {
      first = false;
      walk.stream = stream::SeekStream{
          version, layer, state.first_frame.sample_rate, state.first_frame.samples_per_frame, 0, 0};
      walk.channels = channels;
      if (state.first_frame.has_xing || state.first_frame.has_vbri) {
        uint32_t delay = 0;
        uint32_t padding = 0;
        if (read_lame_tag(frame, length, side_info, &delay, &padding)) {
          walk.stream.encoder_delay = delay;
          walk.stream.gapless = 1;
          walk.encoder_padding = padding;
        }
        continue;  // the tag frame holds no audio
      }
    }
    if (walk.frames.empty()) walk.first_frame = offset;
    stream::FrameFacts facts{offset, walk.frames.size(), length, 0, 0};
    if (layer == 3) {
      const uint32_t crc = (frame[1] & 1) ? 0 : 2;
      const uint8_t *side = frame + 4 + crc;
      facts.main_data_begin =
          version == 0 ? (side[0] << 1 | side[1] >> 7) : side[0];  // 9 bits, or 8
      const uint32_t overhead = 4 + crc + uint32_t(side_info);
      facts.main_data_size = length > overhead ? length - overhead : 0;
    }
    walk.frames.push_back(facts);
  }
  return walk;
}

}  // namespace test
}  // namespace mpaframe

#endif  // MPAFRAME_TESTS_EXACT_CORE_WALK_H
