// The seek side through the public calls, on fixtures: a seek answered in a
// full pass, the index built in a pass and saved, a seek from the loaded
// index that reads a short stretch of the stream from where it says and
// answers as the full pass does; the calls' order; the approximate seek.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "reader_files.h"
#include "reader_run.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

// A full pass asked for an exact seek to sample after its SEGMENT event.
mpafs_seek seek_in_pass(const std::vector<uint8_t> &bytes, uint64_t sample, uint32_t flags = 0) {
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), flags, &reader);
  mpafs_seek seek{};
  seek.result = 1;  // no answer
  feed(reader, bytes, 0, 0, nullptr, [&](mpafs_reader *r, const mpafs_event &event) {
    if (event.type == MPAFS_EVENT_SEGMENT && event.segment == 0) {
      EXPECT_EQ(mpafs_reader_seek_to(r, sample), 0);
    }
    if (event.type == MPAFS_EVENT_SEEK) seek = event.u.seek;
    return true;
  });
  return seek;
}

struct Index {
  mpafs_index_info info;
  std::vector<uint64_t> entries;
  std::vector<mpafs_seek_point> points;
  std::vector<uint64_t> segment_samples;  // of each SEGMENT_END
};

Index build_index(const std::vector<uint8_t> &bytes, size_t chunk) {
  Index index{};
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), MPAFS_FLAG_INDEX, &reader);
  feed(reader, bytes, 0, chunk, nullptr, [&index](mpafs_reader *, const mpafs_event &event) {
    if (event.type == MPAFS_EVENT_SEEK_POINT) {
      index.entries.push_back(event.u.seek_point.entry);
      index.points.push_back(event.u.seek_point);
    }
    if (event.type == MPAFS_EVENT_SEGMENT_END) {
      index.segment_samples.push_back(event.u.segment_end.samples);
    }
    return true;
  });
  EXPECT_EQ(mpafs_reader_index_info(reader, &index.info), 0);
  return index;
}

// A seek from the index: the reader set up from it, fed from *read_from
// until it answers. bytes_read: how much of the stream that took.
mpafs_seek seek_from_index(const std::vector<uint8_t> &bytes, const Index &index, uint64_t sample,
                           uint64_t *bytes_read) {
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  uint64_t from = 0;
  mpafs_seek seek{};
  seek.result =
      mpafs_reader_init_seek(block.data(), block.size(), &index.info, index.entries.data(),
                             index.entries.size(), sample, &reader, &from);
  if (seek.result != 0) return seek;
  *bytes_read = 0;
  int events = 0;
  // From the index's offset on: an input shorter than that is ended at once.
  feed(reader, bytes, from, 1000, bytes_read, [&](mpafs_reader *, const mpafs_event &event) {
    ++events;
    EXPECT_EQ(event.type, MPAFS_EVENT_SEEK);
    seek = event.u.seek;
    return true;
  });
  EXPECT_EQ(events, 1);
  return seek;
}

// Saved and loaded, as a host keeps it.
Index saved_and_loaded(const Index &built) {
  std::vector<uint8_t> saved(mpafs_index_saved_size(built.entries.size()));
  EXPECT_EQ(mpafs_index_save(&built.info, built.entries.data(), built.entries.size(), saved.data(),
                             saved.size()),
            0);
  Index loaded{};
  EXPECT_EQ(mpafs_index_load(saved.data(), saved.size(), &loaded.info, nullptr, 0), 0);
  loaded.entries.resize(loaded.info.entries);
  EXPECT_EQ(mpafs_index_load(saved.data(), saved.size(), &loaded.info, loaded.entries.data(),
                             loaded.entries.size()),
            0);
  EXPECT_EQ(loaded.entries, built.entries);
  return loaded;
}

const Header kMpeg1L3 = make_header(0, 3, 9, 0);  // 128 kbit/s 44100 Hz: 417 bytes
const Header kMpeg2L3 = make_header(1, 3, 9, 0);  // 22050 Hz: 576 samples a frame
const Header kMpeg1L2 = make_header(0, 2, 9, 1);  // 48000 Hz

struct Stream {
  const char *name;
  std::vector<uint8_t> bytes;
  uint32_t segments;
};

std::vector<Stream> seek_streams() {
  std::vector<Stream> streams;
  for (const char *name :
       {"l3-vbr-xing-44100.mp3", "l3-cbr-22050-stereo.mp3", "l2-twolame-48000.mp2",
        "l1-mpeg1-44100.mp1", "tag-id3v24-picture.mp3", "l3-vbri-side-info-44100-mono.mp3"}) {
    streams.push_back({name, read_file(fixtures_dir() + "/" + name), 1});
  }
  streams.push_back(
      {"joined-44100-48000.mp3", read_file(fixtures_dir() + "/joined-44100-48000.mp3"), 2});
  // A LAME tag with a delay of 0 (ffmpeg's for a stream it copies or encodes
  // with libshine): decoders drop the 529 samples of their own delay all the
  // same.
  streams.push_back({"a LAME tag with delay 0",
                     cat({lame_info_frame(kMpeg1L3, 0, 0, 90), frames(kMpeg1L3, 90)}), 1});
  // Three streams in a row: another version, then another layer.
  streams.push_back({"three segments",
                     cat({lame_info_frame(kMpeg1L3, 576, 1000, 60), frames(kMpeg1L3, 60),
                          frames(kMpeg2L3, 100), frames(kMpeg1L2, 70)}),
                     3});
  return streams;
}

// Every target the same from the saved index as in a full pass: spread over
// the stream, and the first and last samples of every segment.
TEST(Seek, FromTheSavedIndexAsInAFullPass) {
  for (const Stream &stream : seek_streams()) {
    SCOPED_TRACE(stream.name);
    const std::vector<uint8_t> &bytes = stream.bytes;
    ASSERT_FALSE(bytes.empty());
    const Index built = build_index(bytes, 4096);
    ASSERT_GT(built.entries.size(), 1u);
    EXPECT_EQ(built.info.entries, built.entries.size());
    EXPECT_EQ(built.info.input_bytes, bytes.size());
    EXPECT_EQ(built.info.segments, stream.segments);
    ASSERT_EQ(built.segment_samples.size(), stream.segments);
    // The same index whatever the chunking.
    const Index small = build_index(bytes, 7);
    EXPECT_EQ(small.entries, built.entries);
    const Index loaded = saved_and_loaded(built);
    std::vector<uint64_t> targets;
    for (uint64_t sample = 0; sample < built.info.samples; sample += built.info.samples / 11 + 1) {
      targets.push_back(sample);
    }
    uint64_t before = 0;
    for (const uint64_t samples : built.segment_samples) {
      targets.push_back(before);
      targets.push_back(before + samples - 1);
      before += samples;
    }
    EXPECT_EQ(before, built.info.samples);
    for (const uint64_t sample : targets) {
      SCOPED_TRACE(sample);
      const mpafs_seek pass = seek_in_pass(bytes, sample);
      ASSERT_EQ(pass.result, 0);
      EXPECT_EQ(pass.sample, sample);
      // The same answer from a pass that gives no FRAME events.
      const mpafs_seek quiet = seek_in_pass(bytes, sample, MPAFS_FLAG_TOTALS_ONLY);
      EXPECT_EQ(memcmp(&quiet, &pass, sizeof pass), 0) << sample;
      uint64_t read = 0;
      const mpafs_seek indexed = seek_from_index(bytes, loaded, sample, &read);
      ASSERT_EQ(indexed.result, 0);
      EXPECT_EQ(indexed.offset, pass.offset);
      EXPECT_EQ(indexed.discard_samples, pass.discard_samples);
      EXPECT_EQ(indexed.frame, pass.frame);
      EXPECT_LE(read, 64u * 1024);
    }
    uint64_t read = 0;
    EXPECT_EQ(seek_from_index(bytes, loaded, built.info.samples, &read).result, MPAFS_E_PAST_END);
    EXPECT_EQ(seek_in_pass(bytes, built.info.samples).result, MPAFS_E_PAST_END);
  }
}

// A stream of the indexed layout whose bytes differ: each frame's bytes
// after the first 40 changed (the headers, side information and reservoir
// pointers kept), as a stream of the same encoder settings and length.
std::vector<uint8_t> same_layout(std::vector<uint8_t> bytes, const std::vector<uint64_t> &frames,
                                 uint64_t seed) {
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    for (uint64_t at = frames[i] + 40; at < frames[i + 1]; ++at) {
      bytes[at] = uint8_t((at * seed + i) % 97);
    }
  }
  return bytes;
}

// An index answers for its own stream only: another stream, however like,
// or fewer bytes than it needs, give MPAFS_E_INDEX_MISMATCH, never an answer.
TEST(Seek, AnIndexOfAnotherStreamGivesNoAnswer) {
  const std::vector<uint8_t> plain = frames(kMpeg1L3, 200);
  std::vector<uint64_t> offsets;
  for (const mpafs_event &e : of_type(run_reader(plain), MPAFS_EVENT_FRAME)) {
    offsets.push_back(e.offset);
  }
  offsets.push_back(plain.size());
  // Frames whose bytes differ from one another, as an encoder's do.
  const std::vector<uint8_t> song = same_layout(plain, offsets, 7);
  const Index index = saved_and_loaded(build_index(song, 4096));
  const uint64_t target = 150 * 1152 + 3;
  uint64_t read = 0;
  ASSERT_EQ(seek_from_index(song, index, target, &read).result, 0);

  std::vector<uint8_t> shifted = song;
  shifted.insert(shifted.begin() + 20000, 417, 0);  // a frame of zeros inside
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"the same layout, other bytes", same_layout(plain, offsets, 11)},
      {"no bytes at all", {}},
      {"zero bytes", std::vector<uint8_t>(song.size(), 0)},
      {"the stream cut before the target",
       std::vector<uint8_t>(song.begin(), song.begin() + 60000)},
      {"frames moved", shifted},
      {"another stream", read_file(fixtures_dir() + "/l3-cbr-44100-stereo.mp3")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const mpafs_seek seek = seek_from_index(c.bytes, index, target, &read);
    EXPECT_EQ(seek.result, MPAFS_E_INDEX_MISMATCH);
  }
  EXPECT_STRNE(mpafs_result_text(MPAFS_E_INDEX_MISMATCH), mpafs_result_text(MPAFS_E_INDEX_DAMAGED));
  EXPECT_STRNE(mpafs_result_text(MPAFS_E_INDEX_VERSION), mpafs_result_text(MPAFS_E_INDEX_FORMAT));
}

TEST(Seek, CallsInOrder) {
  const std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/l3-notag-44100.mp3");
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), 0, &reader);
  mpafs_index_info info;
  EXPECT_EQ(mpafs_reader_index_info(reader, &info), MPAFS_E_STATE);  // before the end
  mpafs_event event;
  EXPECT_EQ(mpafs_reader_next(reader, &event), MPAFS_NEED_INPUT);
  ASSERT_EQ(mpafs_reader_input(reader, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(mpafs_reader_input(reader, bytes.data(), bytes.size()), MPAFS_E_STATE);  // unread input
  EXPECT_EQ(mpafs_reader_end_input(reader), MPAFS_E_STATE);
  while (mpafs_reader_next(reader, &event) == MPAFS_EVENT && event.type != MPAFS_EVENT_FRAME) {
  }
  EXPECT_EQ(mpafs_reader_seek_to(reader, 0), MPAFS_E_STATE);  // after the first frame
  EXPECT_EQ(mpafs_reader_seek_to(nullptr, 0), MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_reader_next(reader, nullptr), MPAFS_E_ARGUMENT);
}

// Approximate offsets land near the frame that holds the target, by the
// method the stream allows: a table or a constant rate within a few per
// cent of the stream; an average rate where the stream's halves differ
// (128 then 64 kbit/s) within a sixth.
TEST(Seek, ApproximateByTableOrBitRate) {
  struct Case {
    const char *name;
    uint32_t method;
    uint64_t parts;  // of the stream's length the offset may be off by
  };
  const Case cases[] = {
      {"l3-vbr-xing-44100.mp3", MPAFS_SEEK_XING_TOC, 25},
      {"l3-vbri-44100.mp3", MPAFS_SEEK_VBRI_TOC, 25},
      {"l3-notag-44100.mp3", MPAFS_SEEK_CBR, 100},
      {"bitrate-change-128-64.mp3", MPAFS_SEEK_AVERAGE, 6},
      // Free format: the derived bit rate (112, for frames of 365 bytes
      // whose rate is 111.8 kbit/s).
      {"l2-free-crc-44100.mp2", MPAFS_SEEK_CBR, 100},
      {"l3-free-320-44100.mp3", MPAFS_SEEK_XING_TOC, 25},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/" + c.name);
    ReaderBlock block;
    mpafs_reader *reader = nullptr;
    mpafs_reader_init(block.data(), block.size(), 0, &reader);
    uint64_t offset = 0;
    uint32_t method = 0;
    EXPECT_EQ(mpafs_reader_approximate_seek(reader, 0, &offset, &method), MPAFS_E_STATE);
    std::vector<mpafs_event> frames;
    feed(reader, bytes, 0, 0, nullptr, [&frames](mpafs_reader *, const mpafs_event &event) {
      if (event.type == MPAFS_EVENT_FRAME) frames.push_back(event);
      return true;
    });
    ASSERT_GT(frames.size(), 20u) << c.name;
    const uint64_t stream = frames.back().offset + frames.back().length - frames[0].offset;
    // The LAME tag's delay in front (the others have none: a frame off).
    const uint64_t delay = 576;
    for (size_t i = 1; i < frames.size(); i += frames.size() / 5) {
      const uint64_t sample = frames[i].u.frame.first_sample - delay;
      ASSERT_EQ(mpafs_reader_approximate_seek(reader, sample, &offset, &method), 0);
      EXPECT_EQ(method, c.method);
      const int64_t off_by = static_cast<int64_t>(offset) - static_cast<int64_t>(frames[i].offset);
      EXPECT_LE(std::llabs(off_by), static_cast<long long>(stream / c.parts + 420))
          << c.name << " frame " << i;
    }
  }
}

// A VBRI table whose runs hold more than 32 bits of bytes: an entry of 4
// bytes times the scale. Run 0 here is 2^24 x 256 = 2^32 bytes (0 when the
// product is worked in 32 bits), so frame 1, half-way through it, lies 2^31
// bytes behind the tag frame; the tag's byte count (just under 2^32) does not
// bound it yet. Asked while the pass is under way, before the end of the
// input bounds the offset.
TEST(Seek, ApproximateByAVbriTableOfRunsPast32Bits) {
  const Header l3 = make_header(0, 3, 9, 0);  // 417 bytes; tag at 36
  std::vector<uint8_t> first = frame(l3);
  uint8_t *v = &first[36];
  memcpy(v, "VBRI", 4);
  const uint8_t fixed[22] = {
      0, 1, 0, 0, 0, 80, 0xFF, 0xFF, 0xFF, 0xF0, 0,
      0, 0, 9, 0, 2, 1,  0,    0,    4,    0,    2};  // frames 9, 2 entries of 4 bytes x256
  memcpy(v + 4, fixed, sizeof fixed);
  const uint8_t table[8] = {1, 0, 0, 0, 0, 0, 1, 0};
  memcpy(v + 26, table, sizeof table);
  const std::vector<uint8_t> bytes = cat({first, frames(l3, 9)});
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  ASSERT_EQ(mpafs_reader_init(block.data(), block.size(), 0, &reader), MPAFS_OK);
  mpafs_event event;
  ASSERT_EQ(mpafs_reader_next(reader, &event), MPAFS_NEED_INPUT);
  ASSERT_EQ(mpafs_reader_input(reader, bytes.data(), bytes.size()), MPAFS_OK);
  bool tag = false;
  int32_t got;
  while ((got = mpafs_reader_next(reader, &event)) == MPAFS_EVENT) {
    tag = tag || event.type == MPAFS_EVENT_VBR_TAG;
  }
  ASSERT_EQ(got, MPAFS_NEED_INPUT);
  ASSERT_TRUE(tag);
  uint64_t offset = 0;
  uint32_t method = 0;
  ASSERT_EQ(mpafs_reader_approximate_seek(reader, 1152, &offset, &method), MPAFS_OK);
  EXPECT_EQ(method, MPAFS_SEEK_VBRI_TOC);
  EXPECT_EQ(offset, 417u + (uint64_t{1} << 31));
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
