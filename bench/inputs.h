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

// The encoded streams, each made with lame or twolame on the first call that
// needs it (a few minutes for the 60-minute ones) and then read back:
//   l3-cbr-1min, l3-cbr-60min: 128 kbit/s CBR joint stereo 44100 Hz Layer III
//   l3-vbr-1min, l3-vbr-60min: lame -V 2, joint stereo 44100 Hz
//   l2-1min: Layer II, 192 kbit/s, 44100 Hz stereo (twolame)
//   l3-8k-1min: MPEG-2.5 Layer III, 8 kbit/s, 8000 Hz mono (72-byte frames)
//   l3-320-1min, l3-320-60min: 320 kbit/s, 48000 Hz (960 bytes, no padding)
// and damaged copies, made in memory from l3-cbr-1min:
//   l3-cbr-1min-flipped: every 500th byte inverted
//   l3-cbr-1min-junk64k: 64 KiB of random bytes after every 100 frames
// Returns nullptr when the input cannot be made (encoder missing).
const Input *stream(const std::string &name);

// Makes the missing encoded streams among names (a damaged copy: its clean
// stream; other names are left alone) at once, one core each: before a
// loop that asks stream() for several, which would make them one by one.
void make_streams(const std::vector<std::string> &names);

// Made in memory:
//   random-4MiB, random-64MiB: uniform random bytes
//   noff-4MiB, noff-64MiB: the same with every 0xFF replaced by 0xFE
//   dense-1MiB, dense-16MiB: the header FF FB 40 C0 repeated, each one
//     refused by its confirmation (nothing syncs one frame on)
//   scattered-4MiB: acceptable headers of every kind 8 to 88 bytes apart
//     over noise, none confirmed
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
