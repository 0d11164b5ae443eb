// The walks the benchmarks time: the library the way a host drives it, the
// peers doing the same job, and two limits. Each returns what it counted
// (frames, or 0xFF bytes for memchr) so that the work cannot be optimised away
// and the counts can be compared.
#ifndef MPAFRAME_BENCH_WALKERS_H
#define MPAFRAME_BENCH_WALKERS_H

#include <stddef.h>
#include <stdint.h>

#include "mpaframe_stream.h"

namespace bench {

// A walker gets size bytes at data; data[size .. size + 63] are readable zeros.
using Walker = uint64_t (*)(const uint8_t *data, size_t size);

struct WalkerInfo {
  const char *name;
  Walker walk;
};

// The plain host loop over the core, as the header describes it: skips a
// leading ID3v2 tag, then calls Mp3ParserFrame at the read position with the rest of the buffer,
// advancing by payload_offset + payload_length after a frame and by payload_offset past bytes
// without one, until a call needs more data than is left.
uint64_t walk_library(const uint8_t *data, size_t size);

// The stream reader over the whole buffer as one chunk, as a host with a
// file in memory drives it: counts its FRAME events. The reader's block is
// set up inside the walk.
uint64_t walk_reader(const uint8_t *data, size_t size);
// The same over a reader set up by the caller, in chunks of chunk bytes.
uint64_t feed_reader(mpafs_reader *reader, const uint8_t *data, size_t size, size_t chunk);

// First-frame search through junk: searches without a reference from the
// read position; a frame found there (a chance pair in random bytes) is
// stepped over by one byte and the search goes on, as a host that refuses it
// would. Ends when a call finds nothing or needs more data than is left.
uint64_t search_library(const uint8_t *data, size_t size);

// Limits: memchr counting every 0xFF, and a walk that reads each header,
// takes the frame length from a table and jumps.
uint64_t walk_memchr(const uint8_t *data, size_t size);
uint64_t walk_ideal(const uint8_t *data, size_t size);

// Peers, present when their packages were found at build time; the list
// ends with a null entry.
extern const WalkerInfo kPeers[];

// Runs each walker once on a few bytes, so that one-time set-up (the peers'
// handles) is done before anything is timed or counted.
void prepare_walkers();

}  // namespace bench

#endif
