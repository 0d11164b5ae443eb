// Each event on crafted streams, a table of cases a kind: the events' order,
// offsets and lengths, and the fields that describe them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_run.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

// MPEG-1 Layer II, 32 kbit/s, 48000 Hz: frames of 96 bytes.
const Header kL2 = make_header(0, 2, 1, 1);
// MPEG-1 Layer III, 128 kbit/s, 44100 Hz: frames of 417 bytes.
const Header kL3 = make_header(0, 3, 9, 0);

// Type, offset and length of the events that cover bytes, in order.
struct Span {
  int32_t type;
  uint64_t offset;
  uint64_t length;
  bool operator==(const Span &o) const {
    return type == o.type && offset == o.offset && length == o.length;
  }
};
std::ostream &operator<<(std::ostream &out, const Span &s) {
  return out << event_name(s.type) << " @" << s.offset << " +" << s.length;
}

std::vector<Span> spans(const ReaderRun &run, bool with_frames = true) {
  std::vector<Span> out;
  for (const mpafs_event &e : run.events) {
    const bool covers = e.type == MPAFS_EVENT_ID3V2 || e.type == MPAFS_EVENT_VBR_TAG ||
                        e.type == MPAFS_EVENT_JUNK || e.type == MPAFS_EVENT_TRUNCATED ||
                        e.type == MPAFS_EVENT_TRAILING_TAG ||
                        (with_frames && e.type == MPAFS_EVENT_FRAME);
    if (covers) out.push_back({e.type, e.offset, e.length});
  }
  return out;
}

const mpafs_end &end_of(const ReaderRun &run) { return run.events.back().u.end; }

// ---- ID3v2 ----------------------------------------------------------------

TEST(Id3v2Event, OffsetsLengthsAndFlags) {
  const std::vector<uint8_t> audio = frames(kL2, 3);
  // 10 + 16 + 50 bytes: a synchsafe size of 66.
  const std::vector<uint8_t> real_size = {0, 0, 0, 66};
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<Span> tags;  // the ID3V2 events
    uint32_t version, footer, truncated, bad_size, stated_length;
  };
  const Case cases[] = {
      {"one tag", cat({id3v2(3, 0, {0, 0, 0, 20}, 20), audio}), {{1, 0, 30}}, 3, 0, 0, 0, 30},
      {"two in a row",
       cat({id3v2(3, 0, {0, 0, 0, 5}, 5), id3v2(4, 0, {0, 0, 1, 0}, 128), audio}),
       {{1, 0, 15}, {1, 15, 138}},
       4,
       0,
       0,
       0,
       138},
      {"footer flag: header and footer",
       cat({id3v2(4, 0x10, {0, 0, 0, 6}, 16), audio}),
       {{1, 0, 26}},
       4,
       1,
       0,
       0,
       26},
      {"a frame and padding",
       cat({id3v2_with_title(real_size, 50), audio}),
       {{1, 0, 76}},
       3,
       0,
       0,
       0,
       76},
      {"input ends inside", id3v2(3, 0, {0, 0, 2, 1}, 50), {{1, 0, 60}}, 3, 0, 1, 0, 267},
      // The top bit of a size byte is masked off, as ffmpeg reads the size.
      {"size byte with its top bit",
       cat({id3v2(3, 0, {0, 0, 0, 0x80 | 20}, 20), audio}),
       {{1, 0, 30}},
       3,
       0,
       0,
       1,
       30},
      // A size that says more than the tag holds: where its frames and padding
      // end, the stream that begins there ends it.
      {"size past the end of the input, audio behind the frames",
       cat({id3v2_with_title({0x7F, 0x7F, 0x7F, 0x7F}, 50), audio}),
       {{1, 0, 76}},
       3,
       0,
       0,
       0,
       268435465},
      {"size past the audio's start, with its top bit",
       cat({id3v2_with_title({0, 0, 0x81, 0}, 50), audio}),
       {{1, 0, 76}},
       3,
       0,
       0,
       1,
       138},
      {"size past the end of the input, no audio behind",
       id3v2_with_title({0, 0, 0x10, 0}, 50),
       {{1, 0, 76}},
       3,
       0,
       1,
       0,
       2058},
      {"header cut short", bytes_of("ID3\3"), {{1, 0, 4}}, 3, 0, 1, 0, 10},
  };
  for (const Case &c : cases) {
    const ReaderRun run = run_reader(c.bytes);
    ASSERT_EQ(run.error, 0) << c.what;
    const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_ID3V2);
    std::vector<Span> got;
    for (const mpafs_event &e : tags) got.push_back({e.type, e.offset, e.length});
    EXPECT_EQ(got, c.tags) << c.what;
    ASSERT_FALSE(tags.empty()) << c.what;
    const mpafs_id3v2 &last = tags.back().u.id3v2;
    EXPECT_EQ(last.version, c.version) << c.what;
    EXPECT_EQ(last.footer, c.footer) << c.what;
    EXPECT_EQ(last.truncated, c.truncated) << c.what;
    EXPECT_EQ(last.bad_size, c.bad_size) << c.what;
    EXPECT_EQ(last.stated_length, c.stated_length) << c.what;
    EXPECT_EQ(tags.back().segment, -1) << c.what;
    EXPECT_EQ(end_of(run).id3v2_bytes, c.tags.back().offset + c.tags.back().length) << c.what;
    if (!c.truncated) {
      EXPECT_EQ(of_type(run, MPAFS_EVENT_FRAME).size(), 3u) << c.what;
      EXPECT_EQ(end_of(run).totals.junk_bytes, 0u) << c.what;
    }
  }
}

// ---- junk -----------------------------------------------------------------

TEST(JunkEvent, KindsAndPlaces) {
  const std::vector<uint8_t> audio = frames(kL2, 4);
  // "RIFF", chunk size, "WAVE", then the rest of a 44-byte header.
  std::vector<uint8_t> riff = cat({bytes_of("RIFF"), {0x24, 0x10, 0, 0}, bytes_of("WAVEfmt ")});
  riff.resize(44, 1);
  const std::vector<uint8_t> zeros(300, 0);
  // A sync and a header that fails (layer code 0), then filler.
  const std::vector<uint8_t> damaged = cat({{0xFF, 0xF9, 0x14, 0x00}, junk(60)});
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    uint64_t offset, length;
    uint32_t kind, after_audio, trailing;
  };
  const Case cases[] = {
      {"text in front", cat({junk(33), audio}), 0, 33, MPAFS_JUNK_UNKNOWN, 0, 0},
      {"RIFF/WAVE header in front", cat({riff, audio}), 0, 44, MPAFS_JUNK_RIFF, 0, 0},
      {"zeros between frames", cat({head(audio, 192), zeros, frames(kL2, 3)}), 192, 300,
       MPAFS_JUNK_ZEROS, 1, 0},
      {"damaged frame between frames", cat({head(audio, 192), damaged, frames(kL2, 3)}), 192, 64,
       MPAFS_JUNK_DAMAGED_FRAME, 1, 0},
      {"zeros after the audio", cat({audio, zeros}), 384, 300, MPAFS_JUNK_ZEROS, 1, 1},
      {"nothing but text", junk(500), 0, 500, MPAFS_JUNK_UNKNOWN, 0, 1},
  };
  for (const Case &c : cases) {
    const ReaderRun run = run_reader(c.bytes);
    ASSERT_EQ(run.error, 0) << c.what;
    const std::vector<mpafs_event> found = of_type(run, MPAFS_EVENT_JUNK);
    ASSERT_EQ(found.size(), 1u) << c.what;
    const mpafs_event &e = found[0];
    EXPECT_EQ(e.offset, c.offset) << c.what;
    EXPECT_EQ(e.length, c.length) << c.what;
    EXPECT_EQ(e.u.junk.kind, c.kind) << c.what;
    EXPECT_EQ(e.u.junk.after_audio, c.after_audio) << c.what;
    EXPECT_EQ(e.u.junk.trailing, c.trailing) << c.what;
    EXPECT_EQ(end_of(run).totals.junk_bytes, c.length) << c.what;
    EXPECT_EQ(end_of(run).totals.junk_ranges, 1u) << c.what;
    // Junk of an input without audio is not bytes after its audio.
    EXPECT_EQ(end_of(run).trailing_bytes, c.trailing && c.after_audio ? c.length : 0) << c.what;
  }
}

// Free-format frames (bit-rate index 0) the walk cannot take are junk,
// described by the bit rate and length their steady distance gives: longer
// than the longest frame of the tables (2881 bytes), shorter than the
// tables' lowest bit rate makes them, or too few (three) to be confirmed.
TEST(JunkEvent, FreeFormatFramesNotWalkedGiveTheirRateAndLength) {
  struct Case {
    Header header;
    int length;        // of each frame without padding
    int count;         // frames
    int32_t bit_rate;  // that length means, rounded up
  };
  // Layers II and III: 144000 x rate / hz bytes (3 a kbit/s at 48000 Hz,
  // 417 at 128 kbit/s and 44100 Hz); Layer I: 48000 x rate / hz.
  const Case cases[] = {
      {make_header(0, 2, 0, 1), 3000, 6, 1000},  // too long
      {make_header(0, 3, 0, 0), 100, 6, 31},     // 32 kbit/s is 104 bytes
      {make_header(0, 3, 0, 0), 417, 3, 128},    // too few
      {make_header(0, 1, 0, 1), 384, 3, 384},    // too few, Layer I
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < c.count; ++i) append(&bytes, frame(c.header, Tag(), c.length));
    const ReaderRun run = run_reader(bytes);
    EXPECT_TRUE(of_type(run, MPAFS_EVENT_FRAME).empty()) << c.length;
    const std::vector<mpafs_event> found = of_type(run, MPAFS_EVENT_JUNK);
    ASSERT_EQ(found.size(), 1u) << c.length;
    EXPECT_EQ(found[0].u.junk.kind, MPAFS_JUNK_FREE_FORMAT) << c.length;
    EXPECT_EQ(found[0].u.junk.free_frame_length, c.length);
    EXPECT_EQ(found[0].u.junk.free_bit_rate, c.bit_rate);
    EXPECT_EQ(found[0].length, bytes.size());
  }
}

// ---- trailing tags and the end of the input ----------------------------------

TEST(TrailingTagEvent, KindsInOrder) {
  const std::vector<uint8_t> audio = frames(kL2, 3);
  const std::vector<uint8_t> ape = apev2(100, false), ape_h = apev2(100, true);
  const std::vector<uint8_t> id3 = appended_id3v2(50), lyrics = lyrics3();
  const std::vector<uint8_t> lyrics1 = lyrics3v1();
  struct Case {
    const char *what;
    std::vector<uint8_t> tail;
    std::vector<uint32_t> kinds;
    std::vector<uint64_t> lengths;
  };
  const Case cases[] = {
      {"ID3v1", id3v1(), {MPAFS_TRAILING_ID3V1}, {128}},
      {"APEv2 footer only", ape, {MPAFS_TRAILING_APEV2}, {132}},
      {"APEv2 with header, then ID3v1",
       cat({ape_h, id3v1()}),
       {MPAFS_TRAILING_APEV2, MPAFS_TRAILING_ID3V1},
       {164, 128}},
      {"appended ID3v2", id3, {MPAFS_TRAILING_ID3V2}, {70}},
      {"Lyrics3v2, then ID3v1",
       cat({lyrics, id3v1()}),
       {MPAFS_TRAILING_LYRICS3, MPAFS_TRAILING_ID3V1},
       {lyrics.size(), 128}},
      {"Lyrics3v1, then ID3v1",
       cat({lyrics1, id3v1()}),
       {MPAFS_TRAILING_LYRICS3, MPAFS_TRAILING_ID3V1},
       {lyrics1.size(), 128}},
      {"APEv2, Lyrics3v1, ID3v1",
       cat({ape, lyrics1, id3v1()}),
       {MPAFS_TRAILING_APEV2, MPAFS_TRAILING_LYRICS3, MPAFS_TRAILING_ID3V1},
       {132, lyrics1.size(), 128}},
  };
  for (const Case &c : cases) {
    for (const std::vector<uint8_t> &gap : {std::vector<uint8_t>(), junk(7)}) {
      const ReaderRun run = run_reader(cat({audio, gap, c.tail}));
      ASSERT_EQ(run.error, 0) << c.what;
      const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_TRAILING_TAG);
      ASSERT_EQ(tags.size(), c.kinds.size()) << c.what;
      uint64_t at = audio.size() + gap.size();
      for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(tags[i].u.trailing_tag.kind, c.kinds[i]) << c.what << " " << i;
        EXPECT_EQ(tags[i].offset, at) << c.what << " " << i;
        EXPECT_EQ(tags[i].length, c.lengths[i]) << c.what << " " << i;
        at += tags[i].length;
      }
      const std::vector<mpafs_event> junk_events = of_type(run, MPAFS_EVENT_JUNK);
      ASSERT_EQ(junk_events.size(), gap.empty() ? 0u : 1u) << c.what;
      if (!gap.empty()) {
        EXPECT_EQ(junk_events[0].u.junk.trailing, 1u) << c.what;
      }
      EXPECT_EQ(end_of(run).trailing_bytes, gap.size() + c.tail.size()) << c.what;
      EXPECT_EQ(of_type(run, MPAFS_EVENT_FRAME).size(), 3u) << c.what;
    }
  }
}

// Lyrics3 (v1) is a tag only right before an ID3v1 tag, and only with its
// "LYRICSBEGIN" in the input's last 2 KiB: otherwise its bytes are junk.
TEST(TrailingTagEvent, Lyrics3v1NeedsID3v1AndItsStart) {
  const std::vector<uint8_t> audio = frames(kL2, 3);
  std::vector<uint8_t> long_text = bytes_of("LYRICSBEGIN");
  long_text.insert(long_text.end(), 3000, 'a');
  append(&long_text, bytes_of("LYRICSEND"));
  const struct {
    const char *what;
    std::vector<uint8_t> tail;
    size_t tags;
  } cases[] = {
      {"no ID3v1 behind it", lyrics3v1(), 0},
      {"its start beyond the last 2 KiB", cat({long_text, id3v1()}), 1},
  };
  for (const auto &c : cases) {
    const ReaderRun run = run_reader(cat({audio, c.tail}));
    ASSERT_EQ(run.error, 0) << c.what;
    EXPECT_EQ(of_type(run, MPAFS_EVENT_TRAILING_TAG).size(), c.tags) << c.what;
    const std::vector<mpafs_event> junk_events = of_type(run, MPAFS_EVENT_JUNK);
    ASSERT_EQ(junk_events.size(), 1u) << c.what;
    EXPECT_EQ(junk_events[0].offset, audio.size()) << c.what;
    EXPECT_EQ(junk_events[0].length, c.tail.size() - 128 * c.tags) << c.what;
    EXPECT_EQ(of_type(run, MPAFS_EVENT_FRAME).size(), 3u) << c.what;
  }
}

// The last frame, cut by the end of the input: TRUNCATED, not counted as
// audio; an ID3v1 tag right behind the cut is still a tag.
TEST(TruncatedEvent, LastFrameCutShort) {
  const std::vector<uint8_t> audio = frames(kL3, 4);
  const uint64_t cut = 3 * 417 + 200;
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"cut",
       head(audio, cut),
       {{4, 0, 417}, {4, 417, 417}, {4, 834, 417}, {MPAFS_EVENT_TRUNCATED, 1251, 200}}},
      {"cut, then ID3v1",
       cat({head(audio, cut), id3v1()}),
       {{4, 0, 417},
        {4, 417, 417},
        {4, 834, 417},
        {MPAFS_EVENT_TRUNCATED, 1251, 200},
        {MPAFS_EVENT_TRAILING_TAG, cut, 128}}},
      {"only a header",
       head(audio, 3 * 417 + 4),
       {{4, 0, 417}, {4, 417, 417}, {4, 834, 417}, {MPAFS_EVENT_TRUNCATED, 1251, 4}}},
  };
  for (const Case &c : cases) {
    const ReaderRun run = run_reader(c.bytes);
    ASSERT_EQ(run.error, 0) << c.what;
    EXPECT_EQ(spans(run), c.spans) << c.what;
    const std::vector<mpafs_event> cut_short = of_type(run, MPAFS_EVENT_TRUNCATED);
    ASSERT_EQ(cut_short.size(), 1u);
    EXPECT_EQ(cut_short[0].u.truncated.header_length, 417u) << c.what;
    EXPECT_EQ(end_of(run).totals.audio_frames, 3u) << c.what;
    EXPECT_EQ(end_of(run).frames, 3u) << c.what;
    EXPECT_EQ(end_of(run).stream_bytes, 1251 + cut_short[0].length) << c.what;
  }
}

// ---- frames ---------------------------------------------------------------

// Every field of a frame event from its header, across versions, layers,
// modes, padding and protection.
TEST(FrameEvent, FieldsFromTheHeader) {
  struct Case {
    int version, layer, bit_rate_index, rate_index, padding, mode, protection;
    int32_t bit_rate, sample_rate, samples;
  };
  const Case cases[] = {
      {0, 1, 4, 0, 0, 0, 1, 128, 44100, 384},   {0, 2, 9, 1, 1, 1, 1, 160, 48000, 1152},
      {0, 3, 11, 2, 0, 3, 1, 192, 32000, 1152}, {1, 3, 8, 0, 1, 2, 1, 64, 22050, 576},
      {2, 3, 3, 2, 0, 3, 1, 24, 8000, 576},     {2, 1, 6, 1, 0, 0, 1, 96, 12000, 384},
      {1, 2, 14, 2, 1, 1, 1, 160, 16000, 1152}, {0, 3, 9, 0, 0, 0, 0, 128, 44100, 1152},
  };
  for (const Case &c : cases) {
    Header h = make_header(c.version, c.layer, c.bit_rate_index, c.rate_index, c.padding, c.mode);
    h.protection_bit = c.protection;
    const ReaderRun run = run_reader(cat({junk(5), frames(h, 3)}));
    ASSERT_EQ(run.error, 0);
    const std::vector<mpafs_event> found = of_type(run, MPAFS_EVENT_FRAME);
    ASSERT_EQ(found.size(), 3u) << c.version << c.layer;
    for (size_t i = 0; i < found.size(); ++i) {
      const mpafs_frame &f = found[i].u.frame;
      EXPECT_EQ(found[i].offset, 5 + i * static_cast<uint64_t>(frame_bytes(h)));
      EXPECT_EQ(found[i].length, static_cast<uint64_t>(frame_bytes(h)));
      EXPECT_EQ(f.header_length, static_cast<uint32_t>(frame_bytes(h)));
      EXPECT_EQ(f.index, i);
      EXPECT_EQ(f.first_sample, i * static_cast<uint64_t>(c.samples));
      EXPECT_EQ(f.bit_rate, c.bit_rate);
      EXPECT_EQ(f.sample_rate, c.sample_rate);
      EXPECT_EQ(f.samples_per_frame, c.samples);
      EXPECT_EQ(f.version, c.version);
      EXPECT_EQ(f.layer, c.layer);
      EXPECT_EQ(f.channel_mode, c.mode);
      EXPECT_EQ(f.channels, c.mode == 3 ? 1 : 2);
      EXPECT_EQ(f.padding, static_cast<uint32_t>(c.padding));
      EXPECT_EQ(f.protected_crc, c.protection == 0 ? 1u : 0u);
      EXPECT_EQ(f.resync, 0u);
      EXPECT_EQ(f.reserved_version, 0u);
    }
  }
}

// END's totals are the sums of the events, over segments.
TEST(EndEvent, TotalsAreTheSumsOfTheEvents) {
  const Header low = make_header(0, 3, 5, 0), high = make_header(0, 3, 9, 0);
  const ReaderRun run = run_reader(cat({id3v2(3, 0, {0, 0, 0, 10}, 10), junk(9), frames(low, 3),
                                        frames(high, 2), junk(20), frames(high, 4), id3v1()}));
  ASSERT_EQ(run.error, 0);
  const mpafs_end &end = end_of(run);
  uint64_t audio = 0, bytes = 0, junk_bytes = 0, ranges = 0;
  for (const mpafs_event &e : run.events) {
    if (e.type == MPAFS_EVENT_FRAME) {
      audio += 1;
      bytes += e.length;
    }
    if (e.type == MPAFS_EVENT_JUNK) {
      junk_bytes += e.length;
      ranges += 1;
    }
  }
  EXPECT_EQ(end.totals.audio_frames, 9u);
  EXPECT_EQ(audio, 9u);
  EXPECT_EQ(end.totals.audio_bytes, bytes);
  EXPECT_EQ(end.totals.junk_bytes, junk_bytes);
  EXPECT_EQ(end.totals.junk_ranges, ranges);
  EXPECT_EQ(end.totals.raw_samples, 9u * 1152);
  EXPECT_EQ(end.totals.samples, 9u * 1152);
  EXPECT_EQ(end.totals.min_bit_rate, 64);
  EXPECT_EQ(end.totals.max_bit_rate, 128);
  EXPECT_EQ(end.totals.constant_bit_rate, 0u);
  EXPECT_EQ(end.totals.resyncs, 1u);
  EXPECT_NEAR(end.totals.duration, 9 * 1152 / 44100.0, 1e-9);
  EXPECT_EQ(end.id3v2_bytes, 20u);
  EXPECT_EQ(end.trailing_bytes, 128u);
  EXPECT_EQ(end.segments, 1u);
  EXPECT_EQ(end.frames, 9u);
  EXPECT_EQ(end.input_bytes, 20u + 9 + bytes + 20 + 128);
  EXPECT_EQ(end.stream_bytes, bytes + 20);
  const std::vector<mpafs_event> segment_end = of_type(run, MPAFS_EVENT_SEGMENT_END);
  ASSERT_EQ(segment_end.size(), 1u);
  EXPECT_EQ(segment_end[0].u.segment_end.audio_frames, 9u);
  EXPECT_EQ(segment_end[0].u.segment_end.junk_bytes, 20u);  // the front junk is before it
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
