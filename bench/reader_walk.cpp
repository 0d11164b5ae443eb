// One walk of one input by the stream reader or by the bare core loop, for
// instruction counts:
//   valgrind --tool=callgrind --toggle-collect=collected_walk mpaframe_reader_walk MODE INPUT
// MODE: core (the host loop over Mp3ParserFrame), reader (the whole input as
// one chunk), reader-4k (chunks of 4096 bytes), reader-index (one chunk,
// building the seek index), reader-totals (one chunk, MPAFS_FLAG_TOTALS_ONLY:
// no FRAME events; the frames counted are the END event's), reader-index-totals
// (both flags: the index built by the walk that counts frames without
// telling them). Only the walk is counted, not making the input or the
// reader's block. Prints "frames=N bytes=N".
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "inputs.h"
#include "mpaframe_stream.h"
#include "walkers.h"

extern "C" __attribute__((noinline)) uint64_t collected_walk(mpafs_reader *reader, size_t chunk,
                                                             const uint8_t *data, size_t size) {
  return reader == nullptr ? bench::walk_library(data, size)
                           : bench::feed_reader(reader, data, size, chunk);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(
        stderr,
        "usage: %s core|reader|reader-4k|reader-index|reader-totals|reader-index-totals INPUT\n",
        argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const bench::Input *in = bench::input(argv[2]);
  if (!in) {
    fprintf(stderr, "input %s not available\n", argv[2]);
    return 2;
  }
  std::vector<uint64_t> block((mpafs_reader_size() + 7) / 8);
  mpafs_reader *reader = nullptr;
  size_t chunk = in->size();
  if (mode != "core") {
    const uint32_t flags = mode == "reader-index"    ? MPAFS_FLAG_INDEX
                           : mode == "reader-totals" ? MPAFS_FLAG_TOTALS_ONLY
                           : mode == "reader-index-totals"
                               ? MPAFS_FLAG_INDEX | MPAFS_FLAG_TOTALS_ONLY
                               : 0;
    mpafs_reader_init(block.data(), block.size() * 8, flags, &reader);
    if (mode == "reader-4k") chunk = 4096;
  }
  const uint64_t frames = collected_walk(reader, chunk, in->data(), in->size());
  printf("frames=%llu bytes=%zu\n", static_cast<unsigned long long>(frames), in->size());
  return 0;
}
