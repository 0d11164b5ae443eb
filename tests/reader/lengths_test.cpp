// The exact length: END's samples equal what two decoders output for every
// fixture on which they agree (tests/reader/decoded_samples.txt, written by
// make_decoded_samples.sh from the decoders, not from this library), and
// the rule behind it on crafted streams: every sample of every audio frame,
// less what decoders trim by a LAME/Info tag's delay, padding and frame
// count, clamped at 0.
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "reader_files.h"
#include "reader_run.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

struct Decoded {
  std::string name;
  std::string ffmpeg;  // samples, or "-" when the decoder gave none
  std::string mpg123;
};

std::vector<Decoded> load_decoded() {
  std::vector<Decoded> rows;
  FILE *file =
      fopen((std::string(MPAFRAME_SOURCE_DIR) + "/tests/reader/decoded_samples.txt").c_str(), "r");
  if (file == nullptr) return rows;
  char line[512];
  while (fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#') continue;
    std::istringstream words(line);
    Decoded row;
    if (words >> row.name >> row.ffmpeg >> row.mpg123) rows.push_back(row);
  }
  fclose(file);
  return rows;
}

const mpafs_end &end_of(const ReaderRun &run) { return run.events.back().u.end; }

TEST(ExactLength, EqualsBothDecodersWhereTheyAgree) {
  const std::vector<Decoded> rows = load_decoded();
  ASSERT_GT(rows.size(), 40u);
  size_t checked = 0;
  for (const Decoded &row : rows) {
    if (row.ffmpeg != row.mpg123 || row.ffmpeg == "-") continue;
    const std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/" + row.name);
    ASSERT_FALSE(bytes.empty()) << row.name;
    const ReaderRun run = run_reader(bytes);
    ASSERT_EQ(run.error, 0) << row.name;
    EXPECT_EQ(end_of(run).totals.samples, std::stoull(row.ffmpeg)) << row.name;
    ++checked;
  }
  EXPECT_GT(checked, 40u);
}

// ffmpeg (5.1) plays no free-format stream; mpg123 does, gapless where a
// LAME tag says so, and the reader's count is mpg123's.
TEST(ExactLength, EqualsMpg123OnFreeFormat) {
  size_t checked = 0;
  for (const Decoded &row : load_decoded()) {
    if (row.name.find("-free-") == std::string::npos) continue;
    EXPECT_EQ(row.ffmpeg, "-") << row.name;
    const ReaderRun run = run_reader(read_file(fixtures_dir() + "/" + row.name));
    ASSERT_EQ(run.error, 0) << row.name;
    EXPECT_EQ(end_of(run).totals.samples, std::stoull(row.mpg123)) << row.name;
    ++checked;
  }
  EXPECT_EQ(checked, 3u);
}

std::vector<uint8_t> info_frame(const Header &h, uint32_t delay, uint32_t padding,
                                int64_t frames = -1) {
  return lame_info_frame(h, delay, padding, frames);
}

// Decoders drop delay + 529 samples in front and end their output 529
// samples after the tag's last frame less its padding: 10 frames of 1152 are
// 11520 samples, of which 576 + 529 go in front.
TEST(ExactLength, TrimsWhereDecodersTrim) {
  const Header h = make_header(0, 3, 9, 0);  // MPEG-1 Layer III 128 kbit/s 44100 Hz: 1152 a frame
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    uint64_t samples;
    uint32_t gapless;
  };
  const Case cases[] = {
      {"no tag: every sample", frames(h, 10), 11520, 0},
      {"Info without extension", cat({frame(h, Tag{"Info", 0, 0, 0, {}}), frames(h, 10)}), 11520,
       0},
      {"the tag counts the frames", cat({info_frame(h, 576, 1000, 10), frames(h, 10)}),
       11520 - 1576, 1},
      {"a padding shorter than the decoder delay",
       cat({info_frame(h, 576, 100, 10), frames(h, 10)}), 11520 - 576 - 529, 1},
      // Cut by a splitter: the end the tag places lies past the frames there.
      {"the tag counts a frame more than there are",
       cat({info_frame(h, 576, 1000, 11), frames(h, 10)}), 11520 - 576 - 529, 1},
      {"the tag counts many more", cat({info_frame(h, 576, 1000, 5000), frames(h, 10)}),
       11520 - 576 - 529, 1},
      // The end lies 2000 - 1152 - 529 samples inside the last frame there is.
      {"a frame more, and a padding longer than a frame",
       cat({info_frame(h, 576, 2000, 11), frames(h, 10)}), 11 * 1152 - 2000 + 529 - 576 - 529, 1},
      {"frames appended after those the tag counts",
       cat({info_frame(h, 576, 1000, 8), frames(h, 10)}), 11520 - 1576, 1},
      {"no frame count: no end placed", cat({info_frame(h, 576, 1000), frames(h, 10)}),
       11520 - 576 - 529, 1},
      {"more trimmed than there is", cat({info_frame(h, 4095, 4095, 3), frames(h, 3)}), 0, 1},
  };
  for (const Case &c : cases) {
    const ReaderRun run = run_reader(c.bytes);
    ASSERT_EQ(run.error, 0) << c.what;
    EXPECT_EQ(end_of(run).totals.samples, c.samples) << c.what;
    EXPECT_EQ(end_of(run).gapless, c.gapless) << c.what;
    EXPECT_EQ(end_of(run).totals.raw_samples, end_of(run).totals.audio_frames * 1152) << c.what;
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
