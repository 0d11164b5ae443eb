// The reader's header decoding against the core's: every header-like word
// (the sync and all of b1 b2 b3) is a header for the reader exactly when the
// core, asked of those four bytes alone, takes it for one, with the core's
// frame length.
#include "frame_header.h"

#include <gtest/gtest.h>

#include "mpaframe.h"

namespace mpaframe {
namespace test {
namespace {

TEST(FrameHeader, ReadAsTheCoreReadsEveryWord) {
  uint64_t headers = 0;
  for (uint32_t b1 = 0xE0; b1 <= 0xFF; ++b1) {
    for (uint32_t b2 = 0; b2 <= 0xFF; ++b2) {
      for (uint32_t b3 = 0; b3 <= 0xFF; ++b3) {
        const uint8_t b[4] = {0xFF, uint8_t(b1), uint8_t(b2), uint8_t(b3)};
        // Four bytes with no room for a confirming header: the core says
        // "more data needed" at offset 0 for a header it accepts.
        const Mp3FrameInfo core = mp3_parser_parse_frame_header(b, 4, nullptr);
        const bool core_header = core.need_more_data == 1 && core.frame_offset == 0;
        mpaframe::stream::FrameHeader h{};
        const bool header = mpaframe::stream::read_header(b, &h);
        ASSERT_EQ(header, core_header) << std::hex << b1 << " " << b2 << " " << b3;
        if (!header) continue;
        ++headers;
        ASSERT_EQ(h.length, uint32_t(core.frame_length)) << std::hex << b1 << " " << b2;
      }
    }
  }
  EXPECT_GT(headers, 0u);
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
