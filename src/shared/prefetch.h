// Prefetching a walk over a stream held in memory: the policy the core's
// stream walk and the stream reader's fast path share. Header-only and
// without a symbol of its own: neither library exports anything from it.
#ifndef MPAFRAME_SHARED_PREFETCH_H
#define MPAFRAME_SHARED_PREFETCH_H

#include <stddef.h>
#include <stdint.h>

namespace mpaframe {
namespace prefetch {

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
__attribute__((always_inline)) inline void prefetch_ahead(const uint8_t *header, int32_t length) {
  if (length > longest_covered(kPrefetchMaxLines)) return;  // left to the hardware
  const uint8_t *at = header + kPrefetchAhead;
  if (length <= kShortFrame) {
    prefetch_run<kShortLines>(at);
  } else {
    prefetch_run<kPrefetchMaxLines>(at);
  }
}

}  // namespace prefetch
}  // namespace mpaframe

#endif  // MPAFRAME_SHARED_PREFETCH_H
