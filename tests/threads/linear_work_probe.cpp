// Builds one adversarial buffer and runs the frame locator once over it, for
// an instruction count of mp3_parser_parse_frame_header under callgrind.
//
//   linear_work_probe list
//   linear_work_probe PATTERN SIZE
//
// Exits 1 when the locator stops early (accepts a frame or needs more data
// well before the end): the buffer would then not test a whole scan.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adversarial.h"
#include "mpaframe.h"

int main(int argc, char **argv) {
  const std::vector<mpaframe::test::Pattern> patterns = mpaframe::test::patterns();
  if (argc == 2 && strcmp(argv[1], "list") == 0) {
    for (const auto &p : patterns) printf("%s\n", p.name);
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: %s list | PATTERN SIZE\n", argv[0]);
    return 2;
  }
  const size_t size = strtoul(argv[2], nullptr, 10);
  for (const auto &pattern : patterns) {
    if (strcmp(pattern.name, argv[1]) != 0) continue;
    const std::vector<uint8_t> buffer = mpaframe::test::fill(pattern, size);
    const Mp3FrameInfo info =
        mp3_parser_parse_frame_header(buffer.data(), static_cast<int32_t>(size), nullptr);
    // A candidate whose follower lies beyond the end stops the scan with
    // "more data needed" within the last frame length (at most 2881 bytes).
    const int32_t scanned = info.frame_offset;
    const bool whole = info.frame_offset == static_cast<int32_t>(size) ||
                       (info.need_more_data == 1 && size - size_t(scanned) <= 2881 + 200);
    printf("%s %zu: frame_offset %d need_more_data %d\n", pattern.name, size, info.frame_offset,
           info.need_more_data);
    return whole ? 0 : 1;
  }
  fprintf(stderr, "no pattern %s\n", argv[1]);
  return 2;
}
