// Every fixture and every shared test stream, walked by the reader and
// compared frame for frame with the packet list that ffprobe gave for it
// (recorded in tests/fixtures/manifest.txt by make_fixtures.py). Where the
// reader's rules or the peer's habits give another answer, the case names the
// rule and checks the reader's answer exactly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reader_files.h"
#include "reader_run.h"

namespace mpaframe {
namespace test {
namespace {

struct Packet {
  uint64_t pos;
  uint64_t size;
  uint64_t duration;  // in the stream time base
};

struct Entry {
  std::string label;  // fixtures/NAME or vectors/NAME
  uint64_t bytes = 0;
  bool has_stream = false;
  int sample_rate = 0;
  int channels = 0;
  double stream_duration = -1.0;
  uint64_t time_base_den = 0;
  std::vector<Packet> packets;
};

void read_manifest_line(const std::string &key, std::istringstream &words, Entry *e) {
  if (key == "bytes") {
    words >> e->bytes;
  } else if (key == "stream") {
    std::string name, value;
    e->has_stream = true;
    while (words >> name >> value) {
      if (name == "sample_rate") e->sample_rate = atoi(value.c_str());
      if (name == "channels") e->channels = atoi(value.c_str());
      if (name == "duration" && value != "-") e->stream_duration = atof(value.c_str());
      if (name == "time_base") e->time_base_den = strtoull(value.c_str() + 2, nullptr, 10);
    }
  } else if (isdigit(static_cast<unsigned char>(key[0]))) {
    Packet p;
    std::string duration;
    p.pos = strtoull(key.c_str(), nullptr, 10);
    words >> p.size >> duration;
    p.duration = strtoull(duration.c_str(), nullptr, 10);
    e->packets.push_back(p);
  }
}

std::vector<Entry> load_manifest() {
  std::vector<Entry> entries;
  FILE *file = fopen((fixtures_dir() + "/manifest.txt").c_str(), "r");
  if (file == nullptr) return entries;
  char line[1024];
  while (fgets(line, sizeof line, file) != nullptr) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key.empty() || key[0] == '#') continue;
    if (key == "file") {
      entries.emplace_back();
      words >> entries.back().label;
    } else if (!entries.empty()) {
      read_manifest_line(key, words, &entries.back());
    }
  }
  fclose(file);
  return entries;
}

std::string path_of(const std::string &label) {
  const size_t slash = label.find('/');
  const std::string top = label.substr(0, slash);
  const std::string dir = top == "fixtures"  ? fixtures_dir()
                          : top == "samples" ? std::string(MPAFRAME_SOURCE_DIR) + "/samples"
                                             : vectors_dir();
  return dir + "/" + label.substr(slash + 1);
}

// How the reader's answer relates to the peer's on a file.
enum class Rule {
  // Frame for frame the same (the VBR tag frame is an event of its own).
  kSame,
  // The peer drops leading frames until two in a row have the same channel
  // mode; the reader does not look at the channel mode, only at the number
  // of channels.
  kPeerWaitsForSteadyChannelMode,
  // The peer counts the junk between two frames into the packet of the
  // second; the reader reports the frame where its header begins and the
  // junk as junk. A frame with junk on both sides has no header one frame on
  // to confirm it after the lost sync: the reader reports it inside the junk.
  kPeerPutsJunkIntoPacket,
  // The peer hands out bytes after the last frame as one more packet; the
  // reader reports them as trailing junk.
  kPeerTrailingBytesPacket,
  // The reserved version code 01 is read as MPEG-2: the reader walks the
  // stream as the MPEG-2 one it was made from (fixtures/l3-cbr-22050-stereo.mp3,
  // whose peer list is the expectation); the peer finds no frame.
  kReservedVersionIsMpeg2,
  // Free format: the peer reads none (no packets, or packets of the wrong
  // bytes). Its list for the copy make-fixtures.py makes with a bit rate of
  // the tables in each header, whose frames are as long (defreed/LABEL in
  // the manifest), is the expectation, by that copy's own rule.
  kFreeFormatPeerReadsCopy,
  // Free format at a length no bit rate of the tables has: mpg123 plays every
  // frame (its count, below), and the frames cover the input.
  kFreeFormatMpg123Count,
};

// The rule the peer's list of a free-format stream's copy is compared by.
struct FreeFormatCopy {
  Rule rule;
  uint64_t walked_from;  // the reader's frames begin here: a free-format run
                         // of fewer than four frames before it is junk
};

const std::map<std::string, FreeFormatCopy> &free_format_copies() {
  static const std::map<std::string, FreeFormatCopy> table = {
      {"fixtures/l2-free-crc-44100.mp2", {Rule::kSame, 0}},
      {"fixtures/l3-free-320-44100.mp3", {Rule::kSame, 0}},
      {"vectors/l2-nonstandard-free_format.bit", {Rule::kPeerWaitsForSteadyChannelMode, 0}},
      // Three free-format frames at 32000 Hz, then a stream at 44100 Hz.
      {"vectors/l2-nonstandard-fl1_fl2_ff.bit", {Rule::kSame, 1728}},
  };
  return table;
}

// Frames mpg123 decodes: mpg123 -q --no-gapless -s FILE | wc -c, over 2
// channels x 2 bytes x 1152 samples (mpg123 1.31.2).
const std::map<std::string, uint64_t> &mpg123_frames() {
  static const std::map<std::string, uint64_t> table = {
      {"vectors/l3-he_free.bit", 68},
      {"fixtures/l3-free-640-32000.mp3", 29},
  };
  return table;
}

const std::map<std::string, Rule> &rules() {
  static const std::map<std::string, Rule> table = {
      {"vectors/l1-fl1.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l1-fl2.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l2-fl10.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l2-fl11.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"vectors/l2-fl12.bit", Rule::kPeerWaitsForSteadyChannelMode},
      {"fixtures/junk-front-between.mp3", Rule::kPeerPutsJunkIntoPacket},
      {"vectors/MEANDR90.mp3", Rule::kPeerTrailingBytesPacket},
      {"fixtures/reserved-version.mp3", Rule::kReservedVersionIsMpeg2},
      {"fixtures/l2-free-crc-44100.mp2", Rule::kFreeFormatPeerReadsCopy},
      {"fixtures/l3-free-320-44100.mp3", Rule::kFreeFormatPeerReadsCopy},
      {"vectors/l2-nonstandard-free_format.bit", Rule::kFreeFormatPeerReadsCopy},
      {"vectors/l2-nonstandard-fl1_fl2_ff.bit", Rule::kFreeFormatPeerReadsCopy},
      {"vectors/l3-he_free.bit", Rule::kFreeFormatMpg123Count},
      {"fixtures/l3-free-640-32000.mp3", Rule::kFreeFormatMpg123Count},
  };
  return table;
}

Rule rule_for(const std::string &label) {
  const auto found = rules().find(label);
  return found == rules().end() ? Rule::kSame : found->second;
}

struct Frame {
  uint64_t offset;
  uint64_t size;
  bool operator==(const Frame &o) const { return offset == o.offset && size == o.size; }
};

std::ostream &operator<<(std::ostream &out, const Frame &f) {
  return out << "(" << f.offset << ", " << f.size << ")";
}

std::vector<Frame> peer_frames(const Entry &e) {
  std::vector<Frame> frames;
  for (const Packet &p : e.packets) frames.push_back({p.pos, p.size});
  return frames;
}

// Audio frames as a demuxer hands them out: whole frames, and a last one the
// input cuts short.
std::vector<Frame> our_frames(const ReaderRun &run) {
  std::vector<Frame> frames;
  for (const mpafs_event &e : run.events) {
    // A tag frame that decoders play is a packet to the peer.
    const bool audio_tag = e.type == MPAFS_EVENT_VBR_TAG && e.u.vbr_tag.audio_frame;
    if (e.type == MPAFS_EVENT_FRAME || e.type == MPAFS_EVENT_TRUNCATED || audio_tag) {
      frames.push_back({e.offset, e.length});
    }
  }
  return frames;
}

// The peer's lists of the free-format copies are expectations, not files.
constexpr const char *kCopyPrefix = "defreed/";

bool is_copy(const Entry &e) { return e.label.rfind(kCopyPrefix, 0) == 0; }

std::vector<Entry> manifest_files() {
  std::vector<Entry> files;
  for (const Entry &e : load_manifest()) {
    if (!is_copy(e)) files.push_back(e);
  }
  return files;
}

const Entry *find_entry(const std::string &label) {
  static const std::vector<Entry> entries = load_manifest();
  for (const Entry &e : entries) {
    if (e.label == label) return &e;
  }
  return nullptr;
}

void PrintTo(const Entry &e, std::ostream *out) { *out << e.label; }

const mpafs_end &end_of(const ReaderRun &run) { return run.events.back().u.end; }

void expect_steady_channel_mode_rule(const std::vector<uint8_t> &bytes,
                                     const std::vector<Frame> &ours,
                                     const std::vector<Frame> &peer) {
  size_t steady = 0;
  while (steady + 1 < ours.size() &&
         bytes[ours[steady].offset + 3] >> 6 != bytes[ours[steady + 1].offset + 3] >> 6) {
    ++steady;
  }
  ASSERT_GT(steady, 0u) << "no channel mode change in front";
  EXPECT_EQ(std::vector<Frame>(ours.begin() + static_cast<long>(steady), ours.end()), peer);
}

bool inside(const mpafs_event &e, uint64_t from, uint64_t to) {
  return e.offset <= from && to <= e.offset + e.length;
}

void expect_junk_in_packet_rule(const ReaderRun &run, const std::vector<Frame> &ours,
                                const std::vector<Frame> &peer) {
  ASSERT_FALSE(ours.empty());
  const std::vector<mpafs_event> junk = of_type(run, MPAFS_EVENT_JUNK);
  ASSERT_GE(junk.size(), 2u);
  size_t next = 0;
  for (const Frame &p : peer) {
    const uint64_t end = p.offset + p.size;
    if (next < ours.size() && ours[next].offset + ours[next].size == end) {
      // Our frame ends where the peer's packet does and begins behind junk
      // or where the packet does.
      EXPECT_LE(p.offset, ours[next].offset);
      ++next;
      continue;
    }
    // A packet we have no frame for: the frame in it lies in one junk event,
    // from the peer's idea of its start to its end.
    bool covered = false;
    for (const mpafs_event &j : junk) covered = covered || inside(j, p.offset, end);
    EXPECT_TRUE(covered) << p;
  }
  EXPECT_EQ(next, ours.size());
  uint64_t junk_bytes = 0;
  for (const mpafs_event &j : junk) junk_bytes += j.length;
  EXPECT_EQ(end_of(run).totals.junk_bytes, junk_bytes);
  EXPECT_EQ(end_of(run).totals.junk_ranges, junk.size());
}

class Manifest : public ::testing::TestWithParam<Entry> {};

TEST_P(Manifest, FramesAgreeWithPeer) {
  const Entry &e = GetParam();
  if (e.label.rfind("vectors/", 0) == 0 && !have_vectors()) {
    GTEST_SKIP() << "no test streams at " << vectors_dir();
  }
  const std::vector<uint8_t> bytes = read_file(path_of(e.label));
  ASSERT_EQ(bytes.size(), e.bytes) << "file changed since the manifest was recorded";
  const ReaderRun run = run_reader(bytes);
  ASSERT_EQ(run.error, 0);
  ASSERT_FALSE(run.events.empty());
  const std::vector<Frame> ours = our_frames(run);
  const std::vector<Frame> peer = peer_frames(e);
  const Rule rule = rule_for(e.label);
  switch (rule) {
    case Rule::kSame:
      EXPECT_EQ(ours, peer);
      break;
    case Rule::kPeerWaitsForSteadyChannelMode:
      expect_steady_channel_mode_rule(bytes, ours, peer);
      break;
    case Rule::kPeerPutsJunkIntoPacket:
      expect_junk_in_packet_rule(run, ours, peer);
      break;
    case Rule::kReservedVersionIsMpeg2: {
      EXPECT_TRUE(peer.empty());
      const Entry *source = find_entry("fixtures/l3-cbr-22050-stereo.mp3");
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(ours, peer_frames(*source));
      const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
      ASSERT_EQ(segments.size(), 1u);
      EXPECT_EQ(segments[0].u.segment.version, 1);
      EXPECT_EQ(segments[0].u.segment.sample_rate, 22050);
      return;
    }
    case Rule::kFreeFormatPeerReadsCopy: {
      const Entry *copy = find_entry(kCopyPrefix + e.label);
      ASSERT_NE(copy, nullptr) << "no peer list of the copy";
      const FreeFormatCopy &how = free_format_copies().at(e.label);
      std::vector<Frame> expected = peer_frames(*copy);
      while (!expected.empty() && expected.front().offset < how.walked_from) {
        expected.erase(expected.begin());
      }
      if (how.rule == Rule::kPeerWaitsForSteadyChannelMode) {
        expect_steady_channel_mode_rule(bytes, ours, expected);
      } else {
        EXPECT_EQ(ours, expected);
      }
      // The walk begins there, with the VBR tag frame where there is one.
      const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
      ASSERT_FALSE(segments.empty());
      EXPECT_EQ(segments[0].offset, how.walked_from);
      EXPECT_NE(segments[0].u.segment.free_frame_length, 0);
      if (how.walked_from > 0) {
        const std::vector<mpafs_event> junk = of_type(run, MPAFS_EVENT_JUNK);
        ASSERT_EQ(junk.size(), 1u);
        EXPECT_EQ(junk[0].u.junk.kind, MPAFS_JUNK_FREE_FORMAT);
        EXPECT_EQ(junk[0].length, how.walked_from);
      }
      return;
    }
    case Rule::kFreeFormatMpg123Count: {
      const std::vector<mpafs_event> frames = of_type(run, MPAFS_EVENT_FRAME);
      EXPECT_EQ(frames.size(), mpg123_frames().at(e.label));
      uint64_t at = 0;
      for (const mpafs_event &f : of_type(run, MPAFS_EVENT_VBR_TAG)) at = f.offset + f.length;
      for (const mpafs_event &f : frames) {
        EXPECT_EQ(f.offset, at);
        at = f.offset + f.length;
      }
      EXPECT_EQ(at, bytes.size());
      return;
    }
    case Rule::kPeerTrailingBytesPacket: {
      ASSERT_EQ(ours.size() + 1, peer.size());
      EXPECT_EQ(ours, std::vector<Frame>(peer.begin(), peer.end() - 1));
      EXPECT_EQ(peer.back().offset, ours.back().offset + ours.back().size);
      const std::vector<mpafs_event> junk = of_type(run, MPAFS_EVENT_JUNK);
      ASSERT_EQ(junk.size(), 1u);
      EXPECT_EQ(junk[0].u.junk.trailing, 1u);
      EXPECT_EQ(junk[0].length, peer.back().size);
      break;
    }
  }

  // Every frame the peer shares with us lasts as long as its segment says:
  // samples per frame over the sampling rate, in the peer's time base.
  const std::vector<mpafs_event> segments = of_type(run, MPAFS_EVENT_SEGMENT);
  if (rule != Rule::kPeerTrailingBytesPacket && !ours.empty()) {
    ASSERT_TRUE(e.has_stream);
    ASSERT_FALSE(segments.empty());
    const mpafs_segment &first = segments[0].u.segment;
    if (segments.size() == 1) {
      const uint64_t ticks = static_cast<uint64_t>(first.samples_per_frame) * e.time_base_den /
                             static_cast<uint64_t>(first.sample_rate);
      for (size_t i = 0; i < peer.size(); ++i) EXPECT_EQ(e.packets[i].duration, ticks) << i;
    }
    if (segments.size() == 1) {
      EXPECT_EQ(first.sample_rate, e.sample_rate);
    }
    if (rule != Rule::kPeerWaitsForSteadyChannelMode) {
      EXPECT_EQ(first.channels, e.channels);
    }
  }

  // A tag's frame count gives the duration the peer reads from it too, where
  // the peer reads it.
  const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_VBR_TAG);
  if (!tags.empty() && tags[0].u.vbr_tag.has_frames && e.stream_duration >= 0.0 &&
      !tags[0].u.vbr_tag.has_lame && !tags[0].u.vbr_tag.audio_frame) {
    const mpafs_segment &first = segments[0].u.segment;
    EXPECT_NEAR(
        static_cast<double>(tags[0].u.vbr_tag.frames) * first.samples_per_frame / first.sample_rate,
        e.stream_duration, 1e-5);
  }
}

std::string entry_name(const ::testing::TestParamInfo<Entry> &info) {
  std::string name = info.param.label;
  for (char &c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Peer, Manifest, ::testing::ValuesIn(manifest_files()), entry_name);

TEST(ManifestFile, HasEveryFixtureAndVector) {
  std::map<std::string, bool> listed;
  for (const Entry &e : manifest_files()) listed[e.label] = true;
  ASSERT_FALSE(listed.empty());
  for (const std::string dir : {"fixtures", "vectors"}) {
    if (dir == "vectors" && !have_vectors()) continue;
    for (const std::string &name : streams_in(dir == "fixtures" ? fixtures_dir() : vectors_dir())) {
      const std::string label = dir + "/" + name;
      EXPECT_EQ(listed.count(label), 1u) << label << " not in manifest";
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
