// Benchmark inputs, made at bench time and cached in a data directory; none
// of them is committed. Everything is deterministic: the signal and the junk
// come from fixed seeds, and the encoders are run with fixed options.
#ifndef MPAFRAME_BENCH_INPUTS_H
#define MPAFRAME_BENCH_INPUTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace bench {

// Bytes the peers may read past the end of an input (libavcodec's parsers
// want 64, libmad's header decoder 8); they are zero and not counted.
constexpr size_t kTailPadding = 64;

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;  // size() includes kTailPadding zero bytes
  size_t size() const { return bytes.size() - kTailPadding; }
  const uint8_t *data() const { return bytes.data(); }
};

// Directory for the encoded streams: $MPAFRAME_BENCH_DATA, else the default
// compiled in (a folder of the build tree).
std::string data_dir();

// The encoded streams, made with lame and twolame on the first call that
// needs them (a few minutes for the 60-minute ones) and then read back:
//   l3-cbr-1min, l3-cbr-60min: 128 kbit/s CBR joint stereo 44100 Hz Layer III
//   l3-vbr-1min, l3-vbr-60min: lame -V 2, joint stereo 44100 Hz
//   l2-1min: Layer II, 192 kbit/s, 44100 Hz stereo (twolame)
// Returns nullptr when the input cannot be made (encoder missing).
const Input *stream(const std::string &name);

// Made in memory:
//   random-4MiB, random-64MiB: uniform random bytes
//   noff-4MiB, noff-64MiB: the same with every 0xFF replaced by 0xFE
//   dense-1MiB, dense-16MiB: a Layer III header every 4 bytes, each one
//     refused by its confirmation (nothing syncs one frame on)
//   ffrun-1MiB, ffrun-16MiB: 0xFF throughout (sync everywhere, bad bit rate)
//   offbyone-1MiB, offbyone-16MiB: headers whose follower sits one byte late
//     with another sampling rate, so every confirmation takes the n + 1 path
//     and fails
const Input *junk(const std::string &name);

// Either of the two.
const Input *input(const std::string &name);

// The names, for listing.
std::vector<std::string> stream_names();
std::vector<std::string> junk_names();

}  // namespace bench

#endif
