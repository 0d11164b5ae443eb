// Damage planted at known places in clean streams: committed fixtures cut
// into their frames and put back together with a fault in them (a header
// damaged or moved, header-like bytes, a cut, tags around the audio). Each
// case lists every event that covers the input, with the junk and tag
// kinds, and must give exactly those, and the same events field for field
// in chunks of a few sizes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "reader_files.h"
#include "reader_run.h"
#include "support/commands.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;

constexpr int64_t kAnyKind = -1;

// An event that covers bytes: its type, range, and the kind of a junk or
// trailing-tag event (kAnyKind: not compared).
struct Cover {
  int32_t type;
  uint64_t offset;
  uint64_t length;
  int64_t kind;
  bool operator==(const Cover &o) const {
    return type == o.type && offset == o.offset && length == o.length &&
           (kind == kAnyKind || o.kind == kAnyKind || kind == o.kind);
  }
};
std::ostream &operator<<(std::ostream &out, const Cover &c) {
  return out << event_name(c.type) << " @" << c.offset << " +" << c.length << " kind " << c.kind;
}

// A stream put together part by part, with the events each part means.
class Planted {
 public:
  std::vector<uint8_t> bytes;
  std::vector<Cover> covers;

  Planted &add(int32_t type, const std::vector<uint8_t> &part, int64_t kind = kAnyKind) {
    covers.push_back({type, bytes.size(), part.size(), kind});
    append(&bytes, part);
    return *this;
  }
  Planted &frames(const Frames &f, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) add(MPAFS_EVENT_FRAME, f[i]);
    return *this;
  }
  Planted &junk(const std::vector<uint8_t> &part, int64_t kind = kAnyKind) {
    return add(MPAFS_EVENT_JUNK, part, kind);
  }
  Planted &tag(const std::vector<uint8_t> &part, uint32_t kind) {
    return add(MPAFS_EVENT_TRAILING_TAG, part, kind);
  }
};

std::vector<Cover> covers_of(const ReaderRun &run) {
  std::vector<Cover> out;
  for (const mpafs_event &e : run.events) {
    int64_t kind = kAnyKind;
    if (e.type == MPAFS_EVENT_JUNK) kind = e.u.junk.kind;
    if (e.type == MPAFS_EVENT_TRAILING_TAG) kind = e.u.trailing_tag.kind;
    const bool covers = e.type == MPAFS_EVENT_ID3V2 || e.type == MPAFS_EVENT_VBR_TAG ||
                        e.type == MPAFS_EVENT_FRAME || e.type == MPAFS_EVENT_JUNK ||
                        e.type == MPAFS_EVENT_TRUNCATED || e.type == MPAFS_EVENT_TRAILING_TAG;
    if (covers) out.push_back({e.type, e.offset, e.length, kind});
  }
  return out;
}

// The audio frames of a clean fixture as the reader gives them (the
// manifest test ties them to the peer's packet list).
Frames frames_of(const std::string &name) {
  const std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/" + name);
  Frames out;
  for (const mpafs_event &e : run_reader(bytes).events) {
    if (e.type != MPAFS_EVENT_FRAME) continue;
    out.emplace_back(bytes.begin() + static_cast<long>(e.offset),
                     bytes.begin() + static_cast<long>(e.offset + e.length));
  }
  return out;
}

// The events of a construction, and the same events in every chunking.
ReaderRun expect_planted(const Planted &p, const std::string &what) {
  const ReaderRun run = run_reader(p.bytes);
  EXPECT_EQ(run.error, 0) << what;
  EXPECT_EQ(covers_of(run), p.covers) << what;
  for (size_t chunk : {1, 2, 3, 5, 7, 64, 417, 500, 4096}) {
    const ReaderRun chunked = run_reader(p.bytes, chunk);
    EXPECT_EQ(chunked.events.size(), run.events.size()) << what << " chunk " << chunk;
    const size_t n = std::min(chunked.events.size(), run.events.size());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(same_event(run.events[i], chunked.events[i]))
          << what << " chunk " << chunk << " event " << i << ": " << describe(run.events[i])
          << " vs " << describe(chunked.events[i]);
    }
  }
  return run;
}

// A frame with header byte 2 changed: bit-rate index and padding bit.
std::vector<uint8_t> with_b2(std::vector<uint8_t> frame, uint32_t bit_rate_index,
                             uint32_t padding) {
  frame[2] = static_cast<uint8_t>((bit_rate_index << 4) | (frame[2] & 0x0C) | (padding << 1) |
                                  (frame[2] & 1));
  return frame;
}
uint32_t bit_rate_index_of(const std::vector<uint8_t> &frame) { return frame[2] >> 4; }
uint32_t padding_of(const std::vector<uint8_t> &frame) { return (frame[2] >> 1) & 1; }
size_t length_by_header(const std::vector<uint8_t> &frame) {
  return static_cast<size_t>(frame_bytes(parse_header(frame.data())));
}

std::vector<uint8_t> broken_sync(std::vector<uint8_t> frame) {
  frame[0] = 0x12;
  return frame;
}

// The first frame at or after `from` whose padding bit is clear.
size_t unpadded_from(const Frames &f, size_t from) {
  while (from + 3 < f.size() && padding_of(f[from]) != 0) ++from;
  return from;
}

const char *const kBases[] = {"l2-twolame-48000.mp2", "l3-notag-44100.mp3", "l1-mpeg1-44100.mp1"};

struct Case {
  const char *what;
  std::function<Planted(const Frames &)> build;
  // Where the reader's length departs from mpg123's, why (docs/reader.md
  // says so too); null where it plays the samples the reader counts.
  const char *departs = nullptr;
};

// Damage inside the stream and before the tags that end it.
const Case kCases[] = {
    // Three bytes that begin a header, right before a frame: the four bytes
    // at the expected place hold a header whose frame the real one begins
    // inside, so they are junk, and the real frame is found one byte on.
    {"three header-like bytes before a frame",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, 10).junk(head(f[10], 3), MPAFS_JUNK_DAMAGED_FRAME);
       return p.frames(f, 10, f.size());
     }},
    // A header whose bit rate or padding was damaged to a longer frame: the
    // next frame begins inside it, so it is a damaged frame, not audio.
    {"bit rate raised",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, 10).junk(with_b2(f[10], bit_rate_index_of(f[10]) + 1, padding_of(f[10])),
                               MPAFS_JUNK_DAMAGED_FRAME);
       return p.frames(f, 11, f.size());
     }},
    {"padding bit set",
     [](const Frames &f) {
       const size_t i = unpadded_from(f, 10);
       Planted p;
       p.frames(f, 0, i).junk(with_b2(f[i], bit_rate_index_of(f[i]), 1), MPAFS_JUNK_DAMAGED_FRAME);
       return p.frames(f, i + 1, f.size());
     }},
    // Damaged to a shorter frame: whole by its header (decoders play it),
    // and the rest of it junk.
    {"bit rate lowered",
     [](const Frames &f) {
       const std::vector<uint8_t> damaged =
           with_b2(f[10], bit_rate_index_of(f[10]) - 1, padding_of(f[10]));
       const size_t claimed = length_by_header(damaged);
       Planted p;
       p.frames(f, 0, 10).add(MPAFS_EVENT_FRAME, head(damaged, claimed));
       p.junk(std::vector<uint8_t>(damaged.begin() + static_cast<long>(claimed), damaged.end()));
       return p.frames(f, 11, f.size());
     }},
    // Junk that begins with a header right at a frame's end: a damaged frame
    // when the next frame begins inside the length its header gives ...
    {"junk from a header, shorter than its frame",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, 10).junk(cat({head(f[10], 4), junk(f[10].size() / 2)}),
                               MPAFS_JUNK_DAMAGED_FRAME);
       return p.frames(f, 10, f.size());
     }},
    // ... and a frame, as decoders play it, when its length ends in the junk.
    {"junk from a header, longer than its frame",
     [](const Frames &f) {
       const size_t claimed = length_by_header(f[10]);
       Planted p;
       p.frames(f, 0, 10).add(MPAFS_EVENT_FRAME, cat({head(f[10], 4), junk(claimed - 4)}));
       return p.junk(junk(100), MPAFS_JUNK_UNKNOWN).frames(f, 10, f.size());
     }},
    // After junk, a frame whose next header is one or two bytes late: its
    // chain starts right behind it, so it is a frame, and the gap is junk.
    {"a frame after junk, the next one byte late",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, 10).junk(junk(100)).frames(f, 10, 11).junk({0x5A});
       return p.frames(f, 11, f.size());
     }},
    {"a frame after junk, the next two bytes late",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, 10).junk(junk(100)).frames(f, 10, 11).junk({0x5A, 0x5A});
       return p.frames(f, 11, f.size());
     }},
    // One byte early, it is cut short: junk with the junk before it.
    {"a frame after junk, the next one byte early",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, 10).junk(cat({junk(100), head(f[10], f[10].size() - 1)}));
       return p.frames(f, 11, f.size());
     }},
    // The input's first frame needs its follower exactly where it ends, as
    // ffmpeg's and mpg123's first frame does: one byte late, it is junk.
    {"the first frame, the next one byte late",
     [](const Frames &f) {
       Planted p;
       p.junk(cat({f[0], {0x5A}}), MPAFS_JUNK_DAMAGED_FRAME);
       return p.frames(f, 1, f.size());
     }},
    // Damage in one of the last frames before the tags: the tags' first
    // bytes, or the end of the input, confirm the frames before them.
    {"the second-last frame damaged, then ID3v1",
     [](const Frames &f) {
       const size_t n = f.size();
       Planted p;
       p.frames(f, 0, n - 2).junk(broken_sync(f[n - 2]), MPAFS_JUNK_UNKNOWN).frames(f, n - 1, n);
       return p.tag(id3v1(), MPAFS_TRAILING_ID3V1);
     }},
    {"the third-last frame damaged, then APEv2 and ID3v1",
     [](const Frames &f) {
       const size_t n = f.size();
       Planted p;
       p.frames(f, 0, n - 3).junk(broken_sync(f[n - 3]), MPAFS_JUNK_UNKNOWN).frames(f, n - 2, n);
       return p.tag(apev2(100, true), MPAFS_TRAILING_APEV2).tag(id3v1(), MPAFS_TRAILING_ID3V1);
     }},
    {"the second-last frame damaged, then Lyrics3v2 and ID3v1",
     [](const Frames &f) {
       const size_t n = f.size();
       Planted p;
       p.frames(f, 0, n - 2).junk(broken_sync(f[n - 2]), MPAFS_JUNK_UNKNOWN).frames(f, n - 1, n);
       return p.tag(lyrics3(), MPAFS_TRAILING_LYRICS3).tag(id3v1(), MPAFS_TRAILING_ID3V1);
     }},
    // An APEv2 tag without a header begins with its items, which name no
    // tag: the end of the input, once known, confirms the frame before it.
    {"the second-last frame damaged, then APEv2 without a header",
     [](const Frames &f) {
       const size_t n = f.size();
       Planted p;
       p.frames(f, 0, n - 2).junk(broken_sync(f[n - 2]), MPAFS_JUNK_UNKNOWN).frames(f, n - 1, n);
       return p.tag(apev2(100, false), MPAFS_TRAILING_APEV2);
     }},
    // Header-like bytes after the last frame whose length passes into the
    // tags: junk, and the tags whole.
    {"header-like bytes before APEv2 and ID3v1",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, f.size()).junk(cat({head(f[0], 4), junk(100)}), MPAFS_JUNK_DAMAGED_FRAME);
       return p.tag(apev2(600, true), MPAFS_TRAILING_APEV2).tag(id3v1(), MPAFS_TRAILING_ID3V1);
     },
     "decoders play the header-like bytes and the tag they swallow as a frame"},
    // The order mutagen leaves when it adds APEv2 to a file with ID3v1.
    {"ID3v1, then APEv2",
     [](const Frames &f) {
       Planted p;
       p.frames(f, 0, f.size()).tag(id3v1(), MPAFS_TRAILING_ID3V1);
       return p.tag(apev2(100, true), MPAFS_TRAILING_APEV2);
     }},
    // An ID3v2 size that says more than the tag holds: past the end of the
    // input, or with a top bit set (masked off, it still says more). The
    // stream that begins where its frames and padding end ends it.
    {"an ID3v2 size past the end of the input",
     [](const Frames &f) {
       Planted p;
       p.add(MPAFS_EVENT_ID3V2, id3v2_with_title({0x7F, 0x7F, 0x7F, 0x7F}, 50));
       return p.frames(f, 0, f.size());
     },
     "decoders skip past the end of the input and play nothing"},
    {"an ID3v2 size with a top bit set",
     [](const Frames &f) {
       Planted p;
       p.add(MPAFS_EVENT_ID3V2, id3v2_with_title({0, 0, 0x81, 0}, 50));
       return p.frames(f, 0, f.size());
     }},
    // A RIFF wrapper: its head is junk in front; the pad byte of an odd data
    // chunk and the chunks after it are the wrapper's, not trailing data.
    {"a RIFF wrapper with a chunk after its data",
     [](const Frames &f) {
       size_t count = f.size(), audio = 0;
       for (size_t i = 0; i < count; ++i) audio += f[i].size();
       if (audio % 2 == 0 && f[count - 1].size() % 2 == 1) audio -= f[--count].size();
       const std::vector<uint8_t> list = riff_chunk("LIST", bytes_of("INFOx"));
       std::vector<uint8_t> after =
           audio % 2 == 1 ? std::vector<uint8_t>{0} : std::vector<uint8_t>{};
       append(&after, list);
       Planted p;
       p.junk(riff_wave_head(static_cast<uint32_t>(audio), static_cast<uint32_t>(list.size())),
              MPAFS_JUNK_RIFF);
       return p.frames(f, 0, count).junk(after, MPAFS_JUNK_RIFF);
     }},
    // A file that holds only the start of one frame.
    {"a lone frame cut by the end",
     [](const Frames &f) {
       Planted p;
       return p.add(MPAFS_EVENT_TRUNCATED, head(f[0], f[0].size() / 2));
     }},
};

// Samples per channel mpg123 plays from a file (16-bit mono); -1 when it
// cannot be run.
int64_t mpg123_samples(const std::string &path) {
  const CommandResult played = run_command("mpg123 -q -m -s " + shell_quoted(path));
  return played.status == 0 ? static_cast<int64_t>(played.out.size()) / 2 : -1;
}

// The reader counts the samples mpg123 plays from each construction, but
// where it says it departs. Layers I and II: after a Layer III frame it
// could not decode mpg123 drops the reservoir, so it is no yardstick there.
// ffmpeg often loses the frame after a fault into one packet with the junk
// (docs/reader.md lists it).
TEST(PlantedDamage, LengthAsMpg123PlaysIt) {
  if (!have_program("mpg123")) GTEST_SKIP() << "mpg123 not installed";
  char dir[] = "/tmp/mpaframe-planted-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/planted.mp3";
  for (const char *base : {"l2-twolame-48000.mp2", "l1-mpeg1-44100.mp1"}) {
    const Frames f = frames_of(base);
    for (const Case &c : kCases) {
      if (c.departs != nullptr) continue;
      const Planted p = c.build(f);
      FILE *out = fopen(path.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      fwrite(p.bytes.data(), 1, p.bytes.size(), out);
      fclose(out);
      const ReaderRun run = run_reader(p.bytes);
      EXPECT_EQ(static_cast<int64_t>(run.events.back().u.end.totals.samples), mpg123_samples(path))
          << base << ": " << c.what;
    }
  }
  remove(path.c_str());
  rmdir(dir);
}

TEST(PlantedDamage, EveryEventWhereTheConstructionPutsIt) {
  for (const char *base : kBases) {
    const Frames f = frames_of(base);
    ASSERT_GT(f.size(), 40u) << base;
    for (const Case &c : kCases) {
      expect_planted(c.build(f), std::string(base) + ": " + c.what);
    }
  }
}

// Two streams joined, with a fault where they meet. A change of channel
// count alone starts no segment: the samples per frame and their timing go
// on (decoders play on, and the tag of the first counts them all); a change
// of version, layer or sampling rate does. The first frame of another stream
// whose next header is one or two bytes late is a frame: decoders following
// the stream play it.
TEST(PlantedDamage, WhereTwoStreamsMeet) {
  struct Join {
    const char *what;
    const char *first, *second;
    std::vector<uint8_t> between;  // junk between the two
    std::vector<uint8_t> gap;      // junk after the second's first frame
    size_t segments;
  };
  const Join joins[] = {
      {"stereo, then mono", "l3-cbr-44100-stereo.mp3", "l3-cbr-44100-mono.mp3", {}, {}, 1},
      {"stereo, junk, mono", "l3-cbr-44100-stereo.mp3", "l3-cbr-44100-mono.mp3", junk(100), {}, 1},
      {"another rate, its next header one byte late",
       "l2-twolame-48000.mp2",
       "l2-ffmpeg-44100.mp2",
       {},
       {0x5A},
       2},
      {"another rate, its next header two bytes late",
       "l2-twolame-48000.mp2",
       "l2-ffmpeg-44100.mp2",
       {},
       {0x5A, 0x5A},
       2},
  };
  for (const Join &j : joins) {
    const Frames a = frames_of(j.first), b = frames_of(j.second);
    Planted p;
    p.frames(a, 0, a.size());
    if (!j.between.empty()) p.junk(j.between);
    const uint64_t second = p.bytes.size();
    p.frames(b, 0, 1);
    if (!j.gap.empty()) p.junk(j.gap);
    p.frames(b, 1, b.size());
    const ReaderRun run = expect_planted(p, j.what);
    const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
    EXPECT_EQ(segments.size(), j.segments) << j.what;
    if (j.segments == 2 && segments.size() == 2) {
      EXPECT_EQ(segments[1].offset, second) << j.what;
    }
    EXPECT_EQ(run.events.back().u.end.totals.audio_frames, a.size() + b.size()) << j.what;
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
