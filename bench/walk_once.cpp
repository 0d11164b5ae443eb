// One walk of one input by one walker, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect=collected_walk mpaframe_walk_once WALKER INPUT
// Only what runs inside collected_walk is counted; making or reading the
// input is not. Prints "count=N bytes=N". A missing encoded input is made
// first, that one alone; "mpaframe_walk_once make INPUT..." makes the inputs
// named, at once, so that a script makes them before valgrind, which slows
// making the signal many times over.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "inputs.h"
#include "walkers.h"

extern "C" __attribute__((noinline)) uint64_t collected_walk(bench::Walker walk,
                                                             const uint8_t *data, size_t size) {
  return walk(data, size);
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "make") == 0) {
    bench::make_streams(std::vector<std::string>(argv + 2, argv + argc));
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "list") == 0) {
    // The peers compiled in, for scripts.
    for (const bench::WalkerInfo *p = bench::kPeers; p->name; ++p) printf("%s\n", p->name);
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: %s library|reader|search|ideal|memchr|PEER INPUT\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  bench::Walker walk = name == "library"  ? bench::walk_library
                       : name == "reader" ? bench::walk_reader
                       : name == "search" ? bench::search_library
                       : name == "ideal"  ? bench::walk_ideal
                       : name == "memchr" ? bench::walk_memchr
                                          : nullptr;
  for (const bench::WalkerInfo *p = bench::kPeers; !walk && p->name; ++p)
    if (name == p->name) walk = p->walk;
  if (!walk) {
    fprintf(stderr, "unknown walker %s\n", argv[1]);
    return 2;
  }
  const bench::Input *in = bench::input(argv[2]);
  if (!in) {
    fprintf(stderr, "input %s not available\n", argv[2]);
    return 2;
  }
  bench::prepare_walkers();
  const uint64_t count = collected_walk(walk, in->data(), in->size());
  printf("count=%llu bytes=%zu\n", static_cast<unsigned long long>(count), in->size());
  return 0;
}
