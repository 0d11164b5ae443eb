// A C++11 host of the installed library: the stateless interface, following a
// stream of MPEG-2 Layer II frames (24000 Hz, 64 kbit/s, mono) with the first
// frame as the reference record. Exit status 0 when all agree.
#include <mpaframe.h>

#include <cstdio>
#include <vector>

namespace {

// MPEG-2 Layer II: 1152 samples, so (1152 / 8) * 64 * 1000 / 24000 = 384 bytes.
const int kFrameSize = 384;
const int kFrames = 4;
const int kJunk = 7;

std::vector<uint8_t> make_stream() {
  // FF F5: sync, version code 2 (MPEG-2), layer code 2 (II), no CRC.
  // 84: bit-rate index 8 (64 kbit/s in the MPEG-2 Layer II column),
  //     sampling-rate index 1 (24000 Hz). C0: single channel.
  const uint8_t header[4] = {0xFF, 0xF5, 0x84, 0xC0};
  std::vector<uint8_t> stream(kJunk + kFrames * kFrameSize, 0);
  for (int i = 0; i < kFrames; ++i) {
    for (int b = 0; b < 4; ++b) stream[kJunk + i * kFrameSize + b] = header[b];
  }
  return stream;
}

}  // namespace

int main() {
  static_assert(sizeof(Mp3FrameInfo) == 156, "record size");
  const std::vector<uint8_t> stream = make_stream();
  const int32_t size = static_cast<int32_t>(stream.size());

  const Mp3FrameInfo first = mp3_parser_parse_frame_header(stream.data(), size, nullptr);
  bool ok = first.need_more_data == 0 && first.frame_offset == kJunk &&
            first.frame_length == kFrameSize && first.version == 1 && first.layer == 2 &&
            first.sample_rate == 24000 && first.bit_rate == 64;

  int frames = 0;
  int32_t position = first.frame_offset;
  while (ok && position < size) {
    const Mp3FrameInfo next =
        mp3_parser_parse_frame_header(stream.data() + position, size - position, &first);
    if (next.need_more_data || next.frame_offset != 0 || next.frame_length != kFrameSize) {
      ok = false;
      break;
    }
    position += next.frame_length;
    ++frames;
  }
  ok = ok && frames == kFrames && position == size;

  std::printf("consumer_cpp: %d frames of %d bytes, %s\n", frames,
              static_cast<int>(first.frame_length), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
