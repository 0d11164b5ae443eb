// What the encoders' fixtures say about themselves, against the reader's
// walk: a VBR tag's frame and byte counts are those of the frames that
// follow it, a leading ID3v2 tag's size is its header's, and seeks by the
// bit rate and by the Xing table land where the stream's frames are.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "reader_files.h"
#include "reader_run.h"

namespace mpaframe {
namespace test {
namespace {

const mpafs_end &end_of(const ReaderRun &run) { return run.events.back().u.end; }

std::vector<uint8_t> fixture(const char *name) {
  std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// The encoders count the audio frames behind the tag frame, and the bytes
// from the tag frame on; the stream's bit rate is constant or not as the
// encoder was asked.
TEST(Summary, VbrTagsCountTheFramesThatFollow) {
  struct Case {
    const char *file;
    uint32_t kind;  // 0: no tag
    uint32_t constant;
  };
  const Case cases[] = {{"l3-cbr-44100-stereo.mp3", MPAFS_TAG_INFO, 1},
                        {"l3-vbr-xing-44100.mp3", MPAFS_TAG_XING, 0},
                        {"l3-abr-48000.mp3", MPAFS_TAG_XING, 0},
                        {"l3-vbri-44100.mp3", MPAFS_TAG_VBRI, 1},
                        {"l3-notag-44100.mp3", 0, 1}};
  for (const Case &c : cases) {
    const ReaderRun run = run_reader(fixture(c.file));
    ASSERT_EQ(run.error, 0) << c.file;
    const mpafs_end &end = end_of(run);
    const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_VBR_TAG);
    const std::vector<mpafs_event> frames = of_type(run, MPAFS_EVENT_FRAME);
    ASSERT_FALSE(frames.empty()) << c.file;
    EXPECT_EQ(end.totals.constant_bit_rate, c.constant) << c.file;
    if (c.kind == 0) {
      EXPECT_TRUE(tags.empty()) << c.file;
      EXPECT_EQ(end.frames, end.totals.audio_frames) << c.file;
      continue;
    }
    ASSERT_EQ(tags.size(), 1u) << c.file;
    const mpafs_vbr_tag &tag = tags[0].u.vbr_tag;
    EXPECT_EQ(tag.kind, c.kind) << c.file;
    EXPECT_EQ(tags[0].offset + tags[0].length, frames[0].offset) << c.file;
    EXPECT_EQ(tag.frames, end.totals.audio_frames) << c.file;
    EXPECT_EQ(tag.bytes, end.totals.audio_bytes + tags[0].length) << c.file;
    EXPECT_EQ(end.frames, end.totals.audio_frames + 1) << c.file;
  }
}

// Leading ID3v2 tags: their size from the header, the footer's ten bytes
// included; the bytes inside (a picture full of sync patterns) are not
// scanned, and the stream starts right behind the tag.
TEST(Summary, LeadingId3v2TagsOfTaggers) {
  for (const char *name : {"tag-id3v23.mp3", "tag-id3v24-picture.mp3", "tag-id3v24-footer.mp3"}) {
    const std::vector<uint8_t> bytes = fixture(name);
    ASSERT_GT(bytes.size(), 10u);
    const uint64_t size =
        (uint64_t{bytes[6]} << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9];
    const uint64_t footer = (bytes[5] & 0x10) ? 10 : 0;
    const ReaderRun run = run_reader(bytes);
    ASSERT_EQ(run.error, 0) << name;
    const mpafs_end &end = end_of(run);
    EXPECT_EQ(end.id3v2_bytes, 10 + size + footer) << name;
    EXPECT_EQ(end.totals.junk_bytes, 0u) << name;
    const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
    ASSERT_FALSE(segments.empty()) << name;
    EXPECT_EQ(segments[0].offset, end.id3v2_bytes) << name;
  }
  EXPECT_EQ(fixture("tag-id3v24-footer.mp3")[5] & 0x10, 0x10);
}

// A whole pass over a fixture in one chunk, keeping the reader for the
// approximate seeks that follow it.
struct Pass {
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  std::vector<mpafs_event> frames;
  mpafs_end end{};
};

void walk(const std::vector<uint8_t> &bytes, Pass *pass) {
  ASSERT_EQ(mpafs_reader_init(pass->block.data(), pass->block.size(), 0, &pass->reader), MPAFS_OK);
  ASSERT_NE(pass->reader, nullptr);
  bool fed = false;
  mpafs_event event;
  int32_t got;
  while ((got = mpafs_reader_next(pass->reader, &event)) != MPAFS_DONE) {
    ASSERT_GE(got, 0) << mpafs_result_text(got);
    if (got == MPAFS_NEED_INPUT) {
      ASSERT_EQ(fed ? mpafs_reader_end_input(pass->reader)
                    : mpafs_reader_input(pass->reader, bytes.data(), bytes.size()),
                0);
      fed = true;
    } else if (event.type == MPAFS_EVENT_FRAME) {
      pass->frames.push_back(event);
    } else if (event.type == MPAFS_EVENT_END) {
      pass->end = event.u.end;
    }
  }
}

// 128 kbit/s is 16000 bytes a second from the first audio frame, and no
// offset lies past the last frame's end.
TEST(Summary, SeekByConstantBitRate) {
  Pass pass;
  walk(fixture("l3-notag-44100.mp3"), &pass);
  ASSERT_FALSE(pass.frames.empty());
  ASSERT_EQ(pass.frames[0].u.frame.bit_rate, 128);
  const uint64_t first = pass.frames[0].offset;
  struct Case {
    uint64_t sample;
    uint64_t offset;
  };
  const Case cases[] = {{0, first},
                        {44100, first + 16000},
                        {1000000000, first + pass.end.totals.audio_bytes},
                        // Targets whose byte count passes 2^64: the end, not a wrapped offset.
                        {uint64_t{1} << 60, first + pass.end.totals.audio_bytes},
                        {~uint64_t{0}, first + pass.end.totals.audio_bytes}};
  for (const Case &c : cases) {
    uint64_t offset = 0;
    uint32_t method = 0;
    ASSERT_EQ(mpafs_reader_approximate_seek(pass.reader, c.sample, &offset, &method), MPAFS_OK)
        << c.sample;
    EXPECT_EQ(method, uint32_t{MPAFS_SEEK_CBR});
    EXPECT_EQ(offset, c.offset) << c.sample;
  }
}

// From the Xing table of contents: later targets give later offsets, each
// within three frames of the frame that holds the target (the table has a
// resolution of 1/256 of the bytes and one per cent of the time).
TEST(Summary, SeekByXingTable) {
  Pass pass;
  walk(fixture("l3-vbr-xing-44100.mp3"), &pass);
  ASSERT_GT(pass.frames.size(), 20u);
  const uint64_t samples = pass.end.totals.samples;
  const uint64_t delay = pass.end.encoder_delay;
  uint64_t previous = 0;
  for (uint64_t percent : {10, 25, 50, 75, 90}) {
    const uint64_t sample = samples * percent / 100;
    uint64_t offset = 0;
    uint32_t method = 0;
    ASSERT_EQ(mpafs_reader_approximate_seek(pass.reader, sample, &offset, &method), MPAFS_OK)
        << percent;
    EXPECT_EQ(method, uint32_t{MPAFS_SEEK_XING_TOC});
    EXPECT_GT(offset, previous) << percent;
    previous = offset;
    const size_t at = static_cast<size_t>((sample + delay) / 1152);
    ASSERT_LT(at + 3, pass.frames.size());
    ASSERT_GE(at, 3u);
    EXPECT_GE(offset, pass.frames[at - 3].offset) << percent;
    EXPECT_LE(offset, pass.frames[at + 3].offset) << percent;
  }
}

// Past the end, by any method: once the pass is over, no target gives an
// offset past the input (a VBRI table or a bit rate times 2^60 samples once
// wrapped to small offsets, or ran past the input).
TEST(Summary, SeekPastTheEndStaysInTheInput) {
  struct Case {
    const char *name;
    uint32_t method;
  };
  const Case cases[] = {{"l3-vbr-xing-44100.mp3", MPAFS_SEEK_XING_TOC},
                        {"l3-vbri-44100.mp3", MPAFS_SEEK_VBRI_TOC},
                        {"l3-notag-44100.mp3", MPAFS_SEEK_CBR},
                        {"bitrate-change-128-64.mp3", MPAFS_SEEK_AVERAGE}};
  for (const Case &c : cases) {
    Pass pass;
    const std::vector<uint8_t> bytes = fixture(c.name);
    walk(bytes, &pass);
    const uint64_t last_end = pass.frames.back().offset + pass.frames.back().length;
    uint64_t at_end = 0;
    uint32_t method = 0;
    ASSERT_EQ(mpafs_reader_approximate_seek(pass.reader, pass.end.totals.samples, &at_end, &method),
              MPAFS_OK);
    for (uint64_t sample : {pass.end.totals.samples * 2, uint64_t{1} << 60, ~uint64_t{0}}) {
      uint64_t offset = 0;
      ASSERT_EQ(mpafs_reader_approximate_seek(pass.reader, sample, &offset, &method), MPAFS_OK)
          << c.name;
      EXPECT_EQ(method, c.method) << c.name;
      EXPECT_LE(offset, last_end) << c.name << " at " << sample;
      EXPECT_GE(offset, at_end) << c.name << " at " << sample;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
