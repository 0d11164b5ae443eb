/*
 * Parsing zero bytes reports nothing found: the offset equals the size, 0.
 */
#include <gtest/gtest.h>

#include "mpaframe.h"

TEST(Smoke, EmptyBufferFindsNothing) {
  const uint8_t byte = 0;
  const Mp3FrameInfo info = mp3_parser_parse_frame_header(&byte, 0, nullptr);
  EXPECT_EQ(info.frame_offset, 0);
  EXPECT_EQ(info.need_more_data, 0);
}
